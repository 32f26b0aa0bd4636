// Runs two programs at the same time and reports the CPU time each used over the same stretch,
// and its resident size at the end of it.
//   qelt_cpu_host [--usb none|beta | --usb-each beta] [--cpu N[,M]] [--emulator-cpu N,M]
//                 SETTLE SECONDS -- PROGRAM_A [ARGS] -- PROGRAM_B [ARGS]
// SETTLE seconds (a fraction allowed) pass before the stretch of SECONDS starts, so start-up is
// not counted. With --usb both run on a USB bus emulated by this process (nothing plugged, or a
// Beta that plays), under the same preload. With --usb-each each runs on a bus of its own with a
// Beta that plays, emulated by a process of its own between this one and the program: one
// emulating thread would make each wait for the other's requests. --emulator-cpu pins those two processes. With --cpu
// both run on that one processor only (or A on N, B on M), so that neither pays for moves between
// processors (each such move finds the caches cold) that the other is spared. Prints for A and B:
// cpu_ticks (utime + stime, in clock ticks), cpu_ns (time on a CPU as the scheduler counts it,
// the same quantity to the nanosecond), total_ticks (utime + stime since the start) and rss_kb;
// with --usb-each also transfers: the control transfers its device was sent over the whole run,
// which must be whole readings (the five requests, in their order).
#include "SupportedModels.h"
#include "emulated_bus.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

bool Pin(int cpu)
{
    if (cpu < 0)
        return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

pid_t Spawn(std::vector<char *> args, int cpu)
{
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (!Pin(cpu))
            _exit(126);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execv(args[0], args.data());
        _exit(127);
    }
    return child;
}

// utime + stime of every thread the process has had, in clock ticks.
long long CpuTicks(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields from the state on: state is field 3, utime 14, stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15)
            stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// Time on a CPU of every live thread, in nanoseconds, as the scheduler counts it.
long long CpuNanoseconds(pid_t pid)
{
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    long long total = 0;
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream file(task.path() / "schedstat");
        long long onCpu = 0;
        if (file >> onCpu)
            total += onCpu;
    }
    return error ? -1 : total;
}

void PlugPlayingBeta(qelt::test::EmulatedBus &bus, qelt::test::Firmware *&firmware)
{
    firmware = &bus.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 2);
    firmware->setRegister(0xA4, 0x04);
    firmware->setRegister(0xA6, 0x01);
    firmware->setRegister(0xA7, 0x02);
}

// A program on a bus of its own: a child of this process emulates the bus and runs the program as
// its own child, which inherits the preload and the testbed. The program's pid comes back through
// a pipe, and when the program has ended, the count of the control transfers its device was sent,
// or -1 when they were not whole readings (the reset of register 0, then the reads of 0xA4-0xA7).
struct OnItsOwnBus {
    pid_t emulator = -1;
    pid_t program = -1;
    int report = -1;
};

OnItsOwnBus SpawnOnItsOwnBus(const std::vector<char *> &args, int cpu, int emulatorCpu)
{
    OnItsOwnBus spawned;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return spawned;
    spawned.emulator = fork();
    if (spawned.emulator == 0) {
        close(pipeFds[0]);
        if (!Pin(emulatorCpu))
            _exit(126);
        long long transfers = -1;
        {
            qelt::test::EmulatedBus bus;
            qelt::test::Firmware *beta = nullptr;
            PlugPlayingBeta(bus, beta);
            const pid_t program = Spawn(args, cpu);
            if (write(pipeFds[1], &program, sizeof program) != sizeof program)
                _exit(1);
            int status = 0;
            while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
            }
            using qelt::test::SetupBytes;
            const SetupBytes reading[5] = {
                {0x43, 0x90, 0, 0, 0x00, 0, 1, 0}, {0xC3, 0x91, 0, 0, 0xA4, 0, 1, 0}, {0xC3, 0x91, 0, 0, 0xA5, 0, 1, 0},
                {0xC3, 0x91, 0, 0, 0xA6, 0, 1, 0}, {0xC3, 0x91, 0, 0, 0xA7, 0, 1, 0},
            };
            const std::vector<SetupBytes> setups = beta->setups();
            transfers = setups.size() % 5 == 0 ? (long long)setups.size() : -1;
            for (std::size_t i = 0; transfers >= 0 && i < setups.size(); ++i)
                if (setups[i] != reading[i % 5])
                    transfers = -1;
        }
        const bool written = write(pipeFds[1], &transfers, sizeof transfers) == sizeof transfers;
        _exit(written ? 0 : 1);
    }
    close(pipeFds[1]);
    if (spawned.emulator < 0 || read(pipeFds[0], &spawned.program, sizeof spawned.program) != sizeof spawned.program) {
        close(pipeFds[0]);
        spawned.program = -1;
        return spawned;
    }
    spawned.report = pipeFds[0];
    return spawned;
}

// Ends the program and its emulator; the transfers its device was sent, or -1.
long long Finish(const OnItsOwnBus &spawned)
{
    if (spawned.program > 0)
        kill(spawned.program, SIGTERM);
    long long transfers = -1;
    if (spawned.report < 0 || read(spawned.report, &transfers, sizeof transfers) != sizeof transfers)
        transfers = -1;
    if (spawned.report >= 0)
        close(spawned.report);
    if (spawned.emulator > 0)
        waitpid(spawned.emulator, nullptr, 0);
    return transfers;
}

long RssKb(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

bool Alive(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    int i = 1;
    const char *usb = nullptr;
    bool each = false;
    int cpuA = -1, cpuB = -1;
    int emulatorA = -1, emulatorB = -1;
    // N: both on N; N,M: A on N, B on M.
    const auto cpus = [](const char *text, int &a, int &b) {
        a = b = std::atoi(text);
        if (const char *comma = std::strchr(text, ','))
            b = std::atoi(comma + 1);
    };
    for (; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--usb") == 0) {
            usb = argv[i + 1];
        } else if (std::strcmp(argv[i], "--usb-each") == 0) {
            usb = argv[i + 1];
            each = true;
        } else if (std::strcmp(argv[i], "--cpu") == 0) {
            cpus(argv[i + 1], cpuA, cpuB);
        } else if (std::strcmp(argv[i], "--emulator-cpu") == 0) {
            cpus(argv[i + 1], emulatorA, emulatorB);
        } else {
            break;
        }
    }
    if (each && std::strcmp(usb, "beta") != 0) {
        std::fprintf(stderr, "--usb-each plugs a Beta only\n");
        return 2;
    }
    if (argc < i + 5 || std::strcmp(argv[i + 2], "--") != 0) {
        std::fprintf(stderr, "usage: %s [--usb none|beta | --usb-each beta] [--cpu N[,M]] [--emulator-cpu N,M] SETTLE SECONDS -- A [ARGS] -- B "
                     "[ARGS]\n",
                     argv[0]);
        return 2;
    }
    if (usb != nullptr && !qelt::test::EnsureUmockdevPreload(argc, argv))
        return 1;
    // In seconds, a fraction allowed: programs that act on the whole second since their start
    // have the stretch begin and end half-way between two of their acts, not on one.
    const double settle = std::atof(argv[i]);
    const unsigned seconds = unsigned(std::atoi(argv[i + 1]));
    std::vector<char *> a, b;
    for (i += 3; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        a.push_back(argv[i]);
    for (++i; i < argc; ++i)
        b.push_back(argv[i]);
    if (a.empty() || b.empty()) {
        std::fprintf(stderr, "two programs wanted\n");
        return 2;
    }

    std::unique_ptr<qelt::test::EmulatedBus> bus;
    if (usb != nullptr && !each)
        bus = std::make_unique<qelt::test::EmulatedBus>();
    if (bus && std::strcmp(usb, "beta") == 0) {
        qelt::test::Firmware *device = nullptr;
        PlugPlayingBeta(*bus, device);
    }

    OnItsOwnBus ea, eb;
    if (each) {
        ea = SpawnOnItsOwnBus(a, cpuA, emulatorA);
        eb = SpawnOnItsOwnBus(b, cpuB, emulatorB);
    }
    const pid_t pa = each ? ea.program : Spawn(a, cpuA);
    const pid_t pb = each ? eb.program : Spawn(b, cpuB);
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const long long a0 = CpuTicks(pa), b0 = CpuTicks(pb);
    const long long an0 = CpuNanoseconds(pa), bn0 = CpuNanoseconds(pb);
    sleep(seconds);
    const long long a1 = CpuTicks(pa), b1 = CpuTicks(pb);
    const long long an1 = CpuNanoseconds(pa), bn1 = CpuNanoseconds(pb);
    const long ra = RssKb(pa), rb = RssKb(pb);
    // A program on its own bus is not this process's child: its emulator, which ends with it, is.
    const bool ok = each ? Alive(ea.emulator) && Alive(eb.emulator) : Alive(pa) && Alive(pb);
    long long ta = 0, tb = 0;
    if (each) {
        ta = Finish(ea);
        tb = Finish(eb);
    } else {
        kill(pa, SIGTERM);
        kill(pb, SIGTERM);
        waitpid(pa, nullptr, 0);
        waitpid(pb, nullptr, 0);
    }
    if (!ok || a0 < 0 || b0 < 0) {
        std::fprintf(stderr, "a program ended before the stretch was over\n");
        return 1;
    }
    if (ta < 0 || tb < 0) {
        std::fprintf(stderr, "a device was sent requests other than whole readings\n");
        return 1;
    }
    const long tick = sysconf(_SC_CLK_TCK);
    const auto transfers = [each](long long n) { return each ? " transfers=" + std::to_string(n) : std::string(); };
    std::printf("A cpu_ticks=%lld cpu_ms=%lld cpu_ns=%lld total_ticks=%lld rss_kb=%ld%s\n", a1 - a0,
                (a1 - a0) * 1000 / tick, an1 - an0, a1, ra, transfers(ta).c_str());
    std::printf("B cpu_ticks=%lld cpu_ms=%lld cpu_ns=%lld total_ticks=%lld rss_kb=%ld%s\n", b1 - b0,
                (b1 - b0) * 1000 / tick, bn1 - bn0, b1, rb, transfers(tb).c_str());
    std::fflush(stdout);
    return 0;
}
