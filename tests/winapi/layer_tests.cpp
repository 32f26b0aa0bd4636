// The Windows-shaped calls over the simulated stack: SetupAPI lists, handles, last error and
// local memory, with the error codes the platform reports.
#include "SupportedModels.h"
#include "simulated_stack.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <future>
#include <thread>

using qelt::test::SimulatedStackTest;
using qelt::winapi::liveLocalAllocations;
using qelt::winapi::openDeviceInfoListCount;

namespace {

// Tests the Windows calls themselves: listing interfaces, opening and closing handles, I/O
// control, last error and local memory. A list is made from what the installed driver reports, its
// members are enumerated into records, and a record leads to the path that CreateFileA opens. The
// driver is installed for the whole process, so tests without the fixture set and clear it
// themselves. The fixture's TearDown expects no handle, list or local block to be left over. Most
// error checks clear the last error first, because a successful call leaves it as it was.
const GUID kOtherClass = {0x50894FA4, 0x9206, 0x4A91, {0x87, 0x28, 0xCF, 0x6F, 0x26, 0x8F, 0x27, 0x1E}};
// Both flags are required together. A query with only one of them is refused with
// ERROR_NOT_SUPPORTED, as ClassQueriesItCannotAnswerFail shows.
constexpr DWORD kPresentInterfaces = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;

const std::string kAlphaKs = pathOf(kAlphaFragment, "sim-1", kKsClassText);

// Enumeration accepts a record only if cbSize is exactly the structure's size, so it is set here.
// The zeroed rest belongs to no list, and asking for the details of such a record fails until an
// enumeration has filled it.
SP_DEVICE_INTERFACE_DATA interfaceRecord()
{
    SP_DEVICE_INTERFACE_DATA d;
    std::memset(&d, 0, sizeof d);
    d.cbSize = sizeof d;
    return d;
}

// Every path of a fresh list of the class, through the calls as the device code makes them.
std::vector<std::string> listPaths(const GUID &cls)
{
    std::vector<std::string> paths;
    HDEVINFO list = SetupDiGetClassDevsA(&cls, nullptr, nullptr, kPresentInterfaces);
    EXPECT_NE(list, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA record = interfaceRecord();
    // The index is the only cursor, and the first FALSE ends the loop. That may be the end of the
    // list or an error, which is why the last error is checked afterwards.
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(list, nullptr, &cls, i, &record); ++i) {
        EXPECT_EQ(record.Flags, 1u);
        EXPECT_TRUE(qelt::winapi::operator==(record.InterfaceClassGuid, cls));
        DWORD size = 0;
        // A null buffer of size 0 only asks for the size: the call returns FALSE with
        // ERROR_INSUFFICIENT_BUFFER but still fills in size.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &record, nullptr, 0, &size, nullptr));
        Bytes buffer(size);
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(buffer.data());
        // This is the size of the fixed record, not of the buffer. Passing the buffer's size is
        // refused with ERROR_INVALID_USER_BUFFER.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(list, &record, detail, size, nullptr, nullptr));
        paths.emplace_back(detail->DevicePath);
    }
    // Read before the list is destroyed. The size queries in the loop set an error too, but the
    // enumeration that ended the loop came last and replaced it.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    return paths;
}

HANDLE openDevice(const std::string &path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

class LayerTest : public SimulatedStackTest {
protected:
    void SetUp() override { bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "sim-1"); }
    // Runs after each test of the fixture, so a handle, list or block that a test forgot is
    // reported there. An ASSERT that leaves a test before its closing calls can cause extra
    // failures here as well.
    void TearDown() override
    {
        EXPECT_EQ(recorder.openHandles(), 0u);
        EXPECT_EQ(openDeviceInfoListCount(), 0u);
        EXPECT_EQ(liveLocalAllocations(), 0u);
    }
};

} // namespace

TEST_F(LayerTest, ListsThePresentInterfacesOfOneClass)
{
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_GAMMA, "sim-2");
    EXPECT_EQ(listPaths(kDriverClass),
              (std::vector<std::string>{kAlphaKs, pathOf(kGammaFragment, "sim-2", kKsClassText)}));
    EXPECT_EQ(listPaths(GUID_DEVINTERFACE_USB_DEVICE),
              (std::vector<std::string>{pathOf(kAlphaFragment, "sim-1", kUsbClassText),
                                        pathOf(kGammaFragment, "sim-2", kUsbClassText)}));
    // A class without members gives a valid empty list; the query itself doesn't fail.
    EXPECT_TRUE(listPaths(kOtherClass).empty());
}

TEST(LayerWithoutDriver, ListsNothingAndOpensNothing)
{
    // This test has no fixture to set up a driver, so it clears the process-wide one explicitly
    // and doesn't depend on what ran before.
    qelt::winapi::installDriver(nullptr);
    HDEVINFO list = SetupDiGetClassDevsA(&kDriverClass, nullptr, nullptr, kPresentInterfaces);
    // Without a driver the query still succeeds and gives an empty list. INVALID_HANDLE_VALUE is
    // kept for refused queries and for drivers whose listing fails.
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA record = interfaceRecord();
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &kDriverClass, 0, &record));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    EXPECT_EQ(openDevice(kAlphaKs), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(LayerTest, ClassQueriesItCannotAnswerFail)
{
    // The rows tell wrong queries from unserved ones. A null class is ERROR_INVALID_PARAMETER, but
    // together with DIGCF_ALLCLASSES it becomes ERROR_NOT_SUPPORTED. The stray bit 0x100 is
    // invalid, while the DIGCF flags the layer doesn't serve are not supported. An empty
    // enumerator string counts as one given, just like "USB".
    struct Case {
        const GUID *cls;
        const char *enumerator;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {nullptr, nullptr, kPresentInterfaces, ERROR_INVALID_PARAMETER},
        {&kDriverClass, nullptr, kPresentInterfaces | 0x100, ERROR_INVALID_PARAMETER},
        {&kDriverClass, nullptr, DIGCF_PRESENT, ERROR_NOT_SUPPORTED},
        {&kDriverClass, nullptr, DIGCF_DEVICEINTERFACE, ERROR_NOT_SUPPORTED},
        {nullptr, nullptr, kPresentInterfaces | DIGCF_ALLCLASSES, ERROR_NOT_SUPPORTED},
        {&kDriverClass, nullptr, kPresentInterfaces | DIGCF_PROFILE, ERROR_NOT_SUPPORTED},
        {&kDriverClass, nullptr, kPresentInterfaces | DIGCF_DEFAULT, ERROR_NOT_SUPPORTED},
        {&kDriverClass, "USB", kPresentInterfaces, ERROR_NOT_SUPPORTED},
        {&kDriverClass, "", kPresentInterfaces, ERROR_NOT_SUPPORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        // Neighbouring rows expect the same code, so without this reset a call that set no error
        // would pass on the one left by the row before.
        SetLastError(0);
        EXPECT_EQ(SetupDiGetClassDevsA(c.cls, c.enumerator, nullptr, c.flags), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(LayerTest, EnumerationErrors)
{
    HDEVINFO list = SetupDiGetClassDevsA(&kDriverClass, nullptr, nullptr, kPresentInterfaces);
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    // Properly sized, so that its row is refused for passing a device element at all and not for a
    // bad cbSize.
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // Indexes start at 0 and the fixture has one interface, so index 1 is already past the end.
    // 0xFFFFFFFF catches index arithmetic that wraps round. The class given here filters as well:
    // another class finds nothing, even at index 0.
    struct Case {
        const char *what;
        DWORD cbSize;
        bool nullRecord;
        const GUID *cls;
        DWORD index;
        SP_DEVINFO_DATA *device;
        DWORD error;
    } cases[] = {
        {"past the end", sizeof(SP_DEVICE_INTERFACE_DATA), false, &kDriverClass, 1, nullptr, ERROR_NO_MORE_ITEMS},
        {"far past the end", sizeof(SP_DEVICE_INTERFACE_DATA), false, &kDriverClass, 0xFFFFFFFF, nullptr,
         ERROR_NO_MORE_ITEMS},
        {"another class", sizeof(SP_DEVICE_INTERFACE_DATA), false, &kOtherClass, 0, nullptr, ERROR_NO_MORE_ITEMS},
        {"cbSize 0", 0, false, &kDriverClass, 0, nullptr, ERROR_INVALID_USER_BUFFER},
        {"cbSize too big", sizeof(SP_DEVICE_INTERFACE_DATA) + 1, false, &kDriverClass, 0, nullptr,
         ERROR_INVALID_USER_BUFFER},
        {"no record", 0, true, &kDriverClass, 0, nullptr, ERROR_INVALID_PARAMETER},
        {"no class", sizeof(SP_DEVICE_INTERFACE_DATA), false, nullptr, 0, nullptr, ERROR_INVALID_PARAMETER},
        {"a device element", sizeof(SP_DEVICE_INTERFACE_DATA), false, &kDriverClass, 0, &device, ERROR_NOT_SUPPORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SP_DEVICE_INTERFACE_DATA record = interfaceRecord();
        record.cbSize = c.cbSize;
        SetLastError(0);
        // The "no record" row also has cbSize 0, but no record is passed, so it reports
        // ERROR_INVALID_PARAMETER and not the size error.
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, c.device, c.cls, c.index, c.nullRecord ? nullptr : &record));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
}

TEST_F(LayerTest, DetailSizesAndBuffers)
{
    HDEVINFO list = SetupDiGetClassDevsA(&kDriverClass, nullptr, nullptr, kPresentInterfaces);
    SP_DEVICE_INTERFACE_DATA record = interfaceRecord();
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &kDriverClass, 0, &record));
    // Counted from where the path begins, plus its characters and the closing zero. With the
    // 4-byte cbSize in front, a path of 10 characters would need 4 + 10 + 1 = 15 bytes. Using
    // sizeof instead of offsetof would also count the one-character array and any padding.
    const DWORD required = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + kAlphaKs.size() + 1);
    constexpr DWORD kRightCb = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);

    // The table fixes which error wins. A buffer of 3 bytes can't hold the 4-byte cbSize and is
    // ERROR_INVALID_USER_BUFFER, as are a wrong cbSize and a size without a buffer. Once cbSize is
    // right, a size below required is ERROR_INSUFFICIENT_BUFFER, even if it is one byte short.
    struct Case {
        const char *what;
        bool buffer;
        DWORD size;
        DWORD cbSize;
        DWORD error; // ERROR_SUCCESS: the call succeeds
    } cases[] = {
        {"size query", false, 0, 0, ERROR_INSUFFICIENT_BUFFER},
        {"one byte short", true, required - 1, kRightCb, ERROR_INSUFFICIENT_BUFFER},
        {"just the record", true, kRightCb, kRightCb, ERROR_INSUFFICIENT_BUFFER},
        {"no room for cbSize", true, 3, kRightCb, ERROR_INVALID_USER_BUFFER},
        {"no buffer but a size", false, required, 0, ERROR_INVALID_USER_BUFFER},
        {"cbSize 0", true, required, 0, ERROR_INVALID_USER_BUFFER},
        {"cbSize of the 32-bit record", true, required, 5, ERROR_INVALID_USER_BUFFER},
        {"cbSize of the whole buffer", true, required, required, ERROR_INVALID_USER_BUFFER},
        {"exact size", true, required, kRightCb, ERROR_SUCCESS},
        {"more than enough", true, required + 40, kRightCb, ERROR_SUCCESS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A guard zone after the size given shows any write beyond it.
        Bytes buffer(c.size + 64, 0xEE);
        // The 64 extra bytes also make room for this copy in the rows whose size is 0 or 3.
        std::memcpy(buffer.data(), &c.cbSize, sizeof c.cbSize);
        // Taken after cbSize is written, so the comparisons below show only what the call itself
        // changed.
        const Bytes before = buffer;
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(buffer.data());
        DWORD reported = 0xDEAD;
        SetLastError(0);
        const BOOL ok = SetupDiGetDeviceInterfaceDetailA(list, &record, c.buffer ? detail : nullptr, c.size,
                                                         &reported, nullptr);
        if (c.error == ERROR_SUCCESS) {
            ASSERT_TRUE(ok);
            EXPECT_EQ(std::string(detail->DevicePath), kAlphaKs);
            EXPECT_EQ(reported, required);
            // Begins at required and not at c.size. In the "more than enough" row this also covers
            // the 40 spare bytes, which the call was allowed to use but must leave alone.
            EXPECT_TRUE(std::equal(buffer.begin() + required, buffer.end(), before.begin() + required));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(buffer, before);
            // Only this error promises a size. For the other failures the test leaves open what
            // reported holds.
            if (c.error == ERROR_INSUFFICIENT_BUFFER) {
                EXPECT_EQ(reported, required);
            }
        }
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
}

TEST_F(LayerTest, DetailRefusesRecordsNotOfThisList)
{
    HDEVINFO list = SetupDiGetClassDevsA(&kDriverClass, nullptr, nullptr, kPresentInterfaces);
    // A second list of the same class over the same device. Its record describes the same
    // interface, so only its membership of another list can get it refused.
    HDEVINFO other = SetupDiGetClassDevsA(&kDriverClass, nullptr, nullptr, kPresentInterfaces);
    SP_DEVICE_INTERFACE_DATA mine = interfaceRecord(), theirs = interfaceRecord();
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &kDriverClass, 0, &mine));
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(other, nullptr, &kDriverClass, 0, &theirs));
    SP_DEVICE_INTERFACE_DATA pastTheEnd = mine;
    // Reserved is what links a record to its place in a list. One more than the only member's
    // value names a member that doesn't exist.
    pastTheEnd.Reserved += 1;
    SP_DEVICE_INTERFACE_DATA never = interfaceRecord();
    SP_DEVICE_INTERFACE_DATA wrongSize = mine;
    // Still a genuine member of the list apart from its size, so the refusal can only come from
    // cbSize.
    wrongSize.cbSize = 0;

    struct Case {
        const char *what;
        SP_DEVICE_INTERFACE_DATA *record;
        DWORD error;
    } cases[] = {
        {"another list's member", &theirs, ERROR_INVALID_PARAMETER},
        {"a member past the end", &pastTheEnd, ERROR_INVALID_PARAMETER},
        {"a record never filled", &never, ERROR_INVALID_PARAMETER},
        {"no record", nullptr, ERROR_INVALID_PARAMETER},
        {"a record of the wrong size", &wrongSize, ERROR_INVALID_USER_BUFFER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DWORD size = 0;
        SetLastError(0);
        // A plain size query, which for a good record would also return FALSE, but with
        // ERROR_INSUFFICIENT_BUFFER. The error code and not the return value shows that the record
        // was refused.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, c.record, nullptr, 0, &size, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(other));
}

TEST_F(LayerTest, ListsAndHandlesItDoesNotKnowAreInvalid)
{
    // Its record is filled while the list still exists. The detail calls below therefore fail
    // because of the list handle and not because of an empty record.
    HDEVINFO destroyed = SetupDiGetClassDevsA(&kDriverClass, nullptr, nullptr, kPresentInterfaces);
    SP_DEVICE_INTERFACE_DATA record = interfaceRecord();
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(destroyed, nullptr, &kDriverClass, 0, &record));
    ASSERT_TRUE(SetupDiDestroyDeviceInfoList(destroyed));
    // A live handle of the wrong kind. It stays open through the loop, and the close at the end
    // shows that passing it to the list calls did it no harm.
    HANDLE file = openDevice(kAlphaKs);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    // The values are a destroyed list, null, the invalid value, a file handle and an invented
    // number. The last points at nothing, so the calls have to recognise a list without following
    // its handle.
    for (HDEVINFO list : {destroyed, HDEVINFO(nullptr), HDEVINFO(INVALID_HANDLE_VALUE), HDEVINFO(file),
                          reinterpret_cast<HDEVINFO>(std::uintptr_t(0x1235))}) {
        SCOPED_TRACE(list);
        SP_DEVICE_INTERFACE_DATA fresh = interfaceRecord();
        SetLastError(0);
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &kDriverClass, 0, &fresh));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        DWORD size = 0;
        SetLastError(0);
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &record, nullptr, 0, &size, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(LayerTest, AListIsASnapshot)
{
    HDEVINFO list = SetupDiGetClassDevsA(&kDriverClass, nullptr, nullptr, kPresentInterfaces);
    // The devices change after the list was made. The old list still has to yield sim-1 as its
    // only member, with nothing at index 1 for sim-2.
    bus.unplug("sim-1");
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "sim-2");

    SP_DEVICE_INTERFACE_DATA record = interfaceRecord();
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &kDriverClass, 0, &record));
    // Large enough for the path, so the usual size query can be skipped.
    Bytes buffer(256);
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(list, &record, detail, DWORD(buffer.size()), nullptr, nullptr));
    EXPECT_EQ(std::string(detail->DevicePath), kAlphaKs);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &kDriverClass, 1, &record));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));

    // Listed in the old snapshot, but gone: it no longer opens.
    EXPECT_EQ(openDevice(kAlphaKs), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(listPaths(kDriverClass), (std::vector<std::string>{pathOf(kBetaFragment, "sim-2", kKsClassText)}));
}

TEST_F(LayerTest, OpensOnlyPresentInterfacesAsExistingFiles)
{
    // Paths are matched exactly, including case. Even the spelling with only the vendor ID in
    // upper case, tried below as upperIds, isn't found.
    std::string upper = kAlphaKs;
    for (char &ch : upper)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    const std::string foreign = pathOf("vid_7a51&pid_2000", "sim-1", kKsClassText);
    // One character shorter than the listed path, and longer has one more. They catch a comparison
    // that stops at the end of the shorter string.
    const std::string prefix = kAlphaKs.substr(0, kAlphaKs.size() - 1);
    const std::string longer = kAlphaKs + "}";
    const std::string upperIds = pathOf("vid_7A51&pid_1001", "sim-1", kKsClassText);
    const std::string otherClass = pathOf(kAlphaFragment, "sim-1", "{50894fa4-9206-4a91-8728-cf6f268f271e}");
    // Present, but under an instance no path can name, so never listed.
    bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "Sim-2");
    const std::string unlisted = pathOf(kBetaFragment, "Sim-2", kKsClassText);
    // The table points into the strings above, which must stay alive and unchanged until the loop
    // ends. Wrong paths give ERROR_FILE_NOT_FOUND. The disposition rows use a path that would
    // open, so their ERROR_INVALID_PARAMETER comes from asking for something other than
    // OPEN_EXISTING.
    struct Case {
        const char *what;
        const char *path;
        DWORD disposition;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {"no path", nullptr, OPEN_EXISTING, 0, ERROR_INVALID_PARAMETER},
        {"empty path", "", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"upper case", upper.c_str(), OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"a prefix", prefix.c_str(), OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"a longer path", longer.c_str(), OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"IDs in upper case", upperIds.c_str(), OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"another class", otherClass.c_str(), OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"a present device never listed", unlisted.c_str(), OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"a model not served", foreign.c_str(), OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"a file", "/etc/hostname", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"create new", kAlphaKs.c_str(), 1, 0, ERROR_INVALID_PARAMETER},
        {"create always", kAlphaKs.c_str(), 2, 0, ERROR_INVALID_PARAMETER},
        {"open always", kAlphaKs.c_str(), 4, 0, ERROR_INVALID_PARAMETER},
        {"truncate", kAlphaKs.c_str(), 5, 0, ERROR_INVALID_PARAMETER},
        {"overlapped", kAlphaKs.c_str(), OPEN_EXISTING, 0x40000000, ERROR_NOT_SUPPORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(CreateFileA(c.path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              c.disposition, c.flags, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // No row may have ended in an opened device or left a link behind, including those whose path
    // was right.
    EXPECT_TRUE(recorder.opened.empty());
    EXPECT_EQ(bus.openLinks(), 0u);
}

TEST_F(LayerTest, TheDriversOpenErrorIsPassedOn)
{
    // Without a status the refusal counts as access denied. It covers one open, so the second
    // attempt succeeds, which shows that the layer doesn't remember the failure.
    bus.refuseNextOpens("sim-1", 1);
    EXPECT_EQ(openDevice(kAlphaKs), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    HANDLE h = openDevice(kAlphaKs);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(LayerTest, TheDriverIsAskedForTheAccessSharingAndFlagsOfTheOpen)
{
    struct Case {
        // Deliberately uneven combinations, including no access and no sharing. The layer has to
        // hand the three values on unchanged, without filling in defaults or rejecting zeros.
        DWORD access, share, flags;
    } cases[] = {{GENERIC_READ, FILE_SHARE_WRITE, 0x80}, {GENERIC_READ | GENERIC_WRITE, 0, 0}, {0, 7, 0x08000000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.access << " " << c.share << " " << c.flags);
        // Forgets the opens of earlier rows, so the single entry expected below belongs to this
        // one.
        recorder.clear();
        HANDLE h = CreateFileA(kAlphaKs.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, c.flags, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_EQ(recorder.opens.size(), 1u);
        EXPECT_EQ(recorder.opens[0].path, kAlphaKs);
        EXPECT_EQ(recorder.opens[0].request.desiredAccess, c.access);
        EXPECT_EQ(recorder.opens[0].request.shareMode, c.share);
        EXPECT_EQ(recorder.opens[0].request.flagsAndAttributes, c.flags);
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(LayerTest, HandlesAreDistinctAndNotReusedAfterClose)
{
    HANDLE first = openDevice(kAlphaKs);
    // The same device under its other class. Each handle gets a link of its own, hence two links
    // for one device.
    HANDLE second = openDevice(pathOf(kAlphaFragment, "sim-1", kUsbClassText));
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(recorder.openHandles(), 2u);
    EXPECT_EQ(bus.openLinks(), 2u);

    EXPECT_TRUE(CloseHandle(first));
    // Opened while second is still in use and first has just been freed. If first's value were
    // handed out again, a stale copy of it would reach the new device.
    HANDLE third = openDevice(kAlphaKs);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(third));
    EXPECT_EQ(recorder.closed, 3);
    EXPECT_EQ(bus.openLinks(), 0u);
}

TEST_F(LayerTest, CallsOnHandlesItDoesNotKnowFail)
{
    HANDLE closed = openDevice(kAlphaKs);
    ASSERT_TRUE(CloseHandle(closed));
    // A live list, passed below as a HANDLE. The lists and the file handles don't accept each
    // other's values, and the list must still be destroyable afterwards.
    HDEVINFO list = SetupDiGetClassDevsA(&kDriverClass, nullptr, nullptr, kPresentInterfaces);
    // A request the driver would answer, so the failures below can only come from the handle.
    const Bytes request = ksHeader(0, KSPROPERTY_TYPE_SETSUPPORT);

    for (HANDLE h : {closed, HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(list),
                     reinterpret_cast<HANDLE>(std::uintptr_t(0x1235))}) {
        SCOPED_TRACE(h);
        DWORD returned = 0;
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, const_cast<std::uint8_t *>(request.data()),
                                     DWORD(request.size()), nullptr, 0, &returned, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
    // Only the real close at the top reached the device; the five refused ones didn't.
    EXPECT_EQ(recorder.closed, 1);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
}

TEST_F(LayerTest, IoControlArgumentsItRefuses)
{
    HANDLE h = openDevice(kAlphaKs);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Bytes in = ksHeader(0, KSPROPERTY_TYPE_SETSUPPORT);
    std::uint8_t out[4] = {};
    DWORD returned = 0;
    // Room for an OVERLAPPED on a 64-bit platform, 32 bytes aligned to 8. The call is refused
    // because a pointer is given at all.
    alignas(8) std::uint8_t overlapped[32] = {};
    // Each row spoils one argument of a call that otherwise works. The last row passes 23 bytes,
    // one short of the 24-byte property header (16 for the GUID, 4 for the ID, 4 for the flags),
    // which the layer lets through and the driver refuses.
    struct Case {
        const char *what;
        void *in;
        DWORD inSize;
        void *out;
        DWORD outSize;
        DWORD *returned;
        void *overlapped;
        DWORD error;
    } cases[] = {
        {"overlapped", in.data(), DWORD(in.size()), nullptr, 0, &returned, overlapped, ERROR_NOT_SUPPORTED},
        {"no count", in.data(), DWORD(in.size()), nullptr, 0, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {"no input but a size", nullptr, 24, nullptr, 0, &returned, nullptr, ERROR_INVALID_PARAMETER},
        {"no output but a size", in.data(), DWORD(in.size()), nullptr, 4, &returned, nullptr,
         ERROR_INVALID_PARAMETER},
        {"the driver's own refusal", in.data(), 23, out, 4, &returned, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, c.in, c.inSize, c.out, c.outSize, c.returned,
                                     static_cast<LPOVERLAPPED>(c.overlapped)));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(recorder.calls.size(), 1u) << "only the last case reaches the driver";
    // The same request with its full size succeeds with a null output of size 0, so a missing
    // output buffer is wrong only when a size is claimed for it.
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_KS_PROPERTY, in.data(), DWORD(in.size()), nullptr, 0, &returned, nullptr));
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(LayerTest, TheLastErrorIsPerThreadAndKeptBySuccess)
{
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(listPaths(kOtherClass).empty()); // ends with ERROR_NO_MORE_ITEMS on this thread
    // Set again because the listing above replaced it; the open that follows has to leave this
    // value in place.
    SetLastError(ERROR_ACCESS_DENIED);
    HANDLE h = openDevice(kAlphaKs);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << "a success leaves the last error alone";

    // Both start with values other than those expected, so the checks hold only if the thread
    // really wrote them. The join makes sure it has done so before they are read.
    DWORD seenAtStart = 0xFFFF, seenAfter = 0;
    std::thread([&] {
        seenAtStart = GetLastError();
        CloseHandle(nullptr);
        seenAfter = GetLastError();
    }).join();
    EXPECT_EQ(seenAtStart, DWORD(ERROR_SUCCESS));
    EXPECT_EQ(seenAfter, DWORD(ERROR_INVALID_HANDLE));
    // The failed close on the other thread set an error there, and this thread still has its own.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(LayerTest, AHandleOutlivingTheStackStillCloses)
{
    HANDLE h;
    {
        // Building this stack installs its driver in place of the fixture's, which is why a path
        // that exists only on its bus opens below. It is destroyed at the end of the block while h
        // is still open.
        qelt::test::SimulatedStack other;
        other.bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "sim-9");
        h = openDevice(pathOf(kBetaFragment, "sim-9", kKsClassText));
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    // Puts the fixture's driver back, since the inner stack had taken its place.
    qelt::winapi::installDriver(&stack.recorder);
    const Bytes request = ksRequest(KSPROPERTY_TYPE_GET, 0x91, 0, 0xA6, 1, {}, 48);
    std::uint8_t value = 0;
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, const_cast<std::uint8_t *>(request.data()),
                                 DWORD(request.size()), &value, 1, &returned, nullptr));
    // The handle is still known, so the error isn't ERROR_INVALID_HANDLE. The device behind it
    // counts as disconnected, although the stack that served it no longer exists.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(CloseHandle(h));
}

// A driver whose listing fails halfway, as one that cannot read its bus.
class UnlistableDriver final : public qelt::winapi::KernelDriver {
public:
    explicit UnlistableDriver(DWORD error) : error_(error) {}
    DWORD interfaces(std::vector<qelt::winapi::DeviceInterface> &list) override
    {
        // Leaves an entry in the list although the call fails. The layer has to go by the returned
        // error and not by whether the list has content.
        list.assign(1, {kDriverClass, kAlphaKs});
        return error_;
    }
    DWORD open(std::string_view, const qelt::winapi::OpenRequest &, std::unique_ptr<qelt::winapi::KernelDevice> &) override
    {
        return ERROR_FILE_NOT_FOUND;
    }

private:
    DWORD error_;
};

TEST(LayerOverAFaultyDriver, AListingThatFailsFailsTheClassQueryWithItsError)
{
    // Compared with a starting count and not with 0, so the test doesn't depend on lists that
    // others may have left.
    const std::size_t lists = openDeviceInfoListCount();
    // Two different codes, so a layer that reported one fixed error for a failed listing would be
    // caught.
    for (DWORD error : {DWORD(ERROR_NOT_ENOUGH_MEMORY), DWORD(ERROR_GEN_FAILURE)}) {
        SCOPED_TRACE(error);
        UnlistableDriver driver(error);
        qelt::winapi::installDriver(&driver);
        SetLastError(0);
        EXPECT_EQ(SetupDiGetClassDevsA(&kDriverClass, nullptr, nullptr, kPresentInterfaces), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), error);
        EXPECT_EQ(openDeviceInfoListCount(), lists);
    }
    // The drivers lived only inside the loop, so the layer mustn't be left pointing at the last
    // one.
    qelt::winapi::installDriver(nullptr);
}

TEST(LocalMemory, FixedBlocksOnly)
{
    const std::size_t live = liveLocalAllocations();
    auto *zeroed = static_cast<std::uint8_t *>(LocalAlloc(LPTR, 100));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(Bytes(zeroed, zeroed + 100), Bytes(100, 0));
    HLOCAL fixed = LocalAlloc(LMEM_FIXED, 8);
    // Zero bytes still give a block of its own: not null, different from the others, counted, and
    // to be freed like them.
    HLOCAL empty = LocalAlloc(LPTR, 0);
    ASSERT_NE(fixed, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(empty, fixed);
    EXPECT_EQ(liveLocalAllocations(), live + 3);

    // The second value also has the zeroing bit that LPTR uses. It is refused all the same,
    // because of its moveable bit.
    for (UINT flags : {0x0002u /* moveable */, 0x0042u /* GHND */, 0x0100u /* discardable */}) {
        SetLastError(0);
        EXPECT_EQ(LocalAlloc(flags, 8), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    SetLastError(0);
    // The largest possible size. An allocator that added a header or rounded up without checking
    // would wrap round to a small number and succeed.
    EXPECT_EQ(LocalAlloc(LPTR, SIZE_T(-1)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));

    // LocalFree reports success by returning null, and freeing null counts as success.
    EXPECT_EQ(LocalFree(nullptr), nullptr);
    EXPECT_EQ(LocalFree(zeroed), nullptr);
    EXPECT_EQ(LocalFree(fixed), nullptr);
    EXPECT_EQ(LocalFree(empty), nullptr);
    EXPECT_EQ(liveLocalAllocations(), live);

    // The room of a block just freed comes back zeroed all the same.
    for (int i = 0; i < 2; ++i) {
        // The second round may get the memory that the first one filled with 0xAB, so the zeroing
        // has to happen at each allocation.
        auto *block = static_cast<std::uint8_t *>(LocalAlloc(LPTR, 48));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Bytes(block, block + 48), Bytes(48, 0));
        std::memset(block, 0xAB, 48);
        LocalFree(block);
    }

    // A block freed twice, or never allocated here, is handed back untouched.
    SetLastError(0);
    // A result other than null means failure. The old pointer is only compared here, not read
    // through.
    EXPECT_EQ(LocalFree(fixed), fixed);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    int onTheStack = 0;
    // An address that LocalAlloc didn't hand out. It has to be recognised as unknown without
    // reading anything around it.
    EXPECT_EQ(LocalFree(&onTheStack), &onTheStack);
}

TEST(LayerThreads, TablesStayConsistentUnderConcurrentCalls)
{
    // Without a driver the lists stay empty, so the threads exercise little more than the shared
    // tables of lists and blocks.
    qelt::winapi::installDriver(nullptr);
    const std::size_t blocks = liveLocalAllocations();
    const std::size_t lists = openDeviceInfoListCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // Four threads with 500 rounds each make and release 2000 blocks and 2000 lists. An
            // update lost between threads would leave the counts different from those taken at the
            // start.
            for (int i = 0; i < 500; ++i) {
                HLOCAL block = LocalAlloc(LPTR, 16);
                HDEVINFO list = SetupDiGetClassDevsA(&kDriverClass, nullptr, nullptr, kPresentInterfaces);
                SetupDiDestroyDeviceInfoList(list);
                LocalFree(block);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(liveLocalAllocations(), blocks);
    EXPECT_EQ(openDeviceInfoListCount(), lists);
}

// A device whose one call waits until the test lets it go.
class HeldDriver final : public qelt::winapi::KernelDriver {
public:
    // The device sets entered once a call has arrived and then waits for release. Both work only
    // once, as a second set_value or get_future throws, so one HeldDriver serves a single call.
    std::promise<void> entered, release;
    // A plain bool is enough for the order used below. The test reads it while the call is
    // blocked, and again after the call's result has been fetched.
    bool destroyed = false;

    DWORD interfaces(std::vector<qelt::winapi::DeviceInterface> &list) override
    {
        list.clear();
        return ERROR_SUCCESS;
    }
    DWORD open(std::string_view, const qelt::winapi::OpenRequest &,
               std::unique_ptr<qelt::winapi::KernelDevice> &device) override
    {
        // Any path opens here, even though the listing is empty.
        device = std::make_unique<Device>(*this);
        return ERROR_SUCCESS;
    }

private:
    struct Device final : qelt::winapi::KernelDevice {
        explicit Device(HeldDriver &driver) : driver_(driver) {}
        ~Device() override { driver_.destroyed = true; }
        DWORD ioControl(DWORD, const void *, DWORD, void *, DWORD, DWORD *returned) override
        {
            *returned = 0;
            driver_.entered.set_value();
            driver_.release.get_future().wait();
            return ERROR_SUCCESS;
        }
        // Refers to the driver that made the device. The destructor writes through it, so the
        // driver has to outlive the device.
        HeldDriver &driver_;
    };
};

TEST(LayerThreads, AHandleClosedDuringACallIsGoneAtOnceAndItsDeviceWithTheCall)
{
    HeldDriver driver;
    qelt::winapi::installDriver(&driver);
    HANDLE h = openDevice(kAlphaKs);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Asks for a thread of its own explicitly. A deferred call would start only at get(), and the
    // wait for entered below would never end.
    std::future<BOOL> call = std::async(std::launch::async, [h] {
        DWORD returned = 0;
        return DeviceIoControl(h, IOCTL_KS_PROPERTY, nullptr, 0, nullptr, 0, &returned, nullptr);
    });
    driver.entered.get_future().wait();

    // This close must not wait for the running call. Only this thread can release that call, and
    // it does so further down, so waiting here would block both for good.
    EXPECT_TRUE(CloseHandle(h));
    DWORD returned = 0;
    SetLastError(0);
    // Has to fail at the handle. If it got through to the device, setting entered a second time
    // would throw.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(driver.destroyed) << "the call in flight still uses it";

    driver.release.set_value();
    EXPECT_TRUE(call.get());
    // The call held the device after the close and let go of it before its result became
    // available, so the flag is already set here.
    EXPECT_TRUE(driver.destroyed);
    // Cleared while the local driver still exists, so no later call can reach it after this test
    // ends.
    qelt::winapi::installDriver(nullptr);
}
