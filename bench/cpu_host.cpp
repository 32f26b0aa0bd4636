// Runs two programs at the same time and reports the CPU time each used over the same stretch,
// and its resident size at the end of it.
//   qelt_cpu_host [--usb none|beta] [--cpu N] SETTLE SECONDS -- PROGRAM_A [ARGS] -- PROGRAM_B [ARGS]
// SETTLE seconds pass before the stretch of SECONDS starts, so start-up is not counted. With
// --usb both run on a USB bus emulated by this process (nothing plugged, or a Beta that plays),
// under the same preload. With --cpu both run on that one processor only, so that neither
// pays for moves between processors (each such move finds the caches cold) that the other is
// spared. Prints for A and B: cpu_ticks (utime + stime, in clock ticks),
// cpu_ns (time on a CPU as the scheduler counts it, the same quantity to the nanosecond),
// total_ticks (utime + stime since the start) and rss_kb.
#include "SupportedModels.h"
#include "emulated_bus.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

pid_t Spawn(std::vector<char *> args, int cpu)
{
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0)
                _exit(126);
        }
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
    int cpuA = -1, cpuB = -1;
    for (; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--usb") == 0)
            usb = argv[i + 1];
        else if (std::strcmp(argv[i], "--cpu") == 0) {
            // N: both on N; N,M: A on N, B on M.
            cpuA = cpuB = std::atoi(argv[i + 1]);
            if (const char *comma = std::strchr(argv[i + 1], ','))
                cpuB = std::atoi(comma + 1);
        }
        else
            break;
    }
    if (argc < i + 5 || std::strcmp(argv[i + 2], "--") != 0) {
        std::fprintf(stderr, "usage: %s [--usb none|beta] [--cpu N] SETTLE SECONDS -- A [ARGS] -- B [ARGS]\n",
                     argv[0]);
        return 2;
    }
    if (usb != nullptr && !qelt::test::EnsureUmockdevPreload(argc, argv))
        return 1;
    const unsigned settle = unsigned(std::atoi(argv[i]));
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
    if (usb != nullptr)
        bus = std::make_unique<qelt::test::EmulatedBus>();
    if (usb != nullptr && std::strcmp(usb, "beta") == 0) {
        qelt::test::Firmware &device = bus->plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 2);
        device.setRegister(0xA4, 0x04);
        device.setRegister(0xA6, 0x01);
        device.setRegister(0xA7, 0x02);
    }

    const pid_t pa = Spawn(a, cpuA);
    const pid_t pb = Spawn(b, cpuB);
    sleep(settle);
    const long long a0 = CpuTicks(pa), b0 = CpuTicks(pb);
    const long long an0 = CpuNanoseconds(pa), bn0 = CpuNanoseconds(pb);
    sleep(seconds);
    const long long a1 = CpuTicks(pa), b1 = CpuTicks(pb);
    const long long an1 = CpuNanoseconds(pa), bn1 = CpuNanoseconds(pb);
    const long ra = RssKb(pa), rb = RssKb(pb);
    const bool ok = Alive(pa) && Alive(pb);
    kill(pa, SIGTERM);
    kill(pb, SIGTERM);
    waitpid(pa, nullptr, 0);
    waitpid(pb, nullptr, 0);
    if (!ok || a0 < 0 || b0 < 0) {
        std::fprintf(stderr, "a program ended before the stretch was over\n");
        return 1;
    }
    const long tick = sysconf(_SC_CLK_TCK);
    std::printf("A cpu_ticks=%lld cpu_ms=%lld cpu_ns=%lld total_ticks=%lld rss_kb=%ld\n", a1 - a0,
                (a1 - a0) * 1000 / tick, an1 - an0, a1, ra);
    std::printf("B cpu_ticks=%lld cpu_ms=%lld cpu_ns=%lld total_ticks=%lld rss_kb=%ld\n", b1 - b0,
                (b1 - b0) * 1000 / tick, bn1 - bn0, b1, rb);
    std::fflush(stdout);
    return 0;
}
