// qelt-status.exe as a user runs it from a command prompt, under Wine, with the test driver
// playing the models: started as a child process with a console of its own (no window) and its
// standard output and error on pipes. Its JSON is read with a JSON parser; the driver's log
// tells when a watch has looked at the device again.
//
//   windows_status_tests Z:/path/to/qelt-status.exe [gtest flags]
//   windows_status_tests --press-ctrl-c PID    (the tests' own helper, see PressCtrlC)
#include "RunTests.h"
#include "SupportedModels.h"
#include "test_driver.h"
#include "usage_errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using qelt::test::LoggedRequest;

std::string program; // qelt-status.exe
std::string self;    // this program, for its helper

const char kPressCtrlC[] = "--press-ctrl-c";
const char kInstance[] = "st1";
constexpr std::uint32_t kKsProperty = 0x2F0003;
constexpr LONG kStatusAccessDenied = LONG(0xC0000022);
constexpr LONG kStatusDeviceNotConnected = LONG(0xC000009D);
constexpr LONG kStatusIoTimeout = LONG(0xC00000B5);
constexpr LONG kStatusUnsuccessful = LONG(0xC0000001);

// A reading takes a few requests and a watch looks once a second; the rest is room for a loaded
// machine.
constexpr DWORD kLineTimeoutMs = 20000;
constexpr DWORD kEndTimeoutMs = 30000;

// "\r\n", as a console program's text output ends its lines, as "\n".
std::string Unix(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

std::string CommandLine(const std::string &path, const std::vector<std::string> &args)
{
    std::string line = "\"" + path + "\"";
    for (const std::string &a : args)
        line += a.find_first_of(" \t\n") == std::string::npos && !a.empty() ? " " + a : " \"" + a + "\"";
    return line;
}

/** Where a child's standard output goes: a pipe (as it is, already full, or whose reader has
 * gone), or a handle it may not write to (the NUL device opened for reading). */
struct Output {
    enum Kind { Pipe, FullPipe, ReaderGone, ReadOnly } kind = Pipe;
};

/** A started program with its standard output and error read through pipes; killed if a test
 * leaves it running. Wine's console host may keep the pipes' write ends open after the program
 * has ended, so the pipes are read for what they hold, never until they close. */
class Child {
public:
    // What a full pipe holds before the program starts: as much as it takes, so that any write
    // waits for the reader (under Wine the waiting write's bytes are already readable).
    static constexpr DWORD kPipeSize = 4096;

    Child(const std::string &path, const std::vector<std::string> &args, DWORD flags, Output output = {})
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE outWrite = nullptr, errWrite = nullptr;
        HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr);
        if (CreatePipe(&out_, &outWrite, &inherit, kPipeSize) && CreatePipe(&err_, &errWrite, &inherit, 0)) {
            SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
            SetHandleInformation(err_, HANDLE_FLAG_INHERIT, 0);
            if (output.kind == Output::FullPipe) {
                const std::string filler(kPipeSize, '.');
                DWORD written = 0;
                if (WriteFile(outWrite, filler.data(), kPipeSize, &written, nullptr))
                    filled_ = written;
            } else if (output.kind == Output::ReaderGone) {
                CloseOutput();
            }
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = nul;
            startup.hStdOutput = output.kind == Output::ReadOnly ? nul : outWrite;
            startup.hStdError = errWrite;
            std::string line = CommandLine(path, args);
            if (!CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                                &process_))
                startError_ = GetLastError();
        } else {
            startError_ = GetLastError();
        }
        for (HANDLE h : {outWrite, errWrite, nul})
            if (h != nullptr && h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        if (process_.hThread != nullptr)
            CloseHandle(process_.hThread);
    }

    /** The reader of its standard output goes away, as a status bar that ends does. */
    void CloseOutput()
    {
        if (out_ != nullptr)
            CloseHandle(out_);
        out_ = nullptr;
    }

    /** Bytes a full pipe held before it started. */
    DWORD Filled() const { return filled_; }

    /** Whether it waits in a write: its pipe holds more than the pipe's size. */
    bool InWrite() const
    {
        DWORD available = 0;
        return out_ != nullptr && PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr) &&
               available > filled_ && filled_ > 0;
    }

    /** Whether it ended within the time, its output left unread meanwhile. */
    bool EndsWithin(DWORD ms) const
    {
        return process_.hProcess != nullptr && WaitForSingleObject(process_.hProcess, ms) == WAIT_OBJECT_0;
    }

    ~Child()
    {
        if (process_.hProcess != nullptr) {
            if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(process_.hProcess, 99);
                WaitForSingleObject(process_.hProcess, 10000);
            }
            CloseHandle(process_.hProcess);
        }
        for (HANDLE h : {out_, err_})
            if (h != nullptr)
                CloseHandle(h);
    }

    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    testing::AssertionResult Started() const
    {
        if (process_.hProcess != nullptr)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "cannot start " << program << ": error " << startError_;
    }

    DWORD Id() const { return process_.dwProcessId; }

    /** The next whole line of standard output without its line end, or false if none came
     * within the time or the program ended without one. */
    bool Line(std::string &line, DWORD withinMs = kLineTimeoutMs)
    {
        const DWORD start = GetTickCount();
        for (;;) {
            const bool ended =
                process_.hProcess == nullptr || WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
            Drain();
            const std::size_t end = out_text_.find('\n');
            if (end != std::string::npos) {
                line = out_text_.substr(0, end);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                out_text_.erase(0, end + 1);
                return true;
            }
            if (ended || GetTickCount() - start >= withinMs)
                return false;
            Sleep(10);
        }
    }

    /** Waits for the end, reading on; its exit code, or nothing if it did not end in time. */
    std::optional<DWORD> Wait(DWORD withinMs = kEndTimeoutMs)
    {
        if (process_.hProcess == nullptr)
            return std::nullopt;
        const DWORD start = GetTickCount();
        while (WaitForSingleObject(process_.hProcess, 20) == WAIT_TIMEOUT) {
            Drain();
            if (GetTickCount() - start >= withinMs)
                return std::nullopt;
        }
        // Every write it made is in the pipes by now.
        Drain();
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

    /** Standard output that no Line() took yet, and all of standard error, with "\n" line ends. */
    std::string RestOfOutput()
    {
        Drain();
        return Unix(out_text_);
    }
    std::string Errors()
    {
        Drain();
        return Unix(err_text_);
    }

private:
    void Drain()
    {
        ReadWhatIsThere(out_, out_text_);
        ReadWhatIsThere(err_, err_text_);
    }

    static void ReadWhatIsThere(HANDLE pipe, std::string &into)
    {
        char buffer[4096];
        DWORD available = 0, got = 0;
        while (pipe != nullptr && PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
               ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) && got > 0)
            into.append(buffer, got);
    }

    PROCESS_INFORMATION process_{};
    DWORD startError_ = ERROR_SUCCESS;
    DWORD filled_ = 0;
    HANDLE out_ = nullptr, err_ = nullptr;
    std::string out_text_, err_text_;
};

// With a console of its own, without a window, as a program started from a command prompt has
// one (the prompt's): a console control event can reach it there.
std::unique_ptr<Child> StartStatus(const std::vector<std::string> &args, Output output = {})
{
    return std::make_unique<Child>(program, args, CREATE_NO_WINDOW, output);
}

struct Ran {
    std::optional<DWORD> status;
    std::string out, err;
};

Ran RunStatus(const std::vector<std::string> &args, Output output = {})
{
    auto child = StartStatus(args, output);
    if (!child->Started())
        return {std::nullopt, "", "not started"};
    const std::optional<DWORD> status = child->Wait();
    return {status, child->RestOfOutput(), child->Errors()};
}

// Ctrl+C in the console of the process `pid`, as a user presses it there, from a helper process
// (this program) so that this process's own console, or its having none, is left alone. Wine 8
// delivers only Ctrl+C: GenerateConsoleCtrlEvent refuses Ctrl+Break, and a process started in a
// process group of its own ignores Ctrl+C, as on Windows. So the helper joins the console that the
// program has to itself, sends Ctrl+C to every process there, the program and the helper, and
// ends once the event has reached the helper too.
testing::AssertionResult PressCtrlC(DWORD pid)
{
    Child helper(self, {kPressCtrlC, std::to_string(pid)}, DETACHED_PROCESS);
    if (!helper.Started())
        return testing::AssertionFailure() << "cannot start the helper " << self;
    const std::optional<DWORD> code = helper.Wait();
    if (code == DWORD(0))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "Ctrl+C was not delivered: " << helper.RestOfOutput()
                                       << (code ? "" : "(the helper did not end)");
}

HANDLE ctrlCReachedHelper;

BOOL WINAPI HelperHandler(DWORD event)
{
    if (event == CTRL_C_EVENT)
        SetEvent(ctrlCReachedHelper);
    return TRUE;
}

int HelperPressCtrlC(DWORD pid)
{
    ctrlCReachedHelper = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    FreeConsole();
    if (!AttachConsole(pid)) {
        std::printf("AttachConsole(%lu) failed with error %lu\n", pid, GetLastError());
        return 1;
    }
    SetConsoleCtrlHandler(HelperHandler, TRUE);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::printf("GenerateConsoleCtrlEvent failed with error %lu\n", GetLastError());
        return 1;
    }
    if (WaitForSingleObject(ctrlCReachedHelper, kEndTimeoutMs) != WAIT_OBJECT_0) {
        std::printf("the event never reached the console's processes\n");
        return 1;
    }
    // Still on the console: one detached now could take a late event for a crash.
    return 0;
}

// The documented members of the JSON form, in their order, each of its type.
void ExpectSchema(const Json &o)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : o.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "device", "state", "format", "rate_hz", "dsd_multiple", "bits",
                                              "texts", "registers", "error", "host", "path"}));
    EXPECT_EQ(o.value("schema", Json()), 1);
    const Json device = o.value("device", Json());
    if (!device.is_null()) {
        ASSERT_TRUE(device.is_object()) << device;
        std::vector<std::string> deviceKeys;
        for (const auto &[key, value] : device.items()) {
            deviceKeys.push_back(key);
            EXPECT_TRUE(value.is_string()) << key;
        }
        EXPECT_EQ(deviceKeys, (std::vector<std::string>{"name", "vendor_id", "product_id"}));
        for (const char *id : {"vendor_id", "product_id"}) {
            const std::string text = device.value(id, "");
            EXPECT_EQ(text.size(), 4u) << id;
            EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << id << " " << text;
        }
    }
    for (const char *key : {"state", "format"})
        EXPECT_TRUE(o.value(key, Json()).is_null() || o[key].is_string()) << key;
    for (const char *key : {"rate_hz", "dsd_multiple", "bits"})
        EXPECT_TRUE(o.value(key, Json()).is_null() || o[key].is_number_unsigned()) << key;
    const Json texts = o.value("texts", Json());
    ASSERT_TRUE(texts.is_object()) << texts;
    std::vector<std::string> textKeys;
    for (const auto &[key, value] : texts.items()) {
        textKeys.push_back(key);
        EXPECT_TRUE(value.is_string() || (key != "presence" && value.is_null())) << key;
    }
    EXPECT_EQ(textKeys, (std::vector<std::string>{"presence", "play_state", "format", "rate", "bit_depth"}));
    const Json registers = o.value("registers", Json());
    if (!registers.is_null()) {
        ASSERT_TRUE(registers.is_object()) << registers;
        std::vector<std::string> registerKeys;
        for (const auto &[key, value] : registers.items()) {
            registerKeys.push_back(key);
            EXPECT_TRUE(value.is_number_unsigned() && value.get<unsigned>() <= 255) << key;
        }
        EXPECT_EQ(registerKeys, (std::vector<std::string>{"a4", "a5", "a6", "a7"}));
    }
    const Json error = o.value("error", Json());
    if (!error.is_null()) {
        EXPECT_TRUE(error.value("code", Json()).is_number_unsigned()) << error;
        EXPECT_TRUE(error.value("message", Json()).is_string()) << error;
    }
}

// One line of the JSON form, parsed and checked against the schema; null if it is no object.
Json Parsed(const std::string &line)
{
    Json o = Json::parse(line, nullptr, false);
    EXPECT_TRUE(o.is_object()) << "not a JSON object: " << line;
    if (!o.is_object())
        return Json();
    ExpectSchema(o);
    return o;
}

std::size_t LinesIn(const std::string &text)
{
    return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

Json BetaDevice()
{
    return {{"name", "Beta"}, {"vendor_id", "7a51"}, {"product_id", "1002"}};
}

Json Registers(std::uint8_t a4, std::uint8_t a5, std::uint8_t a6, std::uint8_t a7)
{
    return {{"a4", a4}, {"a5", a5}, {"a6", a6}, {"a7", a7}};
}

std::uint32_t Le32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return b.size() < at + 4 ? 0xFFFFFFFFu : b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// Every look at a found device begins with the reset write (register 0 set to 0), whether or not
// the device answers it.
bool BeginsALook(const LoggedRequest &r)
{
    return r.major == QELT_LOG_IOCTL && r.code == kKsProperty && r.input.size() >= 41 && Le32(r.input, 16) == 7 &&
           Le32(r.input, 20) == 2 && r.input[25] == 0x90 && r.input[28] == 0 && r.input[29] == 0;
}

class StatusProgram : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(driver.available()) << "no test driver: opening its control device gave error "
                                        << driver.openError();
        ASSERT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
    }

    void TearDown() override { EXPECT_EQ(driver.reset(), DWORD(ERROR_SUCCESS)); }

    DWORD PlugBeta(std::uint8_t a4, std::uint8_t a5, std::uint8_t a6, std::uint8_t a7)
    {
        DWORD error = driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, kInstance);
        for (auto [reg, value] : {std::pair<std::uint16_t, std::uint8_t>{0xA4, a4}, {0xA5, a5}, {0xA6, a6}, {0xA7, a7}})
            if (error == ERROR_SUCCESS)
                error = driver.setRegister(kInstance, reg, value);
        return error;
    }

    // Waits until the device has been looked at `looks` more times since the call, and once more
    // to its end: every line of the first `looks` has been written by then (a look prints before
    // the next one begins), and the next look is a whole interval away.
    testing::AssertionResult LookedAgain(std::size_t looks)
    {
        if (driver.clearLog() != ERROR_SUCCESS)
            return testing::AssertionFailure() << "cannot clear the driver's log";
        std::size_t begun = 0;
        bool ended = false;
        driver.logOnce(
            [&](const std::vector<LoggedRequest> &log) {
                begun = 0;
                ended = false;
                for (const LoggedRequest &r : log) {
                    if (BeginsALook(r)) {
                        ++begun;
                        ended = false;
                    } else if (r.major == QELT_LOG_CLOSE && begun > 0) {
                        ended = true;
                    }
                }
                return begun > looks && ended;
            },
            std::chrono::milliseconds(kLineTimeoutMs + 1000 * looks));
        if (begun > looks && ended)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the device was looked at " << begun << " times, not " << looks + 1;
    }

    qelt::test::TestDriver driver;
};

TEST_F(StatusProgram, WithoutASupportedDeviceSaysSoAndEndsWithStatus1)
{
    ASSERT_EQ(driver.plug(0x1234, 0x5678, "st9"), DWORD(ERROR_SUCCESS)); // another maker's device is not one

    const Ran text = RunStatus({});
    EXPECT_EQ(text.status, DWORD(1));
    EXPECT_EQ(text.out, "No supported device\n");
    EXPECT_EQ(text.err, "");

    const Ran json = RunStatus({"--json"});
    EXPECT_EQ(json.status, DWORD(1));
    EXPECT_EQ(json.err, "");
    ASSERT_EQ(LinesIn(json.out), 1u) << json.out;
    const Json o = Parsed(json.out);
    EXPECT_EQ(o.value("device", Json(0)), Json(nullptr));
    for (const char *key : {"state", "format", "rate_hz", "dsd_multiple", "bits", "registers", "error"})
        EXPECT_EQ(o.value(key, Json(0)), Json(nullptr)) << key;
    EXPECT_EQ(o.value("texts", Json()),
              Json({{"presence", "No USB Audio device"},
                    {"play_state", nullptr},
                    {"format", nullptr},
                    {"rate", nullptr},
                    {"bit_depth", nullptr}}));
    EXPECT_TRUE(driver.log().empty()) << "the other device was asked something";
}

struct Reading {
    const char *name;
    std::uint8_t a4, a5, a6, a7;
    const char *text; // the default line
    const char *state, *format;
    unsigned rateHz, dsdMultiple, bits; // 0 for null
    const char *playState, *formatText, *rateText, *bitDepthText; // the window's texts; null for null
    const char *waybarClass, *waybarAlt;
    const char *bar; // the status bar's text
};

void PrintTo(const Reading &r, std::ostream *os)
{
    *os << r.name;
}

Json TextOrNull(const char *text)
{
    return text != nullptr ? Json(text) : Json(nullptr);
}

Json NumberOrNull(unsigned value)
{
    return value != 0 ? Json(value) : Json(nullptr);
}

class EveryReading : public StatusProgram, public testing::WithParamInterface<Reading> {};

TEST_P(EveryReading, IsPrintedInEachFormAndEndsWithStatus0)
{
    const Reading &r = GetParam();
    ASSERT_EQ(PlugBeta(r.a4, r.a5, r.a6, r.a7), DWORD(ERROR_SUCCESS));

    const Ran text = RunStatus({});
    EXPECT_EQ(text.status, DWORD(0)) << text.err;
    EXPECT_EQ(text.out, std::string(r.text) + "\n");
    EXPECT_EQ(text.err, "");

    const Ran json = RunStatus({"--json"});
    EXPECT_EQ(json.status, DWORD(0)) << json.err;
    EXPECT_EQ(json.err, "");
    ASSERT_EQ(LinesIn(json.out), 1u) << json.out;
    const Json o = Parsed(json.out);
    EXPECT_EQ(o.value("device", Json()), BetaDevice());
    EXPECT_EQ(o.value("state", Json()), Json(r.state));
    EXPECT_EQ(o.value("format", Json(0)), TextOrNull(r.format));
    EXPECT_EQ(o.value("rate_hz", Json(0)), NumberOrNull(r.rateHz));
    EXPECT_EQ(o.value("dsd_multiple", Json(0)), NumberOrNull(r.dsdMultiple));
    EXPECT_EQ(o.value("bits", Json(0)), NumberOrNull(r.bits));
    EXPECT_EQ(o.value("texts", Json()), Json({{"presence", "Beta Audio device is available"},
                                              {"play_state", TextOrNull(r.playState)},
                                              {"format", TextOrNull(r.formatText)},
                                              {"rate", TextOrNull(r.rateText)},
                                              {"bit_depth", TextOrNull(r.bitDepthText)}}));
    EXPECT_EQ(o.value("registers", Json()), Registers(r.a4, r.a5, r.a6, r.a7));
    EXPECT_EQ(o.value("error", Json(0)), Json(nullptr));
    // Wine's audio endpoints have no USB device behind them: none is the Beta, whose path is not
    // known (and not shown in the text or on a bar).
    const Json host = o.value("host", Json());
    EXPECT_EQ(host.value("matched", Json()), false) << host;
    EXPECT_EQ(o.value("path", Json()).value("verdict", Json()), "unknown") << o.value("path", Json());

    const Ran waybar = RunStatus({"--format", "waybar"});
    EXPECT_EQ(waybar.status, DWORD(0)) << waybar.err;
    ASSERT_EQ(LinesIn(waybar.out), 1u) << waybar.out;
    const Json w = Json::parse(waybar.out, nullptr, false);
    ASSERT_TRUE(w.is_object()) << waybar.out;
    EXPECT_EQ(w.value("text", Json()), Json(r.bar));
    EXPECT_EQ(w.value("class", Json()), r.waybarClass);
    EXPECT_EQ(w.value("alt", Json()), r.waybarAlt);
    // The window's reading, as the text line says the status.
    EXPECT_EQ(w.value("tooltip", Json()), "Beta Audio device is available. " + std::string(r.text).substr(6));
}

INSTANTIATE_TEST_SUITE_P(
    Beta, EveryReading,
    testing::Values(
        Reading{"Pcm176k32", 0x04, 0x00, 0x01, 0x02, "Beta: Playing, PCM, 176.4 kHz, 32 bits", "playing", "pcm",
                176400, 0, 32, "Playing", "PCM", "176.4KHz", "32 bits", "playing", "pcm", "176.4 kHz 32 bit"},
        Reading{"Pcm48k24", 0x01, 0x7F, 0x01, 0x01, "Beta: Playing, PCM, 48 kHz, 24 bits", "playing", "pcm", 48000, 0,
                24, "Playing", "PCM", "48KHz   ", "24 bits", "playing", "pcm", "48 kHz 24 bit"},
        Reading{"Dop128", 0x01, 0x00, 0x03, 0x00, "Beta: Playing, DSD (DoP), DSD128", "playing", "dop", 0, 128, 0,
                "Playing", "DSD", "DoP 128 ", "", "playing", "dop", "DSD128 DoP"},
        Reading{"NativeDsd128", 0x09, 0x00, 0x03, 0x00, "Beta: Playing, DSD (native), DSD128", "playing", "dsd", 0,
                128, 0, "Playing", "DSD", "DSD 128 ", "", "playing", "dsd", "DSD128"},
        Reading{"Muted", 0x04, 0x00, 0x05, 0x02, "Beta: Mute", "muted", nullptr, 0, 0, 0, "Mute", nullptr, nullptr,
                nullptr, "muted", "muted", "Mute"},
        Reading{"Idle", 0x04, 0x00, 0x00, 0x02, "Beta: Idle", "idle", nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                nullptr, "idle", "idle", "Idle"}),
    [](const testing::TestParamInfo<Reading> &info) { return info.param.name; });

TEST_F(StatusProgram, FindsEachModelAndOfTwoTheOneTheWindowWould)
{
    // Rows are tried from the second: Beta, Gamma, then Alpha.
    const struct {
        std::vector<std::uint16_t> plugged;
        const char *shown;
        const char *productId;
    } cases[] = {
        {{QELT_PRODUCT_ID_ALPHA}, "Alpha", "1001"},
        {{QELT_PRODUCT_ID_GAMMA}, "Gamma", "1003"},
        {{QELT_PRODUCT_ID_ALPHA, QELT_PRODUCT_ID_GAMMA}, "Gamma", "1003"},
        {{QELT_PRODUCT_ID_GAMMA, QELT_PRODUCT_ID_BETA}, "Beta", "1002"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_EQ(driver.reset(), DWORD(ERROR_SUCCESS));
        int n = 0;
        for (std::uint16_t productId : c.plugged)
            ASSERT_EQ(driver.plug(QELT_VENDOR_ID, productId, "st" + std::to_string(++n)), DWORD(ERROR_SUCCESS));
        const Ran json = RunStatus({"--json"});
        EXPECT_EQ(json.status, DWORD(0)) << json.err;
        const Json o = Parsed(json.out);
        EXPECT_EQ(o.value("device", Json()),
                  Json({{"name", c.shown}, {"vendor_id", "7a51"}, {"product_id", c.productId}}));
        EXPECT_EQ(o.value("state", Json()), "idle");
    }
}

TEST_F(StatusProgram, ADeviceThatCannotBeReadEndsWithStatus3AndOneLineSayingWhy)
{
    // Every request fails from the probe on: the reads fail however many requests come first.
    const struct {
        const char *what;
        LONG status;
        DWORD error;
        const char *reason;
    } cases[] = {
        {"timeout", kStatusIoTimeout, ERROR_SEM_TIMEOUT, "the device does not answer"},
        {"gone", kStatusDeviceNotConnected, ERROR_DEVICE_NOT_CONNECTED, "the device is gone"},
        {"refused", kStatusAccessDenied, ERROR_ACCESS_DENIED, "permission denied"},
        {"stalled", kStatusUnsuccessful, ERROR_GEN_FAILURE, "the device or its driver refused a request"},
    };
    ASSERT_EQ(PlugBeta(0x04, 0x00, 0x01, 0x02), DWORD(ERROR_SUCCESS));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(driver.failNext(kKsProperty, c.status, kInstance, QELT_FAIL_EVERY), DWORD(ERROR_SUCCESS));
        const std::string explanation = std::string("qelt-status: Beta: cannot read the device: ") + c.reason +
                                        " (error " + std::to_string(c.error) + ")\n";

        const Ran text = RunStatus({});
        EXPECT_EQ(text.status, DWORD(3));
        EXPECT_EQ(text.out, std::string("Beta: cannot be read (") + c.reason + ")\n");
        EXPECT_EQ(text.err, explanation);

        const Ran json = RunStatus({"--json"});
        EXPECT_EQ(json.status, DWORD(3));
        EXPECT_EQ(json.err, explanation);
        const Json o = Parsed(json.out);
        EXPECT_EQ(o.value("device", Json()), BetaDevice());
        for (const char *key : {"state", "format", "rate_hz", "dsd_multiple", "bits", "registers"})
            EXPECT_EQ(o.value(key, Json(0)), Json(nullptr)) << key;
        EXPECT_EQ(o.value("error", Json()), Json({{"code", c.error}, {"message", c.reason}}));
        EXPECT_EQ(o.value("texts", Json::object()).value("presence", Json()), "Beta Audio device is available");
    }
}

TEST_F(StatusProgram, UsageErrorsNameWhatIsWrongAndEndWithStatus2)
{
    for (const UsageError &c : usageErrors()) {
        SCOPED_TRACE(c.error);
        const Ran run = RunStatus(c.args);
        EXPECT_EQ(run.status, DWORD(2));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.error + "\n" + kStatusUsage + "\n");
    }
    const Ran help = RunStatus({"--help"});
    EXPECT_EQ(help.status, DWORD(0));
    EXPECT_EQ(help.out.rfind(std::string(kStatusUsage) + "\n", 0), 0u) << help.out;
    const Ran version = RunStatus({"--version"});
    EXPECT_EQ(version.status, DWORD(0));
    EXPECT_EQ(version.out, "qelt-status 1.2\n");
    EXPECT_TRUE(driver.log().empty());
}

TEST_F(StatusProgram, AWatchPrintsOncePerChangeAcrossAPlugAndAnUnplugAndEndsOnCtrlC)
{
    auto watch = StartStatus({"--watch", "--json"});
    ASSERT_TRUE(watch->Started());
    std::string line;
    ASSERT_TRUE(watch->Line(line)) << watch->Errors();
    EXPECT_EQ(Parsed(line).value("device", Json(0)), Json(nullptr));

    // A Beta comes, playing nothing yet: every register 0.
    ASSERT_EQ(driver.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, kInstance), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(watch->Line(line)) << "no line for the plugged Beta";
    Json o = Parsed(line);
    EXPECT_EQ(o.value("device", Json()), BetaDevice());
    EXPECT_EQ(o.value("state", Json()), "idle");
    EXPECT_EQ(o.value("registers", Json()), Registers(0, 0, 0, 0));
    ASSERT_TRUE(LookedAgain(2));
    EXPECT_EQ(watch->RestOfOutput(), "") << "a line for an unchanged reading";

    // A stream starts: one register changes, one line.
    ASSERT_EQ(driver.setRegister(kInstance, 0xA6, 0x01), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(watch->Line(line)) << "no line for the changed register";
    const Json playing = Parsed(line);
    EXPECT_EQ(playing.value("state", Json()), "playing");
    EXPECT_EQ(playing.value("rate_hz", Json()), 44100);
    EXPECT_EQ(playing.value("bits", Json()), 16);
    EXPECT_EQ(playing.value("registers", Json()), Registers(0, 0, 1, 0));
    ASSERT_TRUE(LookedAgain(2));
    EXPECT_EQ(watch->RestOfOutput(), "") << "a line for an unchanged reading";

    // It stops answering for a while: one line, and one explanation, however many looks fail.
    ASSERT_EQ(driver.failNext(kKsProperty, kStatusIoTimeout, kInstance, QELT_FAIL_EVERY), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(watch->Line(line)) << "no line for the device that does not answer";
    o = Parsed(line);
    EXPECT_EQ(o.value("device", Json()), BetaDevice());
    EXPECT_EQ(o.value("state", Json(0)), Json(nullptr));
    EXPECT_EQ(o.value("error", Json()), Json({{"code", ERROR_SEM_TIMEOUT}, {"message", "the device does not answer"}}));
    ASSERT_TRUE(LookedAgain(2));
    EXPECT_EQ(watch->RestOfOutput(), "") << "a line for an unchanged reading";
    ASSERT_EQ(driver.failNext(kKsProperty, 0, kInstance), DWORD(ERROR_SUCCESS)); // answers again
    ASSERT_TRUE(watch->Line(line)) << "no line for the device answering again";
    EXPECT_EQ(Parsed(line), playing);
    ASSERT_TRUE(LookedAgain(2));
    EXPECT_EQ(watch->RestOfOutput(), "") << "a line for an unchanged reading";

    // Just after a look, so that none sees the Beta half gone.
    ASSERT_EQ(driver.unplug(kInstance), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(watch->Line(line)) << "no line for the unplugged Beta";
    o = Parsed(line);
    EXPECT_EQ(o.value("device", Json(0)), Json(nullptr));
    EXPECT_EQ(o.value("texts", Json::object()).value("presence", Json()), "No USB Audio device");

    // Wine's default handler, too, ends a process with status 0 (Windows' with STATUS_CONTROL_C_EXIT):
    // under Wine the status shows a clean end, not whose handler it was; a Ctrl+C while a line is
    // written (below) shows that.
    ASSERT_TRUE(PressCtrlC(watch->Id()));
    EXPECT_EQ(watch->Wait(), std::optional<DWORD>(0));
    EXPECT_EQ(watch->RestOfOutput(), "") << "a line for an unchanged reading";
    EXPECT_EQ(watch->Errors(), "qelt-status: Beta: cannot read the device: the device does not answer (error 121)\n");
}

// An output that cannot be written ends the program with status 4: with one line saying so, or,
// when the reader of its pipe went away (the normal end of a pipeline), without a word.
TEST_F(StatusProgram, AnOutputThatCannotBeWrittenEndsWithStatus4)
{
    ASSERT_EQ(PlugBeta(0x04, 0x00, 0x01, 0x02), DWORD(ERROR_SUCCESS));
    const struct {
        Output::Kind output;
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {Output::ReadOnly, {}, "qelt-status: cannot write to standard output: Bad file descriptor\n"},
        {Output::ReadOnly, {"--watch"}, "qelt-status: cannot write to standard output: Bad file descriptor\n"},
        {Output::ReadOnly, {"--help"}, "qelt-status: cannot write to standard output: Bad file descriptor\n"},
        {Output::ReaderGone, {}, ""},
        {Output::ReaderGone, {"--watch", "--json"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.output == Output::ReadOnly ? "read-only output" : "reader gone") << " "
                                        << (c.args.empty() ? "" : c.args[0]));
        const Ran run = RunStatus(c.args, {c.output});
        EXPECT_EQ(run.status, std::optional<DWORD>(4));
        EXPECT_EQ(run.err, c.error);
    }
}

// A watch whose reader goes away (a status bar restarted) ends with status 4 before it looks at the
// device again, though nothing it prints changes.
TEST_F(StatusProgram, AWatchEndsWhenItsReaderGoesAwayWithoutWaitingForAChange)
{
    ASSERT_EQ(PlugBeta(0x04, 0x00, 0x01, 0x02), DWORD(ERROR_SUCCESS));
    auto watch = StartStatus({"--watch", "--format", "waybar"});
    ASSERT_TRUE(watch->Started());
    std::string line;
    ASSERT_TRUE(watch->Line(line)) << watch->Errors();
    ASSERT_TRUE(LookedAgain(0));
    watch->CloseOutput();
    EXPECT_EQ(watch->Wait(), std::optional<DWORD>(4));
    EXPECT_EQ(watch->Errors(), "");
    const std::vector<LoggedRequest> log = driver.log();
    EXPECT_LE(std::count_if(log.begin(), log.end(), BeginsALook), 1) << "it went on looking at the device";
}

// Ctrl+C while a line is written (to a reader that reads nothing for now) lets the line finish and
// then ends the watch with status 0; a second one ends it at once, also with 0. The system's own
// handler would end it at once at the first.
TEST_F(StatusProgram, ACtrlCWhileALineIsWrittenLetsItFinishASecondEndsTheWatchAtOnce)
{
    ASSERT_EQ(PlugBeta(0x04, 0x00, 0x01, 0x02), DWORD(ERROR_SUCCESS));
    for (int presses : {1, 2}) {
        SCOPED_TRACE(testing::Message() << presses << " Ctrl+C");
        auto watch = StartStatus({"--watch"}, {Output::FullPipe});
        ASSERT_TRUE(watch->Started());
        ASSERT_EQ(watch->Filled(), Child::kPipeSize);
        const DWORD start = GetTickCount();
        while (!watch->InWrite() && GetTickCount() - start < kLineTimeoutMs)
            Sleep(20);
        ASSERT_TRUE(watch->InWrite()) << watch->Errors();
        for (int i = 0; i < presses; ++i)
            ASSERT_TRUE(PressCtrlC(watch->Id()));
        if (presses == 1) {
            EXPECT_FALSE(watch->EndsWithin(1000)) << "it ended before its line was read";
        } else {
            EXPECT_TRUE(watch->EndsWithin(kEndTimeoutMs)) << "the second Ctrl+C did not end it";
        }
        EXPECT_EQ(watch->Wait(), std::optional<DWORD>(0));
        const std::string out = watch->RestOfOutput();
        ASSERT_TRUE(out.size() >= watch->Filled() && out.compare(0, watch->Filled(), std::string(watch->Filled(), '.')) == 0)
            << "what the pipe held is not there";
        if (presses == 1) {
            EXPECT_EQ(out.substr(watch->Filled()), "Beta: Playing, PCM, 176.4 kHz, 32 bits\n");
        }
        EXPECT_EQ(watch->Errors(), "");
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], kPressCtrlC) == 0)
        return HelperPressCtrlC(DWORD(std::strtoul(argv[2], nullptr, 10)));
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s QELT-STATUS.exe [gtest flags]\n", argv[0]);
        return 2;
    }
    program = argv[1];
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        std::fprintf(stderr, "cannot tell where this program is: error %lu\n", GetLastError());
        return 1;
    }
    self = path;
    return qelt::test::RunTests();
}
