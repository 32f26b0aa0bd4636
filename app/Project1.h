// The application's entry, called by main().
#pragma once

/** Starts the application, creates the main window and runs until it closes: 0 then, 1 when an exception
 * stopped it (after showing it). */
int ProjectMain();
