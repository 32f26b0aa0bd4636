/*
 * Runs a private D-Bus session bus, a PipeWire daemon and WirePlumber as child processes, and
 * steers clients to them by rewriting this process's environment. The constructor saves and clears
 * the variables, makes a temporary folder, then starts the bus first, so that the daemon and the
 * session manager inherit its address. Tools such as pw-cli go through the same spawn step and
 * write their output into that folder. A pid member is positive while its child is to be ended and
 * -1 afterwards, so ending twice does nothing. Destruction goes backwards and restores the
 * environment last.
 */
#include "pipewire_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

extern char **environ;

namespace qelt::test {

namespace {

namespace fs = std::filesystem;

// Every variable the constructor sets must be listed here, or it would outlive the daemon and
// point into a deleted folder. The two PIPEWIRE_ names are only cleared, since a value left in
// them could send clients to another daemon.
const char *const kEnvironment[] = {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME",
                                    "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"};

// The graph may run at the rate a stream brings, as on a system set up for bit-perfect playback.
const char kRates[] = "context.properties = {\n"
                      "    default.clock.allowed-rates = [ 44100 48000 88200 96000 176400 192000 ]\n"
                      "}\n";

// The condition is tested before the clock, so it runs at least once and a success that comes late
// still counts.
bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Low byte first, as WAV wants it: 44100 is 0xAC44 and goes out as 44 AC.
void Put16(std::ofstream &out, unsigned v)
{
    out.put(char(v & 0xFF)).put(char((v >> 8) & 0xFF));
}
void Put32(std::ofstream &out, unsigned v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A stereo WAV of silence: a header, then a hole in the file as long as the samples.
bool WriteWav(const std::string &path, unsigned rate, unsigned bits, unsigned seconds)
{
    // At 44100 Hz, 16 bits and 30 seconds this is 4 bytes a frame and 5292000 bytes of samples.
    // The total plus 36 must fit the header's 32-bit size fields.
    const unsigned frame = 2 * bits / 8;
    const unsigned data = rate * frame * seconds;
    {
        std::ofstream out(path, std::ios::binary);
        out.write("RIFF", 4);
        // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36.
        Put32(out, 36 + data);
        out.write("WAVEfmt ", 8);
        Put32(out, 16);
        Put16(out, 1);
        Put16(out, 2);
        Put32(out, rate);
        Put32(out, rate * frame);
        Put16(out, frame);
        Put16(out, bits);
        out.write("data", 4);
        Put32(out, data);
        if (!out)
            return false;
    }
    // The bytes truncate adds read as zero, which is silence for signed samples.
    return truncate(path.c_str(), off_t(44) + data) == 0;
}

} // namespace

PipeWireDaemon::PipeWireDaemon()
{
    for (const char *name : kEnvironment) {
        const char *value = std::getenv(name);
        // "\x01" marks a variable that was not set, so that the destructor can tell it from one
        // set to an empty string.
        saved_.emplace_back(name, value != nullptr ? value : std::string("\x01"));
        unsetenv(name);
    }
    // In /tmp, not $TMPDIR: the daemon's sockets live in this folder, and a socket's path must
    // fit in 108 bytes, which a test tree's own temporary folder deep in a clone may not leave.
    // The folder goes again when the daemon stops.
    char name[] = "/tmp/qelt-pipewire-XXXXXX";
    // On failure dir_ stays empty, which startDaemon and the destructor both test before they use
    // the folder.
    if (mkdtemp(name) == nullptr) {
        failure_ = "cannot make a runtime folder";
        return;
    }
    dir_ = name;
    chmod(dir_.c_str(), 0700);
    fs::create_directories(dir_ + "/config/pipewire/pipewire.conf.d");
    std::ofstream(dir_ + "/config/pipewire/pipewire.conf.d/rates.conf") << kRates;
    fs::create_directories(dir_ + "/state");
    fs::create_directories(dir_ + "/data");
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);

    const std::string bus = dir_ + "/bus";
    // With --nofork the bus stays in the child whose pid spawn returned, so end() can signal and
    // reap it.
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus}, "dbus.log");
    if (bus_ <= 0 || !WaitUntil([&] { return access(bus.c_str(), F_OK) == 0; }, std::chrono::seconds(10))) {
        failure_ = "the D-Bus session bus did not start";
        return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
    if (!startDaemon())
        failure_ = "the PipeWire daemon did not start (see " + dir_ + "/pipewire.log)";
}

PipeWireDaemon::~PipeWireDaemon()
{
    for (pid_t &stream : streams_)
        end(stream);
    stopDaemon();
    end(bus_);
    // Only now, with the children ended, is the folder free to go: their sockets and logs were in
    // it.
    if (!dir_.empty())
        fs::remove_all(dir_);
    for (const auto &[name, value] : saved_) {
        if (value == "\x01")
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
}

// The daemon and its tools run on the machine's own /dev and /sys, not on a USB bus a test
// emulates for the programs it starts.
static std::vector<char *> Environment()
{
    // The pointers are borrowed from environ, not copied, so the list must be used before the next
    // setenv or unsetenv.
    std::vector<char *> environment;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "UMOCKDEV_DIR=", 13) != 0)
            environment.push_back(*e);
    environment.push_back(nullptr);
    return environment;
}

pid_t PipeWireDaemon::spawn(const std::vector<std::string> &argv, const std::string &log)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logPath = dir_ + "/" + log;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in order, so standard error joins the log only because standard output was
    // opened on it first.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    std::vector<char *> environment = Environment();
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void PipeWireDaemon::end(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // A process that does not end on SIGTERM within a few seconds is killed.
    for (int i = 0; i < 250 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the loop above already reaped the child, this waitpid returns -1 rather than 0 and
    // SIGKILL is not sent. It returns 0 only for a child still running after 250 waits of 20 ms,
    // about 5 seconds.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

int PipeWireDaemon::run(const std::vector<std::string> &argv, std::string *output)
{
    // Logs are opened for appending, so each run needs a file of its own or the output would
    // contain that of earlier runs.
    const std::string log = "run-" + std::to_string(files_++) + ".txt";
    pid_t pid = spawn(argv, log);
    if (pid <= 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output != nullptr) {
        std::ifstream in(dir_ + "/" + log);
        output->assign(std::istreambuf_iterator<char>(in), {});
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PipeWireDaemon::waitForDaemon()
{
    return WaitUntil([&] { return pipewire_ > 0 && run({"pw-cli", "info", "0"}) == 0; }, std::chrono::seconds(20));
}

bool PipeWireDaemon::startDaemon()
{
    if (dir_.empty())
        return false;
    pipewire_ = spawn({"pipewire"}, "pipewire.log");
    // WirePlumber is a client of the daemon, so it starts only once the daemon answers. A daemon
    // that does not answer keeps its pid here, and the destructor still ends it.
    if (pipewire_ <= 0 || !waitForDaemon())
        return false;
    wireplumber_ = spawn({"wireplumber"}, "wireplumber.log");
    return wireplumber_ > 0;
}

void PipeWireDaemon::stopDaemon()
{
    end(wireplumber_);
    end(pipewire_);
}

bool PipeWireDaemon::createSink(const std::string &props)
{
    // object.linger keeps the node alive after pw-cli, the client that made it, has exited.
    return run({"pw-cli", "create-node", "adapter",
                "{ factory.name=support.null-audio-sink media.class=Audio/Sink object.linger=true " + props + " }"}) == 0;
}

unsigned PipeWireDaemon::nodeId(const std::string &name)
{
    std::string out;
    if (run({"pw-cli", "ls", "Node"}, &out) != 0)
        return 0;
    // "\tid 32, type PipeWire:Interface:Node/3\n ... \t\tnode.name = "beta"\n"
    const std::size_t at = out.find("node.name = \"" + name + "\"");
    if (at == std::string::npos)
        return 0;
    // The id stands on the first line of a node's entry, above its name, hence the search
    // backwards from the name. The 4 skips "\tid ", and strtoul stops at the comma: in the sample
    // above, "beta" gives 32.
    const std::size_t id = out.rfind("\tid ", at);
    return id == std::string::npos ? 0 : unsigned(std::strtoul(out.c_str() + id + 4, nullptr, 10));
}

bool PipeWireDaemon::setProps(unsigned node, const std::string &props)
{
    return run({"pw-cli", "set-param", std::to_string(node), "Props", props}) == 0;
}

pid_t PipeWireDaemon::playStream(const std::string &target, unsigned rate, unsigned bits, unsigned seconds,
                                 const std::vector<std::string> &extra)
{
    const std::string file = dir_ + "/stream-" + std::to_string(files_++) + ".wav";
    if (!WriteWav(file, rate, bits, seconds))
        return -1;
    std::vector<std::string> argv = {"pw-cat", "-p", "--target", target};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file);
    const pid_t pid = spawn(argv, "pw-cat.log");
    if (pid > 0)
        streams_.push_back(pid);
    return pid;
}

void PipeWireDaemon::stopStream(pid_t stream)
{
    // end() works on the list's own entry and leaves -1 there, so the destructor passes over it.
    for (pid_t &s : streams_)
        if (s == stream)
            end(s);
}

} // namespace qelt::test
