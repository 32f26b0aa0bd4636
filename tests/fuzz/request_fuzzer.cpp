// The driver stand-in's request decoding: DeviceIoControl on an opened device with any code, input
// bytes and output length. What reaches the device must be exactly what the request's fields say;
// a refused request reaches it not at all; a failure leaves the output as it was and reports no
// bytes.
#include "fuzz_support.h"

#include "SupportedModels.h"
#include "recording_transport.h"
#include "simulated_bus.h"
#include "tolvane_driver.h"
#include "wire.h"
#include "win32_testing.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using qelt::driver::UsbStatus;

const char *const kInstance = "fz-1";


std::uint16_t Le16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const std::uint8_t *p)
{
    return std::uint32_t(Le16(p)) | (std::uint32_t(Le16(p + 2)) << 16);
}

bool Zero(const std::uint8_t *p, std::size_t n)
{
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

struct Stack {
    qelt::simulated::SimulatedBus bus;
    qelt::test::RecordingTransport transport{bus};
    qelt::driver::TolvaneDriver driver{transport, {{QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA}}};
    Stack() { qelt::winapi::installDriver(&driver); }
};

Stack *stack = nullptr;

// What the device must have received for this request, from its bytes alone; false when the
// driver must refuse it before any transfer.
bool Expected(DWORD code, const std::uint8_t *in, DWORD inSize, const std::uint8_t *out, DWORD outSize,
              qelt::driver::UsbSetup &setup, std::vector<std::uint8_t> &dataOut)
{
    if (code == IOCTL_KS_PROPERTY) {
        if (inSize < 40 || std::memcmp(in, kVendorSetBytes.data(), 16) != 0 || Le32(in + 16) != 7)
            return false;
        const std::uint32_t flags = Le32(in + 20);
        const std::uint32_t length = Le32(in + 36);
        if ((flags != KSPROPERTY_TYPE_GET && flags != KSPROPERTY_TYPE_SET) || in[24] != 0x20 || !Zero(in + 30, 6) ||
            length > 0xFFFF)
            return false;
        const bool get = flags == KSPROPERTY_TYPE_GET;
        if (get ? outSize < length : inSize - 40 < length)
            return false;
        setup = {std::uint8_t(get ? 0xC3 : 0x43), in[25], Le16(in + 26), Le16(in + 28), std::uint16_t(length)};
        if (!get)
            dataOut.assign(in + 40, in + 40 + length);
        return true;
    }
    if (code == 0x222429 || code == 0x22242E) {
        const bool toHost = code == 0x22242E;
        if (inSize < 24 || !Zero(in, 4) || !Zero(in + 12, 12) || bool(in[4] & 0x80) != toHost)
            return false;
        const std::uint16_t field = Le16(in + 10);
        const std::uint32_t length = field != 0 ? field : outSize;
        if (field > outSize || length > 0xFFFF)
            return false;
        setup = {in[4], in[5], Le16(in + 6), Le16(in + 8), std::uint16_t(length)};
        if (!toHost)
            dataOut.assign(out, out + length);
        return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    stack = new Stack; // lives as long as the process, like a driver
    return 0;
}

// Input: an options byte (bit 0: the pass-through class's interface; bits 1-3: what happens to
// the first transfer), a code selector byte (0: IOCTL_KS_PROPERTY, 1: host-to-device pass-through,
// 2: device-to-host pass-through, 3: the next four bytes), the output length (16 bits), then the
// input buffer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    qelt::fuzz::Input input(data, size);
    const std::uint8_t options = input.Byte();
    const std::uint8_t selector = input.Byte() % 4;
    const DWORD codes[3] = {IOCTL_KS_PROPERTY, 0x222429, 0x22242E};
    const DWORD code = selector < 3 ? codes[selector] : input.Dword();
    const DWORD outSize = input.Word();
    const std::string inBytes = input.Rest();

    auto &bus = stack->bus;
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, kInstance); // fresh registers each time
    const UsbStatus failures[] = {UsbStatus::Stall, UsbStatus::Timeout, UsbStatus::Failed, UsbStatus::NoDevice};
    const int fate = (options >> 1) & 7;
    if (fate >= 1 && fate <= 4)
        bus.failNextTransfers(kInstance, 1, failures[fate - 1]);
    else if (fate == 5)
        bus.vanishAfter(kInstance, 1);
    stack->transport.clearTransfers();

    const std::string path = qelt::driver::interfacePath({QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, kInstance},
                                                         (options & 1) ? GUID_DEVINTERFACE_USB_DEVICE
                                                                       : kDriverClass);
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    FUZZ_CHECK(handle != INVALID_HANDLE_VALUE);

    // Blocks of exactly the sizes given, so the sanitizers see any access beyond them.
    const DWORD inSize = DWORD(inBytes.size());
    auto in = std::make_unique<std::uint8_t[]>(inSize);
    std::memcpy(in.get(), inBytes.data(), inSize);
    auto out = std::make_unique<std::uint8_t[]>(outSize);
    for (DWORD i = 0; i < outSize; ++i)
        out[i] = std::uint8_t(0xA5 ^ i);
    const std::vector<std::uint8_t> outBefore(out.get(), out.get() + outSize);

    qelt::driver::UsbSetup setup{};
    std::vector<std::uint8_t> dataOut;
    const bool decodable = Expected(code, in.get(), inSize, out.get(), outSize, setup, dataOut);
    const bool setSupport = code == IOCTL_KS_PROPERTY && inSize >= 24 && std::memcmp(in.get(), kVendorSetBytes.data(), 16) == 0 &&
                            Le32(in.get() + 16) == 0 && Le32(in.get() + 20) == KSPROPERTY_TYPE_SETSUPPORT;

    SetLastError(ERROR_SUCCESS);
    DWORD returned = 0xDEADBEEF;
    const bool ok = DeviceIoControl(handle, code, inSize != 0 ? in.get() : nullptr, inSize,
                                    outSize != 0 ? out.get() : nullptr, outSize, &returned, nullptr) != FALSE;
    const DWORD error = GetLastError();
    const std::vector<std::uint8_t> outAfter(out.get(), out.get() + outSize);
    const auto &transfers = stack->transport.transfers();

    FUZZ_CHECK(transfers.size() == (decodable ? 1u : 0u));
    if (!ok) {
        FUZZ_CHECK(error != ERROR_SUCCESS);
        FUZZ_CHECK(returned == 0);
        FUZZ_CHECK(outAfter == outBefore);
        // Once sent, only the transfer's own failure fails the call.
        if (decodable)
            FUZZ_CHECK(transfers[0].status != UsbStatus::Ok &&
                       error == qelt::driver::windowsError(transfers[0].status));
    } else if (!decodable) {
        FUZZ_CHECK(setSupport);
        FUZZ_CHECK(returned == 0 && outAfter == outBefore);
    }
    if (decodable) {
        const auto &t = transfers[0];
        FUZZ_CHECK(t.instance == kInstance);
        FUZZ_CHECK(t.setup.requestType == setup.requestType && t.setup.request == setup.request);
        FUZZ_CHECK(t.setup.value == setup.value && t.setup.index == setup.index && t.setup.length == setup.length);
        FUZZ_CHECK(t.dataOut == dataOut);
        FUZZ_CHECK(ok == (t.status == UsbStatus::Ok));
        if (ok && (setup.requestType & 0x80)) {
            FUZZ_CHECK(returned == t.dataIn.size() && returned <= setup.length);
            FUZZ_CHECK(std::equal(t.dataIn.begin(), t.dataIn.end(), outAfter.begin()));
            FUZZ_CHECK(std::equal(outAfter.begin() + returned, outAfter.end(), outBefore.begin() + returned));
        } else if (ok) {
            FUZZ_CHECK(returned == 0 && outAfter == outBefore);
        }
    }

    FUZZ_CHECK(CloseHandle(handle));
    FUZZ_CHECK(bus.openLinks() == 0);
    FUZZ_CHECK(qelt::winapi::liveLocalAllocations() == 0);
    return 0;
}
