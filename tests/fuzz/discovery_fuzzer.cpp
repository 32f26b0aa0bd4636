// Discovery and requests of the device object over a scripted driver: the input lists the
// interfaces (any paths, of either class), how their opens and I/O controls end and whether the
// listing fails, then runs a script of the object's operations. The harness follows what the object
// must hold (transport, fragment, kept path, handle) and checks it where it shows, in what the
// object opens and sends: after every operation the opens went to exactly the paths they must, a
// kept path was listed whole and contains the fragment, presence is what the listing says, a failed
// request leaves the buffer as it was, and nothing but an opened handle is held.
#include "fuzz_support.h"

#include "SupportedModels.h"
#include "TolvaneUsb.h"
#include "wire.h"
#include "win32_testing.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using qelt::winapi::operator==;

const char *const kFragments[3] = {kAlphaFragment, kBetaFragment, kGammaFragment};
const DWORD kOpenErrors[4] = {ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE, ERROR_SUCCESS};

struct Listed {
    qelt::winapi::DeviceInterface iface;
    DWORD openError;
    bool ioFails;
    std::uint8_t reply; // what a device-to-host request returns in every byte
};

struct IoCall {
    DWORD code;
    std::vector<std::uint8_t> in;
    DWORD outSize;
};

class ScriptedDriver;

class ScriptedDevice final : public qelt::winapi::KernelDevice {
public:
    ScriptedDevice(ScriptedDriver &driver, const Listed &listed);
    ~ScriptedDevice() override;
    DWORD ioControl(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize,
                    DWORD *bytesReturned) override;

private:
    ScriptedDriver &driver_;
    Listed listed_;
};

class ScriptedDriver final : public qelt::winapi::KernelDriver {
public:
    std::vector<Listed> listed;
    bool listingFails = false;
    std::vector<IoCall> calls;
    std::vector<std::string> opens; // the path of every open that reached the driver
    int live = 0;                   // devices opened and not yet closed

    DWORD interfaces(std::vector<qelt::winapi::DeviceInterface> &list) override
    {
        list.clear();
        for (const auto &l : listed)
            list.push_back(l.iface);
        return listingFails ? DWORD(ERROR_GEN_FAILURE) : DWORD(ERROR_SUCCESS);
    }

    DWORD open(std::string_view path, const qelt::winapi::OpenRequest &request,
               std::unique_ptr<qelt::winapi::KernelDevice> &device) override
    {
        opens.emplace_back(path);
        FUZZ_CHECK(request.desiredAccess == (GENERIC_READ | GENERIC_WRITE));
        FUZZ_CHECK(request.shareMode == (FILE_SHARE_READ | FILE_SHARE_WRITE));
        FUZZ_CHECK(request.flagsAndAttributes == 0);
        const Listed *first = Find(path);
        if (first == nullptr)
            return ERROR_FILE_NOT_FOUND;
        if (first->openError != ERROR_SUCCESS)
            return first->openError;
        device = std::make_unique<ScriptedDevice>(*this, *first);
        return ERROR_SUCCESS;
    }

    // The first interface listed under that path, of either class: both open alike.
    const Listed *Find(std::string_view path) const
    {
        for (const auto &l : listed)
            if (l.iface.path == path)
                return &l;
        return nullptr;
    }
};

ScriptedDevice::ScriptedDevice(ScriptedDriver &driver, const Listed &listed) : driver_(driver), listed_(listed)
{
    ++driver_.live;
}

ScriptedDevice::~ScriptedDevice()
{
    --driver_.live;
}

DWORD ScriptedDevice::ioControl(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize,
                                DWORD *bytesReturned)
{
    const auto *bytes = static_cast<const std::uint8_t *>(in);
    driver_.calls.push_back({code, std::vector<std::uint8_t>(bytes, bytes + inSize), outSize});
    *bytesReturned = 0;
    if (listed_.ioFails)
        return ERROR_GEN_FAILURE;
    if (out != nullptr && outSize != 0) {
        std::memset(out, listed_.reply, outSize);
        *bytesReturned = outSize;
    }
    return ERROR_SUCCESS;
}

ScriptedDriver *driver = nullptr;

// What the object must hold, followed from the calls made on it: its fields show only in what it
// opens and sends.
struct Model {
    bool ks = false;
    std::string fragment = kAlphaFragment;
    std::string path;
    bool connected = false;
    enum class Held { None, Invalid, Open } held = Held::None;
    std::string openedOn; // the path the held handle was opened on
};

// What the walk over this listing finds for this fragment: every path of the class that the
// object's fields can hold and whose detail record is at least the record's own size.
std::vector<const Listed *> Matches(const Model &model)
{
    std::vector<const Listed *> found;
    if (driver->listingFails || model.fragment.empty())
        return found;
    const GUID &cls = model.ks ? kDriverClass : GUID_DEVINTERFACE_USB_DEVICE;
    const std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    for (const auto &l : driver->listed) {
        const std::string &path = l.iface.path;
        if (l.iface.classGuid == cls && path.size() < 512 &&
            pathOffset + path.size() + 1 >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) &&
            path.find(model.fragment) != std::string::npos)
            found.push_back(&l);
    }
    return found;
}

// Whether opening the path and sending one request through it succeed.
bool Opens(const std::string &path)
{
    const Listed *l = driver->Find(path);
    return l != nullptr && l->openError == ERROR_SUCCESS;
}

bool Answers(const std::string &path)
{
    return Opens(path) && !driver->Find(path)->ioFails;
}

std::string Path(qelt::fuzz::Input &input, bool ks)
{
    const std::uint8_t kind = input.Byte();
    std::string path;
    if (kind < 0xC0) {
        // A path as the driver names devices, of one of the models or none.
        path = std::string("\\\\?\\usb#");
        path += kind % 4 < 3 ? kFragments[kind % 4] : "vid_7a51&pid_2000";
        path += "#" + std::to_string(input.Byte()) + "#";
        path += ks ? kKsClassText : kUsbClassText;
        if (kind & 0x80)
            path += std::string(input.Word() % 600, 'x'); // around the 511 the object can hold
    } else {
        path = input.Bytes(input.Word() % 700);
    }
    // The platform's paths are C strings.
    std::replace(path.begin(), path.end(), '\0', '#');
    return path;
}

void CheckHeld(const Model &model)
{
    FUZZ_CHECK(qelt::winapi::openDeviceInfoListCount() == 0);
    FUZZ_CHECK(qelt::winapi::liveLocalAllocations() == 0);
    FUZZ_CHECK(driver->live == (model.held == Model::Held::Open ? 1 : 0));
}

// The opens since `before` went to exactly these paths, in order.
bool OpenedSince(std::size_t before, const std::vector<std::string> &paths)
{
    return std::vector<std::string>(driver->opens.begin() + std::ptrdiff_t(before), driver->opens.end()) == paths;
}

// One request, and the bytes it must have put on the wire.
void Request(TolvaneUsb &usb, const Model &model, qelt::fuzz::Input &input)
{
    const std::uint8_t type = input.Byte();
    const std::uint8_t request = input.Byte();
    const std::uint16_t value = input.Word();
    const std::uint16_t index = input.Word();
    const std::uint8_t shape = input.Byte();
    const DWORD length = shape % 70;
    const bool noBuffer = shape >= 0xF0;
    std::vector<std::uint8_t> buffer(length == 0 ? 1 : length);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = std::uint8_t(0x3C + i);
    const std::vector<std::uint8_t> before = buffer;

    const std::size_t callsBefore = driver->calls.size();
    const bool ok = usb.ControlRequest(type, request, value, index, noBuffer ? nullptr : buffer.data(), length);
    const bool sent = driver->calls.size() > callsBefore;

    if (model.held != Model::Held::Open || (noBuffer && length != 0)) {
        FUZZ_CHECK(!ok && !sent);
        FUZZ_CHECK(buffer == before);
        return;
    }
    FUZZ_CHECK(driver->calls.size() == callsBefore + 1);
    const IoCall &call = driver->calls.back();
    const bool toHost = type & 0x80;
    FUZZ_CHECK(call.outSize == length);
    if (model.ks) {
        FUZZ_CHECK(call.code == IOCTL_KS_PROPERTY);
        std::vector<std::uint8_t> wire(length == 0 ? 48 : length + 47, 0);
        std::memcpy(wire.data(), kVendorSetBytes.data(), 16);
        wire[16] = 7;
        wire[20] = toHost ? 1 : 2;
        wire[24] = 0x20;
        wire[25] = request;
        wire[26] = std::uint8_t(value);
        wire[27] = std::uint8_t(value >> 8);
        wire[28] = std::uint8_t(index);
        wire[29] = std::uint8_t(index >> 8);
        wire[36] = std::uint8_t(length);
        if (length != 0)
            std::memcpy(wire.data() + 40, before.data(), length);
        FUZZ_CHECK(call.in == wire);
    } else {
        FUZZ_CHECK(call.code == (toHost ? 0x22242Eu : 0x222429u));
        const std::vector<std::uint8_t> block = {0, 0, 0, 0, type, request, std::uint8_t(value),
                                                 std::uint8_t(value >> 8), std::uint8_t(index),
                                                 std::uint8_t(index >> 8), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        FUZZ_CHECK(call.in == block);
    }
    FUZZ_CHECK(ok == Answers(model.openedOn));
    if (!ok || length == 0)
        FUZZ_CHECK(buffer == before);
    else
        FUZZ_CHECK(std::all_of(buffer.begin(), buffer.begin() + length,
                               [&](std::uint8_t b) { return b == driver->Find(model.openedOn)->reply; }));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    driver = new ScriptedDriver; // installed for the process's life, like a driver
    qelt::winapi::installDriver(driver);
    return 0;
}

// Input: the number of interfaces, each with a flags byte (bit 0: the driver's class, bits 1-2:
// how its opens end, bit 3: its I/O controls fail), its path and its reply byte; a driver-faults
// byte (bit 0: the listing fails); then operations until the input ends.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    qelt::fuzz::Input input(data, size);
    driver->listed.clear();
    driver->calls.clear();
    driver->opens.clear();
    const int count = input.Byte() % 6;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t flags = input.Byte();
        const bool ks = flags & 1;
        Listed l{{ks ? kDriverClass : GUID_DEVINTERFACE_USB_DEVICE, Path(input, ks)}, kOpenErrors[(flags >> 1) & 3],
                 bool(flags & 8), input.Byte()};
        driver->listed.push_back(std::move(l));
    }
    driver->listingFails = input.Byte() & 1;

    {
        TolvaneUsb usb;
        Model model;
        for (int steps = 0; !input.Empty() && steps < 64; ++steps) {
            const bool connectedBefore = model.connected;
            const std::size_t opensBefore = driver->opens.size();
            const std::size_t callsBefore = driver->calls.size();
            switch (input.Byte() % 8) {
            case 0:
                model.ks = input.Byte() & 1;
                usb.SetKsMode(model.ks);
                break;
            case 1: {
                const std::uint8_t which = input.Byte();
                if (which % 8 < 3) {
                    usb.SetHardwareId(kFragments[which % 8]);
                    model.fragment = kFragments[which % 8];
                } else if (which % 8 == 3) {
                    usb.SetHardwareId(nullptr);
                    model.fragment.clear();
                } else {
                    const std::string fragment = input.Bytes(input.Byte() % 64);
                    usb.SetHardwareId(fragment.c_str());
                    // Kept whole when it fits, dropped (never cut) when it does not.
                    const std::string asText = fragment.c_str();
                    model.fragment = asText.size() < 50 ? asText : std::string();
                }
                FUZZ_CHECK(usb.IsConnected() == connectedBefore);
                FUZZ_CHECK(driver->opens.size() == opensBefore && driver->calls.size() == callsBefore);
                break;
            }
            case 2: {
                // Each match is probed on a handle of its own, in the order listed; the last is kept.
                const auto matches = Matches(model);
                std::vector<std::string> paths;
                std::size_t answering = 0;
                for (const Listed *m : matches) {
                    paths.push_back(m->iface.path);
                    answering += Opens(m->iface.path) ? 1 : 0;
                }
                const bool result = usb.Detect();
                FUZZ_CHECK(OpenedSince(opensBefore, paths));
                FUZZ_CHECK(driver->calls.size() == callsBefore + answering);
                for (std::size_t i = callsBefore; i < driver->calls.size(); ++i)
                    FUZZ_CHECK(driver->calls[i].code == (model.ks ? DWORD(IOCTL_KS_PROPERTY) : DWORD(0x22242E)));
                if (matches.empty()) {
                    FUZZ_CHECK(!result && usb.IsConnected() == connectedBefore);
                } else {
                    model.path = paths.back();
                    model.connected = true;
                    FUZZ_CHECK(usb.IsConnected());
                    FUZZ_CHECK(result == Answers(model.path));
                }
                break;
            }
            case 3: {
                // Only the kept interface counts, and only while it still matches the fragment.
                bool present = false;
                for (const auto *match : Matches(model))
                    present = present || match->iface.path == model.path;
                FUZZ_CHECK(usb.RefreshPresence() == present);
                model.connected = present;
                FUZZ_CHECK(usb.IsConnected() == present);
                FUZZ_CHECK(driver->opens.size() == opensBefore && driver->calls.size() == callsBefore);
                break;
            }
            case 4:
                FUZZ_CHECK(usb.Probe() == Answers(model.path));
                FUZZ_CHECK(OpenedSince(opensBefore, {model.path}));
                break;
            case 5: {
                const bool opened = usb.Open();
                FUZZ_CHECK(opened == Opens(model.path));
                FUZZ_CHECK(OpenedSince(opensBefore, {model.path}));
                model.held = opened ? Model::Held::Open : Model::Held::Invalid;
                model.openedOn = model.path;
                break;
            }
            case 6:
                usb.Close();
                model.held = Model::Held::None;
                break;
            case 7:
                Request(usb, model, input);
                break;
            }
            CheckHeld(model);
            FUZZ_CHECK(usb.IsConnected() == model.connected);
        }
    }
    FUZZ_CHECK(driver->live == 0);
    return 0;
}
