/*
 * Puts a recorder in front of a kernel driver and builds the whole stack around it.
 * RecordingDriver::open logs each attempt and wraps a successful device in a Device, which
 * forwards I/O controls and appends them to the recorder's calls. The devices share the recorder's
 * alive_ flag, which its destructor clears, so a device that lives longer still forwards but no
 * longer touches the recorder.
 */
#include "simulated_stack.h"

#include "served_models.h"

#include <algorithm>

namespace qelt::test {

class RecordingDriver::Device final : public winapi::KernelDevice {
public:
    Device(RecordingDriver &driver, std::shared_ptr<bool> alive, std::string path,
           std::unique_ptr<winapi::KernelDevice> inner)
        : driver_(driver), alive_(std::move(alive)), path_(std::move(path)), inner_(std::move(inner))
    {
    }
    ~Device() override
    {
        if (*alive_) {
            ++driver_.closed;
            --driver_.open_;
        }
    }

    DWORD ioControl(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize,
                    DWORD *bytesReturned) override
    {
        const auto *inBytes = static_cast<const std::uint8_t *>(in);
        auto *outBytes = static_cast<std::uint8_t *>(out);
        IoRecord r{path_, code, {}, outSize, {}, 0, 0, {}};
        if (inBytes != nullptr)
            r.in.assign(inBytes, inBytes + inSize);
        // Copied before the call, because the driver may overwrite the same buffer with its
        // answer.
        if (outBytes != nullptr)
            r.outGiven.assign(outBytes, outBytes + outSize);
        r.result = inner_->ioControl(code, in, inSize, out, outSize, bytesReturned);
        // Once the flag is false driver_ refers to a destroyed recorder, so this returns before
        // reaching calls.
        if (!*alive_)
            return r.result;
        r.bytesReturned = *bytesReturned;
        // The driver may report more bytes than the buffer holds: 100 reported for a 64-byte
        // buffer copies 64, while the record's bytesReturned still says 100.
        if (outBytes != nullptr)
            r.outReturned.assign(outBytes, outBytes + std::min(*bytesReturned, outSize));
        driver_.calls.push_back(std::move(r));
        return driver_.calls.back().result;
    }

private:
    RecordingDriver &driver_;
    std::shared_ptr<bool> alive_;
    std::string path_;
    std::unique_ptr<winapi::KernelDevice> inner_;
};

RecordingDriver::~RecordingDriver()
{
    *alive_ = false;
}

DWORD RecordingDriver::interfaces(std::vector<winapi::DeviceInterface> &list)
{
    return inner_.interfaces(list);
}

DWORD RecordingDriver::open(std::string_view path, const winapi::OpenRequest &request,
                            std::unique_ptr<winapi::KernelDevice> &device)
{
    std::unique_ptr<winapi::KernelDevice> inner;
    const DWORD error = inner_.open(path, request, inner);
    // Logged before the error check, so that failed opens are listed too.
    opens.push_back({std::string(path), request, error});
    if (error != ERROR_SUCCESS) {
        ++openFailures;
        return error;
    }
    opened.emplace_back(path);
    ++open_;
    device = std::make_unique<Device>(*this, alive_, std::string(path), std::move(inner));
    return ERROR_SUCCESS;
}

void RecordingDriver::clear()
{
    calls.clear();
    opens.clear();
    opened.clear();
    openFailures = 0;
    // open_ is left alone, as devices still open will decrement it later; closed can then exceed
    // the number of opens listed since the clear.
    closed = 0;
}

// Members are built in declaration order, each on top of the one before, and destroyed in reverse.
SimulatedStack::SimulatedStack() : transport(bus), driver(transport, ServedModels()), recorder(driver)
{
    winapi::installDriver(&recorder);
}

SimulatedStack::~SimulatedStack()
{
    // A destructor's body runs before its members go, so the recorder is uninstalled while it
    // still exists.
    winapi::installDriver(nullptr);
}

} // namespace qelt::test
