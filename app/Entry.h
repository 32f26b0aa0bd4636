// What every program on the component layer does around its start and its loop.
#pragma once

/** Runs body, the application's start and loop, and returns what it returns; an exception that
 * reaches here is shown in the exception box (one of a kind the application has no name for, with
 * an empty message), and the program then ends with 1. */
int GuardedMain(int (*body)());
