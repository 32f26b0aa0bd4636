// The test driver itself, through raw I/O controls under Wine: what it refuses, what its firmware
// answers, and the orders of its control device. The device object's tests rely on all three.
#include "SupportedModels.h"
#include "answers.h"
#include "refusals.h"
#include "test_driver.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using qelt::test::interfacePath;
using qelt::test::LoggedRequest;

namespace {

class TestDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(driver.available()) << "no test driver: opening its control device gave error "
                                        << driver.openError();
        ASSERT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
        ASSERT_EQ(driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "d1"), DWORD(ERROR_SUCCESS));
        device = CreateFileA(PathOf("d1").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    }

    void TearDown() override
    {
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        EXPECT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
    }

    static std::string PathOf(const std::string &instance)
    {
        return interfacePath(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, instance, kKsClassText);
    }

    // One I/O control handed exactly inSize bytes of in; the error it ended with.
    DWORD Call(DWORD code, const Bytes &in, std::size_t inSize, Bytes &out, DWORD *returned = nullptr)
    {
        Bytes input(in.begin(), in.begin() + std::min(in.size(), inSize));
        input.resize(inSize, 0);
        DWORD count = 0;
        const BOOL ok = DeviceIoControl(device, code, input.empty() ? nullptr : input.data(), DWORD(inSize),
                                        out.empty() ? nullptr : out.data(), DWORD(out.size()), &count, nullptr);
        if (returned != nullptr)
            *returned = ok ? count : 0;
        return ok ? DWORD(ERROR_SUCCESS) : GetLastError();
    }

    // The I/O controls in the driver's log, in the order they reached the child.
    std::vector<LoggedRequest> Ioctls()
    {
        std::vector<LoggedRequest> calls = driver.log();
        std::erase_if(calls, [](const LoggedRequest &r) { return r.major != QELT_LOG_IOCTL; });
        return calls;
    }

    qelt::test::TestDriver driver;
    HANDLE device = INVALID_HANDLE_VALUE;
};

} // namespace

TEST_F(TestDriverTest, RefusesMalformedRequestsWithoutTouchingTheDevice)
{
    const std::vector<Refusal> cases = refusals();
    ASSERT_EQ(driver.setRegister("d1", 0xA4, 0x3D), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(driver.clearLog(), DWORD(ERROR_SUCCESS));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes input(c.in.begin(), c.in.begin() + std::min(c.in.size(), c.inSize));
        input.resize(c.inSize, 0);
        // Bytes beyond the output the driver is told of, to show a write past its end.
        Bytes out(c.outSize + 16, 0xEE);
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(device, c.code, input.empty() ? nullptr : input.data(), DWORD(c.inSize),
                                        c.outSize ? out.data() : nullptr, c.outSize, &returned, nullptr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(ok ? DWORD(ERROR_SUCCESS) : GetLastError(), c.error);
        EXPECT_EQ(out, Bytes(c.outSize + 16, 0xEE));
    }
    // Each reached the child and came back with nothing. A failed call leaves its byte count as it
    // was, so the count the driver reported is read from its log.
    const std::vector<LoggedRequest> calls = Ioctls();
    ASSERT_EQ(calls.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(calls[i].code, cases[i].code);
        EXPECT_EQ(calls[i].inputLength, cases[i].inSize);
        EXPECT_EQ(calls[i].outputLength, cases[i].outSize);
        EXPECT_LT(calls[i].status, 0);
        EXPECT_EQ(calls[i].returned, 0u);
    }
    std::uint8_t value = 0;
    ASSERT_EQ(driver.readRegister("d1", 0xA4, value), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(value, 0x3D);
}

TEST_F(TestDriverTest, TheFirmwareAnswersRegistersAndTheDescriptorAndStallsTheRest)
{
    ASSERT_EQ(driver.setRegister("d1", kAnsweredRegister, kAnsweredValue), DWORD(ERROR_SUCCESS));
    const std::vector<Answer> cases = answers();
    ASSERT_EQ(driver.clearLog(), DWORD(ERROR_SUCCESS));
    for (const Answer &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out = c.out;
        DWORD returned = 0;
        EXPECT_EQ(Call(c.code, c.in, c.in.size(), out, &returned), c.error);
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(out, c.outAfter);
    }
    // Each reached the child once; what it sent to the device the driver logs as the data stage.
    const std::vector<LoggedRequest> calls = Ioctls();
    ASSERT_EQ(calls.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(calls[i].code, cases[i].code);
        EXPECT_EQ(calls[i].status < 0, cases[i].error != ERROR_SUCCESS);
        if (cases[i].code == kIoctlToDevice) {
            EXPECT_EQ(calls[i].data, cases[i].dataOut);
        }
    }
    for (const StoredRegister &r : storedAfterAnswers()) {
        std::uint8_t value = 0xFF;
        ASSERT_EQ(driver.readRegister("d1", r.reg, value), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(value, r.value) << r.reg;
    }
}

TEST_F(TestDriverTest, ControlOrdersRefuseWhatTheyCannotCarryOut)
{
    struct Case {
        const char *what;
        std::function<DWORD()> order;
        DWORD error;
    } cases[] = {
        {"plugging a plugged instance", [&] { return driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "d1"); },
         ERROR_ALREADY_EXISTS},
        {"an upper-case instance", [&] { return driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "D2"); },
         ERROR_INVALID_PARAMETER},
        {"an instance with '#'", [&] { return driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "d#2"); },
         ERROR_INVALID_PARAMETER},
        {"an empty instance", [&] { return driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, ""); },
         ERROR_INVALID_PARAMETER},
        {"an instance of 16 characters",
         [&] { return driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, std::string(16, 'a')); },
         ERROR_INVALID_PARAMETER},
        {"unplugging what is not plugged", [&] { return driver.unplug("d2"); }, ERROR_NOT_FOUND},
        {"a register of what is not plugged", [&] { return driver.setRegister("d2", 0, 1); }, ERROR_NOT_FOUND},
        {"a failure for an instance of 16 characters",
         [&] { return driver.failNext(kIoctlToHost, LONG(0xC0000001), std::string(16, 'a')); },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.order(), c.error) << c.what;
    EXPECT_EQ(driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, std::string(15, 'a')), DWORD(ERROR_SUCCESS));
}

TEST_F(TestDriverTest, TheLogKeepsTheLatestRequestsAndCountsAll)
{
    ASSERT_EQ(driver.clearLog(), DWORD(ERROR_SUCCESS));
    const std::size_t sent = QELT_LOG_CAPACITY + 3;
    for (std::size_t i = 0; i < sent; ++i) {
        Bytes out = {0};
        ASSERT_EQ(Call(kIoctlToHost, passThrough(0xC3, 0x91, 0, std::uint16_t(i), 0), 24, out),
                  DWORD(ERROR_SUCCESS));
    }
    std::uint32_t total = 0;
    const auto log = driver.log(&total);
    EXPECT_EQ(total, sent);
    ASSERT_EQ(log.size(), std::size_t(QELT_LOG_CAPACITY));
    // The three oldest are gone: the kept ones start at the fourth.
    EXPECT_EQ(log.front().input[8], 3);
    EXPECT_EQ(log.back().input[8], std::uint8_t(sent - 1));
    EXPECT_TRUE(std::is_sorted(log.begin(), log.end(),
                               [](const LoggedRequest &a, const LoggedRequest &b) { return a.timeUs < b.timeUs; }));
}

TEST_F(TestDriverTest, AnArmedFailureFailsAsManyRequestsAsItsCountOrEveryOneUntilDisarmed)
{
    constexpr LONG kTimeout = LONG(0xC00000B5); // STATUS_IO_TIMEOUT
    const Bytes read = passThrough(0xC3, 0x91, 0, 0xA4, 0);
    // The errors of the next n reads of register 0xA4.
    auto reads = [&](int n) {
        std::vector<DWORD> errors;
        for (int i = 0; i < n; ++i) {
            Bytes out = {0};
            errors.push_back(Call(kIoctlToHost, read, read.size(), out));
        }
        return errors;
    };
    const DWORD ok = ERROR_SUCCESS, timeout = ERROR_SEM_TIMEOUT;

    ASSERT_EQ(driver.failNext(kIoctlToHost, kTimeout, "d1", 2), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(reads(3), (std::vector<DWORD>{timeout, timeout, ok}));

    ASSERT_EQ(driver.failNext(kIoctlToHost, kTimeout, "d1", QELT_FAIL_EVERY), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(reads(20), std::vector<DWORD>(20, timeout));
    ASSERT_EQ(driver.failNext(kIoctlToHost, 0, "d1"), DWORD(ERROR_SUCCESS)); // disarms
    EXPECT_EQ(reads(1), std::vector<DWORD>{ok});

    EXPECT_EQ(driver.failNext(kIoctlToHost, kTimeout, "d1", 0), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(reads(1), std::vector<DWORD>{ok});
}
