// The device stack the tests run against: a simulated bus, the driver serving the three
// supported models over it, and a recorder in front of the driver, installed behind the
// Windows-shaped layer for as long as the stack lives.
#pragma once

#include "recording_transport.h"
#include "simulated_bus.h"
#include "tolvane_driver.h"
#include "win32_testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qelt::test {

/** One DeviceIoControl as it reached the driver. */
struct IoRecord {
    std::string path; ///< the interface the handle was opened on
    DWORD code;
    std::vector<std::uint8_t> in;          ///< the whole input buffer
    DWORD outSize;
    std::vector<std::uint8_t> outGiven;    ///< the output buffer as handed in (host-to-device pass-through data)
    DWORD result;                          ///< ERROR_SUCCESS or the error the driver reported
    DWORD bytesReturned;
    std::vector<std::uint8_t> outReturned; ///< the first bytesReturned bytes of the output after the call
};

/** One open as it reached the driver: what CreateFileA asked for, and how it ended. */
struct OpenRecord {
    std::string path;
    winapi::OpenRequest request;
    DWORD result; ///< ERROR_SUCCESS or the error the driver reported
};

/** Forwards to another driver and records every open, close and I/O control. */
class RecordingDriver final : public winapi::KernelDriver {
public:
    explicit RecordingDriver(winapi::KernelDriver &inner) : inner_(inner) {}
    ~RecordingDriver() override;

    RecordingDriver(const RecordingDriver &) = delete;
    RecordingDriver &operator=(const RecordingDriver &) = delete;

    DWORD interfaces(std::vector<winapi::DeviceInterface> &list) override;
    DWORD open(std::string_view path, const winapi::OpenRequest &request,
               std::unique_ptr<winapi::KernelDevice> &device) override;

    /** Forgets everything recorded so far; the handles still open stay counted. */
    void clear();
    /** Handles opened through the recorder and not yet closed: the devices it handed out that
     * live on. */
    std::size_t openHandles() const { return open_; }

    std::vector<IoRecord> calls;
    std::vector<OpenRecord> opens;   ///< every open, in order, failed ones too
    std::vector<std::string> opened; ///< paths of the successful opens
    int openFailures = 0;
    int closed = 0; ///< devices destroyed (CloseHandle)

private:
    class Device;

    winapi::KernelDriver &inner_;
    std::size_t open_ = 0;
    // Devices opened through the recorder may be closed after it is gone (a handle left open
    // by a test, the process's device object at exit); they stop recording then.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/** Bus, the recorder of what reaches it, driver and the recorder of what reaches the driver;
 * installed on construction, uninstalled on destruction. Plug devices with
 * bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "sim-1"). */
class SimulatedStack {
public:
    SimulatedStack();
    ~SimulatedStack();

    SimulatedStack(const SimulatedStack &) = delete;
    SimulatedStack &operator=(const SimulatedStack &) = delete;

    simulated::SimulatedBus bus;
    RecordingTransport transport;
    driver::TolvaneDriver driver;
    RecordingDriver recorder;
};

/** A test fixture holding a SimulatedStack. */
class SimulatedStackTest : public ::testing::Test {
protected:
    SimulatedStack stack;
    simulated::SimulatedBus &bus = stack.bus;
    RecordingTransport &transport = stack.transport;
    RecordingDriver &recorder = stack.recorder;
};

} // namespace qelt::test
