// Instructions of one polling tick over the simulated stack, ours against the floor: the
// window's timer handler, or only the Windows-shaped layer calls that tick makes, with the
// same driver and simulated device below both. Run under callgrind; only the ticks count:
//   valgrind --tool=callgrind --collect-atstart=no qelt_tick_bench ours|bare search|connected [ticks]
#include "SupportedModels.h"
#include "Unit1.h"
#include "WireLayouts.h"
#include "simulated_bus.h"
#include "tolvane_driver.h"
#include "win32_kernel.h"

#include <valgrind/callgrind.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const DWORD kListFlags = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;

// The SetupAPI walk of one tick; returns the last path listed.
std::string ListInterfaces()
{
    std::string path;
    HDEVINFO list = SetupDiGetClassDevsA(&kTolvaneInterfaceClass, nullptr, nullptr, kListFlags);
    if (list == INVALID_HANDLE_VALUE)
        return path;
    SP_DEVICE_INTERFACE_DATA iface;
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(list, nullptr, &kTolvaneInterfaceClass, i, &iface); ++i) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(list, &iface, nullptr, 0, &size, nullptr);
        auto *detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(LocalAlloc(LPTR, size));
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(list, &iface, detail, size, nullptr, nullptr))
            path = detail->DevicePath;
        LocalFree(detail);
    }
    SetupDiDestroyDeviceInfoList(list);
    return path;
}

// One vendor request in the kernel-streaming form, the buffer as the device object makes it.
void Request(HANDLE file, bool read, WORD reg, BYTE &value)
{
    auto *property = static_cast<VendorRequestProperty *>(LocalAlloc(LPTR, 48));
    property->property.Set = kTolvaneVendorPropertySet;
    property->property.Id = kVendorPropertyIdRequest;
    property->property.Flags = read ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
    property->constant = kVendorRequestConstant;
    property->request = read ? 0x91 : 0x90;
    property->index = reg;
    property->dataLength = 1;
    property->data[0] = value;
    DWORD returned = 0;
    DeviceIoControl(file, IOCTL_KS_PROPERTY, property, 48, &value, 1, &returned, nullptr);
    LocalFree(property);
}

// The layer calls of one tick, nothing else: the searching tick's class walk, or the connected
// tick's walk, open, register write, four reads and close.
void BareTick(bool connected)
{
    const std::string path = ListInterfaces();
    if (!connected)
        return;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    BYTE value = 0;
    Request(file, false, 0, value);
    for (WORD reg = 0xA4; reg <= 0xA7; ++reg)
        Request(file, true, reg, value);
    CloseHandle(file);
}

void OursTick()
{
    Form1->Timer1Timer(Form1->Timer1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ours|bare search|connected [ticks]\n", argv[0]);
        return 2;
    }
    const bool ours = std::strcmp(argv[1], "ours") == 0;
    const bool connected = std::strcmp(argv[2], "connected") == 0;
    const int ticks = argc > 3 ? std::atoi(argv[3]) : 200;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    qelt::simulated::SimulatedBus bus;
    qelt::driver::TolvaneDriver driver{bus, {{QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA},
                                             {QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA},
                                             {QELT_VENDOR_ID, QELT_PRODUCT_ID_GAMMA}}};
    qelt::win32::installDriver(&driver);
    bus.plug(0x1d6b, 0x0002, "1-addr1"); // a device no one serves, as a root hub is
    if (connected) {
        bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "1-2");
        bus.setRegister("1-2", 0xA4, 0x04);
        bus.setRegister("1-2", 0xA6, 0x01);
        bus.setRegister("1-2", 0xA7, 0x02);
    }

    Application->Initialize();
    Application->CreateForm(__classid(TForm1), &Form1);
    // Warm up: the search reaches the device, caches fill, lazy bindings resolve.
    for (int i = 0; i < 20; ++i) {
        ours ? OursTick() : BareTick(connected);
        bus.clearTransfers();
    }
    if (ours && Device.IsConnected() != connected) {
        std::fprintf(stderr, "the window is not %s\n", connected ? "connected" : "searching");
        return 1;
    }
    for (int i = 0; i < ticks; ++i) {
        CALLGRIND_TOGGLE_COLLECT;
        ours ? OursTick() : BareTick(connected);
        CALLGRIND_TOGGLE_COLLECT;
        // The bus keeps a record of every transfer for the tests; not part of a tick.
        bus.clearTransfers();
    }
    std::printf("ticks=%d\n", ticks);
    delete Form1;
    Form1 = nullptr;
    qelt::win32::installDriver(nullptr);
    return 0;
}
