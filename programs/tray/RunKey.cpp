/*
 * Adds, deletes and looks up one string value under the current user's Run key, whose commands
 * Windows runs at logon. Each operation opens the key with just the right it needs and closes it
 * before returning; writing and removing turn a failed status into text through Why.
 */
#include "RunKey.h"

#include <windows.h>

const wchar_t kRunValueName[] = L"qelt-tray";

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string Why(const char *what, LSTATUS status)
{
    char text[256] = {};
    // With no arguments passed, inserts such as %1 must stay unexpanded; a length of 0 means no
    // text was obtained, and the number is shown instead.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        DWORD(status), 0, text, sizeof text, nullptr);
    std::string why = std::string("cannot ") + what + ": ";
    if (length == 0)
        return why + "error " + std::to_string(status);
    std::string said(text, length);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.'))
        said.pop_back();
    return why + said;
}

} // namespace

std::wstring RunCommand(const std::wstring &program)
{
    return L"\"" + program + L"\"";
}

bool WriteRunValue(const wchar_t *name, const std::wstring &command, std::string &whyNot)
{
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        whyNot = Why("start at login", status);
        return false;
    }
    // The size is in bytes and counts the ending null: a command of 9 characters gives (9 + 1) * 2
    // = 20.
    const DWORD bytes = DWORD((command.size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(command.c_str()), bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        whyNot = Why("start at login", status);
        return false;
    }
    return true;
}

bool RemoveRunValue(const wchar_t *name, std::string &whyNot)
{
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    // Without the key there can be no value either.
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status == ERROR_SUCCESS) {
        status = RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        whyNot = Why("stop starting at login", status);
        return false;
    }
    return true;
}

bool RunValueExists(const wchar_t *name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    // Null buffers ask only whether the value exists; its type and command are not compared.
    const bool exists = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return exists;
}
