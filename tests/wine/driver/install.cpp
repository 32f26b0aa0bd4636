// Puts the test driver into the Wine prefix as a device installer would: a root-enumerated
// device with the driver's hardware ID, then the driver from the INF beside this program (which
// copies the .sys and adds a demand-start kernel service). Once installed, it only starts the
// service again. Answers once the driver's control device opens; says on stderr what failed.
#include "control.h"

#include <windows.h>
#include <newdev.h>
#include <setupapi.h>

#include <cstdio>
#include <string>

namespace {

const char kHardwareIds[] = "root\\qelt_test_driver\0"; // a list: ends with an empty string
const char kInstanceId[] = "ROOT\\QELT_TEST_DRIVER\\0000";
const char kService[] = "qelt_test_driver";
const DWORD kControlWaitMs = 20000;

int Fail(const char *what, DWORD error = GetLastError())
{
    std::fprintf(stderr, "qelt_test_driver_install: %s failed, error %lu\n", what, error);
    return 1;
}

std::string InfBesideThisProgram()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path)
        return {};
    std::string inf(path, n);
    inf.erase(inf.find_last_of('\\') + 1);
    return inf + "qelt_test_driver.inf";
}

bool DeviceRegistered()
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    const bool found = SetupDiOpenDeviceInfoA(set, kInstanceId, nullptr, 0, &device);
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

int RegisterDevice()
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return Fail("SetupDiCreateDeviceInfoList");
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    const GUID noClass{};
    int result = 0;
    if (!SetupDiCreateDeviceInfoA(set, kInstanceId, &noClass, nullptr, nullptr, 0, &device))
        result = Fail("SetupDiCreateDeviceInfoA");
    else if (!SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID,
                                                reinterpret_cast<const BYTE *>(kHardwareIds), sizeof kHardwareIds))
        result = Fail("SetupDiSetDeviceRegistryPropertyA");
    else if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device))
        result = Fail("SetupDiCallClassInstaller(DIF_REGISTERDEVICE)");
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

// Starts the installed service; false when there is none to start.
bool StartInstalledService(DWORD &error)
{
    error = ERROR_SUCCESS;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        error = GetLastError();
        return false;
    }
    SC_HANDLE service = OpenServiceA(manager, kService, SERVICE_START);
    bool started = false;
    if (service == nullptr) {
        error = GetLastError();
    } else {
        started = StartServiceA(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
        if (!started)
            error = GetLastError();
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return started;
}

bool ControlDeviceOpens()
{
    HANDLE h = CreateFileA(QELT_CONTROL_DEVICE_PATH, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

} // namespace

int main()
{
    const std::string inf = InfBesideThisProgram();
    if (inf.empty())
        return Fail("GetModuleFileNameA");

    if (!DeviceRegistered()) {
        if (int failed = RegisterDevice())
            return failed;
    }
    DWORD error;
    if (!StartInstalledService(error)) {
        if (error != ERROR_SERVICE_DOES_NOT_EXIST)
            return Fail("StartServiceA", error);
        BOOL reboot = FALSE;
        if (!UpdateDriverForPlugAndPlayDevicesA(nullptr, kHardwareIds, inf.c_str(), INSTALLFLAG_FORCE, &reboot))
            return Fail("UpdateDriverForPlugAndPlayDevicesA");
    }

    for (DWORD waited = 0; !ControlDeviceOpens(); waited += 50) {
        if (waited >= kControlWaitMs)
            return Fail("opening " QELT_CONTROL_DEVICE_PATH " after installing", GetLastError());
        Sleep(50);
    }
    return 0;
}
