/*
 * Drives the libusb transport, through real libusb, against firmware emulated behind usbfs, and
 * checks what it lists, opens, sends and reports. A test plugs a device into the fixture's bus,
 * opens a link by vendor, product and instance, and sends control requests over it. The firmware's
 * log of setup packets shows what reached the device, while the status, the transferred count and
 * the buffer show what the caller got back. A device has to be plugged before it is opened, and
 * its registers are set before they are read. One test goes to libusb directly, for a request that
 * is submitted and left unreaped.
 */
#include "emulated_bus.h"
#include "libusb_transport.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace qelt::driver {

// Lives in the namespace of UsbDeviceId so that vector comparison and std::count find it by
// argument-dependent lookup. The instance counts too: two devices of one model on different ports
// are unequal.
bool operator==(const UsbDeviceId &a, const UsbDeviceId &b)
{
    return a.vendorId == b.vendorId && a.productId == b.productId && a.instance == b.instance;
}

// The switch back to std::dec keeps later numbers on the same stream out of hex. Nothing is
// padded: 0x05e3 and 0x0610 print as 5e3:610.
void PrintTo(const UsbDeviceId &id, std::ostream *os)
{
    *os << std::hex << id.vendorId << ":" << id.productId << std::dec << " at " << id.instance;
}

void PrintTo(UsbStatus status, std::ostream *os)
{
    // Indexed by the status value, so the order must follow the enumerators of UsbStatus; a value
    // past the end prints as UsbStatus(?) instead of reading beyond the array.
    static const char *const names[] = {"Ok", "NoDevice", "Stall", "Timeout", "AccessDenied", "Failed"};
    auto i = static_cast<std::size_t>(status);
    *os << (i < std::size(names) ? names[i] : "UsbStatus(?)");
}

} // namespace qelt::driver

namespace {

using qelt::driver::UsbDeviceId;
using qelt::driver::UsbDeviceLink;
using qelt::driver::UsbSetup;
using qelt::driver::UsbStatus;
using qelt::libusb::LibusbTransport;
using qelt::test::Behaviour;
using qelt::test::EmulatedBus;
using qelt::test::Firmware;
using qelt::test::SetupBytes;
using qelt::test::WithoutFileOverride;

// The refused-open test spells these numbers out in its expected messages (7a51:1002, 7a51:1001),
// so a change here must be made there too.
constexpr std::uint16_t kVendor = 0x7a51;
constexpr std::uint16_t kAlpha = 0x1001;
constexpr std::uint16_t kBeta = 0x1002;

// Compares the instance alone: whichever model sits at that port counts.
bool lists(const std::vector<UsbDeviceId> &present, const std::string &instance)
{
    return std::any_of(present.begin(), present.end(), [&](const UsbDeviceId &id) { return id.instance == instance; });
}

// The bus is made first and dropped last: libusb must start and stop inside it.
class LibusbTransportTest : public testing::Test {
protected:
    EmulatedBus bus;
    // A request to silent firmware waits this long before it ends as Timeout, so it is kept short.
    LibusbTransport transport{std::chrono::milliseconds(200)};

    // Uses EXPECT because gtest's ASSERT macros need a function returning void. The caller
    // therefore has to check the link itself before using it.
    std::unique_ptr<UsbDeviceLink> openOk(const UsbDeviceId &device)
    {
        std::unique_ptr<UsbDeviceLink> link;
        EXPECT_EQ(transport.open(device, link), UsbStatus::Ok);
        return link;
    }
};

TEST_F(LibusbTransportTest, ListsEveryDeviceByBusAndPortPath)
{
    bus.plug(kVendor, kAlpha, "2", 2);
    bus.plugHub("3", 3);
    bus.plug(kVendor, kAlpha, "3.2", 4);

    std::vector<UsbDeviceId> present = transport.enumerate();
    // Sorted so that the comparison does not depend on the order of enumeration. As text, 1-2
    // comes before 1-3, that before the longer 1-3.2, and a digit before the letter of 1-addr1.
    std::sort(present.begin(), present.end(), [](auto &a, auto &b) { return a.instance < b.instance; });
    // The root hub has no port path; bus and address name it.
    std::vector<UsbDeviceId> expected{
        {kVendor, kAlpha, "1-2"}, {0x05e3, 0x0610, "1-3"}, {kVendor, kAlpha, "1-3.2"}, {0x1d6b, 0x0002, "1-addr1"}};
    // Both hubs are expected as well: enumeration does not filter by vendor or model.
    EXPECT_EQ(present, expected);
}

TEST_F(LibusbTransportTest, OpeningAnAbsentInstanceOrAnotherModelIsNoDevice)
{
    bus.plug(kVendor, kBeta, "2", 2);
    // Against the one device present, 7a51:1002 at 1-2, every entry is wrong in a single part: the
    // port, an empty instance, a port one level deeper, the bus, the product, the vendor. The
    // entry 1-2.1 would catch a match by prefix.
    const UsbDeviceId absent[] = {{kVendor, kBeta, "1-3"},  {kVendor, kBeta, ""},       {kVendor, kBeta, "1-2.1"},
                                  {kVendor, kBeta, "2-2"},  {kVendor, kAlpha, "1-2"},   {0x7a52, kBeta, "1-2"}};
    for (const UsbDeviceId &device : absent) {
        std::unique_ptr<UsbDeviceLink> link;
        EXPECT_EQ(transport.open(device, link), UsbStatus::NoDevice) << testing::PrintToString(device);
        EXPECT_FALSE(link);
    }
}

// One control request, the packet it must become, and its outcome. The setup is given as request
// type, request, value, index and length.
struct Exchange {
    const char *name;
    UsbSetup setup;
    std::vector<std::uint8_t> dataOut; // the data stage sent, or the buffer's first content
    // The last three fields are 16 bits wide and go out low byte first: value 0x1234 and index
    // 0xBEA6 become 34 12 A6 BE.
    SetupBytes wire;
    UsbStatus status;
    // Its size is also the expected transferred count. For a write that is its whole use: one byte
    // here means one byte sent.
    std::vector<std::uint8_t> dataIn; // what the buffer holds afterwards, transferred bytes only
};

void PrintTo(const Exchange &x, std::ostream *os) { *os << x.name; }

class ControlTransferTest : public LibusbTransportTest, public testing::WithParamInterface<Exchange> {};

TEST_P(ControlTransferTest, ReachesTheFirmwareByteForByte)
{
    const Exchange &x = GetParam();
    Firmware &firmware = bus.plug(kVendor, kBeta, "2", 2);
    // The 5 tells this register from one that was not set. The wide-fields row asks for 0xBEA6 and
    // expects 0, so an index cut down to its low byte would show up as 5.
    firmware.setRegister(0xA6, 0x05);
    firmware.setRegister(0x0000, 0x7F);
    std::unique_ptr<UsbDeviceLink> link = openOk({kVendor, kBeta, "1-2"});
    ASSERT_TRUE(link);

    std::vector<std::uint8_t> buffer = x.dataOut;
    // Brings the buffer to the length asked for. A read starts out as all 0xEE, so bytes that the
    // transfer did not fill cannot pass for data; the write row already has its one byte and stays
    // as it is.
    buffer.resize(x.setup.length, 0xEE);
    // No row expects 99, so a count left unset shows, also on the stall, where it must become 0.
    std::size_t transferred = 99;
    EXPECT_EQ(link->control(x.setup, buffer.data(), &transferred), x.status);

    // Exactly one packet: opening the link sent none, and a stalled request is not repeated. It is
    // an ASSERT because the next line indexes the list.
    ASSERT_EQ(firmware.setups().size(), 1u);
    EXPECT_EQ(firmware.setups()[0], x.wire);
    EXPECT_EQ(transferred, x.dataIn.size());
    // Bit 7 of the request type marks a transfer from device to host: set in 0xC3 and 0x80, clear
    // in 0x43. After a write the buffer holds just what the test put there.
    if (x.setup.requestType & 0x80) {
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + x.dataIn.size()), x.dataIn);
    }
}

// Expected by two rows: one asks for exactly these 18 bytes, the other for 64 and ends early,
// still with Ok and a count of 18.
const std::vector<std::uint8_t> kBetaDescriptor = qelt::test::deviceDescriptor(kVendor, kBeta);

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, ControlTransferTest,
    testing::Values(
        Exchange{"ReadRegister", {0xC3, 0x91, 0, 0xA6, 1}, {}, {0xC3, 0x91, 0x00, 0x00, 0xA6, 0x00, 0x01, 0x00},
                 UsbStatus::Ok, {0x05}},
        Exchange{"WriteRegister", {0x43, 0x90, 0, 0x0000, 1}, {0x00}, {0x43, 0x90, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
                 UsbStatus::Ok, {0x00}},
        Exchange{"DeviceDescriptor", {0x80, 6, 0x0100, 1, 18}, {}, {0x80, 0x06, 0x00, 0x01, 0x01, 0x00, 0x12, 0x00},
                 UsbStatus::Ok, kBetaDescriptor},
        // The device sends 18 bytes of the 64 asked for.
        Exchange{"ShortTransfer", {0x80, 6, 0x0100, 0, 64}, {}, {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00},
                 UsbStatus::Ok, kBetaDescriptor},
        Exchange{"WideFieldsLittleEndian", {0xC3, 0x91, 0x1234, 0xBEA6, 1}, {},
                 {0xC3, 0x91, 0x34, 0x12, 0xA6, 0xBE, 0x01, 0x00}, UsbStatus::Ok, {0x00}},
        Exchange{"UnknownRequestStalls", {0xC3, 0x92, 0, 0xA6, 1}, {}, {0xC3, 0x92, 0x00, 0x00, 0xA6, 0x00, 0x01, 0x00},
                 UsbStatus::Stall, {}}),
    [](const testing::TestParamInfo<Exchange> &info) { return info.param.name; });

TEST_F(LibusbTransportTest, AWriteLandsInTheRegister)
{
    Firmware &firmware = bus.plug(kVendor, kBeta, "2", 2);
    // Differs from the 0 written below, so a write that got lost would leave 0x7F behind.
    firmware.setRegister(0, 0x7F);
    std::unique_ptr<UsbDeviceLink> link = openOk({kVendor, kBeta, "1-2"});
    ASSERT_TRUE(link);
    std::uint8_t value = 0;
    std::size_t transferred = 0;
    ASSERT_EQ(link->control({0x43, 0x90, 0, 0, 1}, &value, &transferred), UsbStatus::Ok);
    EXPECT_EQ(firmware.reg(0), 0x00);
}

struct Failure {
    const char *name;
    Behaviour behaviour;
    UsbStatus status;
};

void PrintTo(const Failure &f, std::ostream *os) { *os << f.name; }

class FailingFirmwareTest : public LibusbTransportTest, public testing::WithParamInterface<Failure> {};

// Each failure leaves the link usable: the next request, once the firmware answers, goes through.
TEST_P(FailingFirmwareTest, MapsToItsStatusAndRecovers)
{
    Firmware &firmware = bus.plug(kVendor, kBeta, "2", 2);
    firmware.setRegister(0xA4, 0x09);
    std::unique_ptr<UsbDeviceLink> link = openOk({kVendor, kBeta, "1-2"});
    ASSERT_TRUE(link);

    // Changed after the open, so that the failure falls on the request alone.
    firmware.setBehaviour(GetParam().behaviour);
    // Neither the register's 0x09 nor zero, so a failed read that touched the buffer would be
    // noticed.
    std::uint8_t value = 0x55;
    std::size_t transferred = 99;
    EXPECT_EQ(link->control({0xC3, 0x91, 0, 0xA4, 1}, &value, &transferred), GetParam().status);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(value, 0x55);

    // The same link carries the second request, without being reopened.
    firmware.setBehaviour(Behaviour::Answer);
    EXPECT_EQ(link->control({0xC3, 0x91, 0, 0xA4, 1}, &value, &transferred), UsbStatus::Ok);
    EXPECT_EQ(value, 0x09);
}

// The silent row waits out the fixture's 200 ms before its status arrives.
INSTANTIATE_TEST_SUITE_P(Firmware, FailingFirmwareTest,
                         testing::Values(Failure{"Stall", Behaviour::Stall, UsbStatus::Stall},
                                         Failure{"NeverAnswers", Behaviour::Silent, UsbStatus::Timeout}),
                         [](const testing::TestParamInfo<Failure> &info) { return info.param.name; });

// The setup announces one byte of data but there is nowhere to put it, so the request must be
// turned down before a URB is submitted; the empty log proves that.
TEST_F(LibusbTransportTest, AMissingDataBufferFailsWithoutSending)
{
    Firmware &firmware = bus.plug(kVendor, kBeta, "2", 2);
    std::unique_ptr<UsbDeviceLink> link = openOk({kVendor, kBeta, "1-2"});
    ASSERT_TRUE(link);
    std::size_t transferred = 99;
    EXPECT_EQ(link->control({0xC3, 0x91, 0, 0xA6, 1}, nullptr, &transferred), UsbStatus::Failed);
    EXPECT_EQ(transferred, 0u);
    EXPECT_TRUE(firmware.setups().empty());
}

TEST_F(LibusbTransportTest, UnplugAndReplugOnAnotherAddress)
{
    Firmware &first = bus.plug(kVendor, kBeta, "2", 2);
    first.setRegister(0xA6, 0x01);
    std::unique_ptr<UsbDeviceLink> link = openOk({kVendor, kBeta, "1-2"});
    ASSERT_TRUE(link);

    // The link stays open across the unplug, so the request below meets a handle whose device is
    // gone.
    bus.unplug(first);
    EXPECT_FALSE(lists(transport.enumerate(), "1-2"));
    std::uint8_t value = 0;
    std::size_t transferred = 99;
    EXPECT_EQ(link->control({0xC3, 0x91, 0, 0xA6, 1}, &value, &transferred), UsbStatus::NoDevice);
    EXPECT_EQ(transferred, 0u);
    std::unique_ptr<UsbDeviceLink> stale;
    EXPECT_EQ(transport.open({kVendor, kBeta, "1-2"}, stale), UsbStatus::NoDevice);
    link.reset();

    // Same port, new address: the instance is still 1-2, but the node is another one, so an
    // address remembered from the first device would not do.
    Firmware &second = bus.plug(kVendor, kBeta, "2", 5);
    second.setRegister(0xA6, 0x03);
    std::vector<UsbDeviceId> present = transport.enumerate();
    // One entry means that the unplugged device does not linger beside its successor.
    EXPECT_EQ(std::count(present.begin(), present.end(), UsbDeviceId{kVendor, kBeta, "1-2"}), 1);
    link = openOk({kVendor, kBeta, "1-2"});
    ASSERT_TRUE(link);
    EXPECT_EQ(link->control({0xC3, 0x91, 0, 0xA6, 1}, &value, &transferred), UsbStatus::Ok);
    EXPECT_EQ(value, 0x03);
    EXPECT_TRUE(first.setups().empty());
}

// A device that hangs and is then unplugged: the kernel gives back the URB in flight, so the
// request ends at the unplug, as NoDevice, not at its timeout (nor never); later ones fail at once.
TEST_F(LibusbTransportTest, AnUnplugEndsARequestInFlightWithNoDevice)
{
    Firmware &firmware = bus.plug(kVendor, kBeta, "2", 2);
    firmware.setBehaviour(Behaviour::Silent);
    // The fixture's 200 ms would end the request as Timeout before the unplug had to. With 15
    // seconds, an early NoDevice can come from the unplug alone.
    LibusbTransport patient{std::chrono::seconds(15)};
    std::unique_ptr<UsbDeviceLink> link;
    ASSERT_EQ(patient.open({kVendor, kBeta, "1-2"}, link), UsbStatus::Ok);

    // Written by the other thread and read after join(), which makes the write visible without a
    // lock. It stays 0 if no request was seen in time.
    std::size_t givenBack = 0;
    // A thread is needed because control() blocks this one. It waits for the URB first, as an
    // unplug before the submission would test something else, and gives up after 10 seconds,
    // within the request's 15.
    std::thread unplugger([&] {
        if (firmware.waitForUrbInFlight(std::chrono::seconds(10)))
            givenBack = bus.unplug(firmware);
    });
    std::uint8_t value = 0x55;
    std::size_t transferred = 99;
    const UsbStatus status = link->control({0xC3, 0x91, 0, 0xA6, 1}, &value, &transferred);
    unplugger.join();
    EXPECT_EQ(givenBack, 1u);
    EXPECT_EQ(status, UsbStatus::NoDevice);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(value, 0x55);
    EXPECT_EQ(link->control({0xC3, 0x91, 0, 0xA6, 1}, &value, &transferred), UsbStatus::NoDevice);
    // Still the first packet: the request after the unplug did not reach the firmware.
    EXPECT_EQ(firmware.setups().size(), 1u);
}

// Two programs on one device, each with a context and a handle of its own: one has a request
// answered but not reaped yet while the other reads. Neither reaps the other's URB.
TEST_F(LibusbTransportTest, EachOpenHandleReapsOnlyItsOwnUrbs)
{
    Firmware &firmware = bus.plug(kVendor, kBeta, "2", 2);
    firmware.setRegister(0xA4, 0x09);
    firmware.setRegister(0xA6, 0x05);
    // Uses libusb itself, since control() returns when its request is over and cannot leave one
    // unreaped.
    libusb_context *first = nullptr, *second = nullptr;
    ASSERT_EQ(libusb_init(&first), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_init(&second), LIBUSB_SUCCESS);
    libusb_device_handle *waiting = libusb_open_device_with_vid_pid(first, kVendor, kBeta);
    libusb_device_handle *reading = libusb_open_device_with_vid_pid(second, kVendor, kBeta);
    ASSERT_NE(waiting, nullptr);
    ASSERT_NE(reading, nullptr);

    // The 8 setup bytes followed by one byte of data. The setup must be filled in before the
    // transfer, because libusb_fill_control_transfer takes the transfer's length from it.
    unsigned char request[LIBUSB_CONTROL_SETUP_SIZE + 1];
    libusb_fill_control_setup(request, 0xC3, 0x91, 0, 0xA4, 1);
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    int completed = 0;
    libusb_fill_control_transfer(
        transfer, waiting, request, [](libusb_transfer *t) { *static_cast<int *>(t->user_data) = 1; }, &completed,
        5000);
    ASSERT_EQ(libusb_submit_transfer(transfer), LIBUSB_SUCCESS);

    unsigned char flags = 0;
    // Handles events of the second context alone, so the first one's callback has no occasion to
    // run and completed must still be 0 afterwards.
    EXPECT_EQ(libusb_control_transfer(reading, 0xC3, 0x91, 0, 0xA6, &flags, 1, 5000), 1);
    EXPECT_EQ(flags, 0x05);
    EXPECT_EQ(completed, 0) << "the other handle reaped this one's URB";

    // Reaps the first request. A call may return before the callback has run, hence the loop; an
    // error from libusb ends it.
    while (!completed && libusb_handle_events_completed(first, &completed) == LIBUSB_SUCCESS) {
    }
    EXPECT_EQ(transfer->status, LIBUSB_TRANSFER_COMPLETED);
    ASSERT_EQ(transfer->actual_length, 1);
    EXPECT_EQ(libusb_control_transfer_get_data(transfer)[0], 0x09);

    // The transfer is freed once it has completed, and the handles are closed before their
    // contexts exit.
    libusb_free_transfer(transfer);
    libusb_close(waiting);
    libusb_close(reading);
    libusb_exit(first);
    libusb_exit(second);
}

TEST_F(LibusbTransportTest, ANodeWithoutPermissionIsAccessDenied)
{
    Firmware &firmware = bus.plug(kVendor, kBeta, "2", 2);
    ASSERT_EQ(chmod(bus.nodeFile(2).c_str(), 0), 0);
    {
        // The scope limits the dropped override to the open; the checks after it run with the
        // capabilities restored.
        WithoutFileOverride asUser;
        std::unique_ptr<UsbDeviceLink> link;
        EXPECT_EQ(transport.open({kVendor, kBeta, "1-2"}, link), UsbStatus::AccessDenied);
        EXPECT_FALSE(link);
    }
    // Listing does not need access to the node, so the device stays visible.
    EXPECT_TRUE(lists(transport.enumerate(), "1-2"));
    EXPECT_TRUE(firmware.setups().empty());
}

// Without the udev rule the window cannot say why a playing device shows greyed status lines; the
// transport says it on stderr, once per device while it stays plugged, not at every refresh.
TEST_F(LibusbTransportTest, ARefusedOpenIsReportedOncePerPluggedDevice)
{
    Firmware &beta = bus.plug(kVendor, kBeta, "2", 2);
    bus.plugHub("3", 3);
    bus.plug(kVendor, kAlpha, "3.2", 4);
    ASSERT_EQ(chmod(bus.nodeFile(2).c_str(), 0), 0);
    ASSERT_EQ(chmod(bus.nodeFile(4).c_str(), 0), 0);
    // Opens the instances in turn, each of which must be refused, and returns what that wrote to
    // stderr.
    auto refusedOpens = [&](const std::vector<std::string> &instances) {
        testing::internal::CaptureStderr();
        {
            WithoutFileOverride asUser;
            for (const std::string &instance : instances) {
                std::unique_ptr<UsbDeviceLink> link;
                // Beta is the one at 1-2; the other instance used here, 1-3.2, is Alpha.
                const std::uint16_t product = instance == "1-2" ? kBeta : kAlpha;
                EXPECT_EQ(transport.open({kVendor, product, instance}, link), UsbStatus::AccessDenied) << instance;
            }
        }
        return testing::internal::GetCapturedStderr();
    };
    const std::string program = program_invocation_short_name;
    const std::string rule = "; install the udev rule " QELT_UDEV_RULE "\n";
    // Five refused opens of two devices give two messages, in the order of the first refusals.
    EXPECT_EQ(refusedOpens({"1-2", "1-2", "1-3.2", "1-2", "1-3.2"}),
              program + ": USB device 7a51:1002 on bus 1 port 2: permission denied" + rule + program +
                  ": USB device 7a51:1001 on bus 1 port 3.2: permission denied" + rule);
    // The transport remembers across batches, so a repeat stays silent.
    EXPECT_EQ(refusedOpens({"1-2"}), "");

    bus.unplug(beta);
    bus.plug(kVendor, kBeta, "2", 5);
    // The replugged device has a new node at address 5, which needs its mode cleared as well.
    ASSERT_EQ(chmod(bus.nodeFile(5).c_str(), 0), 0);
    // Beta is reported anew since it was plugged again; Alpha at 1-3.2 stayed plugged and is not.
    EXPECT_EQ(refusedOpens({"1-2", "1-2", "1-3.2"}),
              program + ": USB device 7a51:1002 on bus 1 port 2: permission denied" + rule);
}

} // namespace
