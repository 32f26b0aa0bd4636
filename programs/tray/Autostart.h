// Starting at login on a desktop that follows the XDG autostart rules: an entry in the user's
// config directory, written only when the user asks for it and removed again when switched off.
#pragma once

#include <string>

// $XDG_CONFIG_HOME/autostart/qelt-tray.desktop, or ~/.config/autostart/qelt-tray.desktop where
// XDG_CONFIG_HOME is unset, empty or relative (which the XDG rules say to ignore); empty where
// neither it nor HOME names a directory.
std::string AutostartPath(const char *xdgConfigHome, const char *home);

// A desktop entry's Exec value that runs program, quoted and escaped as the Desktop Entry rules
// say, so that any path comes back as it was.
std::string DesktopExec(const std::string &program);

// The entry that starts program at login.
std::string AutostartEntry(const std::string &program);

// Writes the entry whole (or not at all: into a file beside it, then renamed over it), making the
// directories on the way; false, with why in whyNot.
bool WriteAutostart(const std::string &path, const std::string &entry, std::string &whyNot);
// Removes the entry; one that is not there is removed already.
bool RemoveAutostart(const std::string &path, std::string &whyNot);
bool AutostartExists(const std::string &path);
