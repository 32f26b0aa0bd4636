// Time of one polling tick when part of the process's memory has just been flushed from every
// cache, ours against the bare layer calls, over the simulated stack. An idle monitor ticks once
// a second, by when other programs have evicted most of what the tick touches, so what the
// tick costs is mostly the memory it fetches again, not the instructions it runs. Flushing one
// kind of memory at a time shows which kind the fetches are:
//   qelt_cold_tick ours|bare search|connected [ticks]
// prints, for each kind, the median microseconds of a tick after that kind was flushed.
#include "Unit1.h"
#include "bare_tick.h"
#include "sim_platform.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qelt::bench::BareTick;

struct Region {
    unsigned long begin, end;
    std::string kind;
};

// What each mapping of /proc/self/maps is: the program's own code or data, the C and C++
// runtimes', Qt's and the other libraries', anonymous memory (the heap, thread-local storage,
// other threads' stacks) or the stack.
std::vector<Region> Regions()
{
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0)
        self[0] = '\0';
    std::vector<Region> regions;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode, path;
        fields >> range >> perms >> offset >> dev >> inode;
        std::getline(fields, path);
        path.erase(0, path.find_first_not_of(' '));
        // Only readable memory can be flushed; the kernel's own pages are not the tick's.
        if (perms.size() < 3 || perms[0] != 'r' || (path.size() > 1 && path[0] == '[' && path != "[heap]" &&
                                                     path != "[stack]"))
            continue;
        const bool code = perms[2] == 'x';
        std::string kind;
        if (path == self)
            kind = code ? "code" : "data";
        else if (path.find("/libc.so") != std::string::npos || path.find("/libstdc++") != std::string::npos ||
                 path.find("/libgcc_s") != std::string::npos || path.find("/libm.so") != std::string::npos ||
                 path.find("/ld-linux") != std::string::npos)
            kind = "runtime";
        else if (path == "[stack]")
            kind = "stack";
        else if (!path.empty() && path[0] == '/')
            kind = "libraries";
        else
            kind = "anonymous";
        const std::size_t dash = range.find('-');
        regions.push_back({std::stoul(range.substr(0, dash), nullptr, 16),
                           std::stoul(range.substr(dash + 1), nullptr, 16), kind});
    }
    return regions;
}

// Flushes every resident line of the regions of one kind (every kind for "all") from all caches.
void Flush(const std::vector<Region> &regions, const std::string &kind)
{
#if defined(__x86_64__) || defined(__i386__)
    const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident;
    for (const Region &r : regions) {
        // Nor reservations far larger than any tick touches, such as a sanitizer's shadow.
        if ((kind != "all" && r.kind != kind) || r.end - r.begin > (1ul << 32))
            continue;
        // Only pages already in memory: touching the others would map them, which the tick never does.
        resident.assign((r.end - r.begin + page - 1) / page, 0);
        if (mincore(reinterpret_cast<void *>(r.begin), r.end - r.begin, resident.data()) != 0)
            continue;
        for (std::size_t p = 0; p < resident.size(); ++p)
            if (resident[p] & 1)
                for (unsigned long a = r.begin + p * page; a < r.begin + (p + 1) * page; a += 64)
                    __builtin_ia32_clflush(reinterpret_cast<const void *>(a));
    }
    __builtin_ia32_mfence();
#else
    (void)regions;
    (void)kind;
#endif
}

double Microseconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ours|bare search|connected [ticks]\n", argv[0]);
        return 2;
    }
#if !defined(__x86_64__) && !defined(__i386__)
    std::fprintf(stderr, "%s: flushing the caches needs an x86 processor\n", argv[0]);
    return 1;
#endif
    const bool ours = std::strcmp(argv[1], "ours") == 0;
    const bool connected = std::strcmp(argv[2], "connected") == 0;
    const int ticks = std::max(1, argc > 3 ? std::atoi(argv[3]) : 101);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    const qelt::bench::SimulatedPlatform platform(connected);
    Application->Initialize();
    Application->CreateForm(__classid(TForm1), &Form1);
    const auto tick = [&] { ours ? Form1->Timer1Timer(Form1->Timer1) : BareTick(connected); };
    for (int i = 0; i < 1000; ++i)
        tick();
    if (ours && Device.IsConnected() != connected) {
        std::fprintf(stderr, "the window is not %s\n", connected ? "connected" : "searching");
        return 1;
    }

    const std::vector<Region> regions = Regions();
    for (const char *kind : {"none", "code", "data", "runtime", "libraries", "anonymous", "stack", "all"}) {
        std::vector<double> times;
        for (int i = 0; i < ticks; ++i) {
            tick(); // everything else warm
            Flush(regions, kind);
            const double start = Microseconds();
            tick();
            times.push_back(Microseconds() - start);
        }
        std::nth_element(times.begin(), times.begin() + ticks / 2, times.end());
        std::printf("%s=%.2f\n", kind, times[ticks / 2]);
    }
    delete Form1;
    Form1 = nullptr;
    return 0;
}
