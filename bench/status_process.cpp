// One reading by qelt-status as a whole process, against the bare libusb program that makes the
// same reading (qelt_bare_status), on a Beta that plays PCM 176.4KHz 32 bits, emulated with
// umockdev in this process. Both run as its children, as under qelt_emulated_monitor: they
// inherit the preload and the testbed, and the emulation answers on this process's thread.
//   qelt_status_bench wall RUNS QELT_STATUS BARE
//       RUNS runs of each, interleaved (ours, bare, ours, ...), each timed from its spawn to its
//       exit; then RUNS rounds of the bare program ended after each of its stages, for where the
//       time goes. Prints the medians: ours_ms bare_ms, then start_ms init_ms list_ms open_ms
//       all_ms (the bare program ended after that stage).
//   qelt_status_bench host RUNS QELT_STATUS
//       RUNS runs each of `--json` and of `--json --no-path` (the computer's side left out),
//       interleaved, timed as above; run inside qelt_pipewire_session, so that there is a daemon and
//       a stream to read. Each run with the host side must print a bit-perfect path (it found the
//       sink and its stream), each without it none. Prints the medians host_ms device_ms and the
//       fastest of each.
//   qelt_status_bench once PROGRAM [ARGS...]
//       one run of the command; a runner such as valgrind may come before the program.
// Every whole run must send the device the five requests of a reading and print that reading,
// or the comparison says nothing; it re-executes itself under umockdev-wrapper when started
// without it.
#include "SupportedModels.h"
#include "emulated_bus.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

using qelt::test::SetupBytes;

// The reset of register 0, then the reads of 0xA4-0xA7, one byte each.
const SetupBytes kReading[5] = {
    {0x43, 0x90, 0, 0, 0x00, 0, 1, 0}, {0xC3, 0x91, 0, 0, 0xA4, 0, 1, 0}, {0xC3, 0x91, 0, 0, 0xA5, 0, 1, 0},
    {0xC3, 0x91, 0, 0, 0xA6, 0, 1, 0}, {0xC3, 0x91, 0, 0, 0xA7, 0, 1, 0},
};

// What either program prints for the emulated device: ours' JSON, or the bare program's bytes.
bool ShowsTheReading(const std::string &output)
{
    return output.find("\"state\":\"playing\",\"format\":\"pcm\",\"rate_hz\":176400") != std::string::npos ||
           output.find("a4=4 a5=0 a6=1 a7=2") != std::string::npos;
}

class Bench {
public:
    Bench() : beta_(bus_.plug(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "2", 2))
    {
        beta_.setRegister(0xA4, 0x04);
        beta_.setRegister(0xA6, 0x01);
        beta_.setRegister(0xA7, 0x02);
    }

    // Runs the command to its end with its output in memory; the milliseconds from spawn to
    // exit, or a negative number when it failed or did not make exactly `transfers` of the
    // reading's requests (0 or 5), or a whole run did not print the reading (and `holds`).
    double run(std::vector<const char *> args, std::size_t transfers, const char *holds = nullptr)
    {
        args.push_back(nullptr);
        const int out = memfd_create("output", 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        const std::size_t before = beta_.setups().size();
        const auto start = std::chrono::steady_clock::now();
        pid_t child = -1;
        const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, const_cast<char **>(args.data()), environ);
        int status = 0;
        if (spawned == 0)
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        const auto end = std::chrono::steady_clock::now();
        posix_spawn_file_actions_destroy(&actions);

        std::string output(4096, '\0');
        output.resize(std::size_t(std::max<ssize_t>(0, pread(out, output.data(), output.size(), 0))));
        close(out);
        const std::vector<SetupBytes> setups = beta_.setups();
        bool same = setups.size() - before == transfers;
        for (std::size_t i = 0; same && i < transfers; ++i)
            same = setups[before + i] == kReading[i];
        if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s did not end well\n", args[0]);
            return -1;
        }
        if (!same) {
            std::fprintf(stderr, "%s sent %zu requests, not the %zu of a reading\n", args[0], setups.size() - before,
                         transfers);
            return -1;
        }
        if (transfers != 0 && (!ShowsTheReading(output) || (holds != nullptr && output.find(holds) == std::string::npos))) {
            std::fprintf(stderr, "%s printed something else: %s\n", args[0], output.c_str());
            return -1;
        }
        return std::chrono::duration<double, std::milli>(end - start).count();
    }

private:
    qelt::test::EmulatedBus bus_;
    qelt::test::Firmware &beta_;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (!qelt::test::EnsureUmockdevPreload(argc, argv))
        return 1;
    const bool wall = argc == 5 && std::strcmp(argv[1], "wall") == 0;
    const bool host = argc == 4 && std::strcmp(argv[1], "host") == 0;
    const bool once = argc >= 3 && std::strcmp(argv[1], "once") == 0;
    if (!wall && !host && !once) {
        std::fprintf(stderr, "usage: %s wall RUNS QELT_STATUS BARE | host RUNS QELT_STATUS | once PROGRAM [ARGS...]\n",
                     argv[0]);
        return 2;
    }
    Bench bench;
    if (once)
        return bench.run(std::vector<const char *>(argv + 2, argv + argc), 5) < 0 ? 1 : 0;
    if (host) {
        const int runs = std::max(1, std::atoi(argv[2]));
        std::vector<double> hostMs, deviceMs;
        for (int i = 0; i < runs; ++i) {
            const double a = bench.run({argv[3], "--json"}, 5, "\"verdict\":\"bit-perfect\"");
            const double b = bench.run({argv[3], "--json", "--no-path"}, 5, "\"path\":null");
            if (a < 0 || b < 0)
                return 1;
            hostMs.push_back(a);
            deviceMs.push_back(b);
        }
        std::printf("runs=%d host_ms=%.2f device_ms=%.2f host_min_ms=%.2f device_min_ms=%.2f\n", runs, Median(hostMs),
                    Median(deviceMs), *std::min_element(hostMs.begin(), hostMs.end()),
                    *std::min_element(deviceMs.begin(), deviceMs.end()));
        return 0;
    }

    const int runs = std::max(1, std::atoi(argv[2]));
    const char *ours = argv[3], *bare = argv[4];
    std::vector<double> oursMs, bareMs;
    for (int i = 0; i < runs; ++i) {
        const double a = bench.run({ours, "--json"}, 5);
        const double b = bench.run({bare}, 5);
        if (a < 0 || b < 0)
            return 1;
        oursMs.push_back(a);
        bareMs.push_back(b);
    }
    // The bare program ended after each stage in turn, round after round.
    const char *const stages[] = {"start", "init", "list", "open", nullptr};
    std::vector<double> stageMs[5];
    for (int i = 0; i < runs; ++i)
        for (int s = 0; s < 5; ++s) {
            const double t = stages[s] ? bench.run({bare, "--until", stages[s]}, 0) : bench.run({bare}, 5);
            if (t < 0)
                return 1;
            stageMs[s].push_back(t);
        }
    std::printf("runs=%d ours_ms=%.2f bare_ms=%.2f ours_min_ms=%.2f bare_min_ms=%.2f start_ms=%.2f init_ms=%.2f "
                "list_ms=%.2f open_ms=%.2f all_ms=%.2f\n",
                runs, Median(oursMs), Median(bareMs), *std::min_element(oursMs.begin(), oursMs.end()),
                *std::min_element(bareMs.begin(), bareMs.end()), Median(stageMs[0]), Median(stageMs[1]),
                Median(stageMs[2]), Median(stageMs[3]), Median(stageMs[4]));
    return 0;
}
