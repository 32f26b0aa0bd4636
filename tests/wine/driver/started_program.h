// The tests' side of a program of the build: started in this prefix and display as a user starts
// it, with the test driver's state as the test set it up, and killed if a test leaves it running.
// Also what a Beta's status registers hold, which those tests set.
#pragma once

#include "test_driver.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

namespace qelt::test {

class StartedProgram {
public:
    StartedProgram() = default;
    StartedProgram(const StartedProgram &) = delete;
    StartedProgram &operator=(const StartedProgram &) = delete;

    /** Starts the file at path (a Windows path), with no arguments; false, with GetLastError, when
     * it could not be started. */
    bool Start(const std::string &path)
    {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        std::string commandLine = "\"" + path + "\"";
        if (!CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process_))
            return false;
        CloseHandle(process_.hThread);
        process_.hThread = nullptr;
        return true;
    }

    ~StartedProgram()
    {
        if (process_.hProcess == nullptr)
            return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 99);
            WaitForSingleObject(process_.hProcess, 10000);
        }
        CloseHandle(process_.hProcess);
    }

    /** Its exit code once it ended, within milliseconds; STILL_ACTIVE while it runs. */
    DWORD Ended(DWORD milliseconds) const
    {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(process_.hProcess, milliseconds) == WAIT_OBJECT_0)
            GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

    DWORD Id() const { return process_.dwProcessId; }

private:
    PROCESS_INFORMATION process_{};
};

/** What a Beta's status registers hold. */
struct BetaState {
    std::uint8_t flags, rateCode, bitDepthCode;
};

inline DWORD SetBetaState(TestDriver &driver, const char *instance, const BetaState &state)
{
    DWORD error = ERROR_SUCCESS;
    for (auto [reg, value] : {std::pair<std::uint16_t, std::uint8_t>{0xA6, state.flags},
                              {0xA4, state.rateCode},
                              {0xA7, state.bitDepthCode}})
        if (error == ERROR_SUCCESS)
            error = driver.setRegister(instance, reg, value);
    return error;
}

} // namespace qelt::test
