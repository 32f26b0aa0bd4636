// Starting at login on Windows: a value of the user's own Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run) that names the program, written only when
// the user asks for it and removed again when switched off.
#pragma once

#include <string>

// The program's value there.
extern const wchar_t kRunValueName[];

// What the value holds to start program: its path in quotes, so that a path with spaces is one.
std::wstring RunCommand(const std::wstring &program);

// Writes the value; false, with why in whyNot.
bool WriteRunValue(const wchar_t *name, const std::wstring &command, std::string &whyNot);
// Removes the value; one that is not there is removed already.
bool RemoveRunValue(const wchar_t *name, std::string &whyNot);
// Whether the value is there.
bool RunValueExists(const wchar_t *name);
