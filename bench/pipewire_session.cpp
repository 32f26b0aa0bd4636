// Runs a command inside a PipeWire session of its own, as a bench of the host side needs it: a
// real daemon, WirePlumber and a D-Bus bus (tests/audio/pipewire_daemon.h), a null sink that carries
// the USB properties of the Beta the bench emulates (bus 1, port 2, below 0000:00:14.0) at
// 176.4 kHz, and one pw-cat stream at 176.4 kHz, 16 bits playing into it.
//   qelt_pipewire_session SECONDS COMMAND [ARGS...]
// The stream lasts SECONDS; the command starts once it is linked to the sink, and its exit status
// is this program's.
#include "pipewire_daemon.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SECONDS COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    const unsigned seconds = unsigned(std::atoi(argv[1]));
    qelt::test::PipeWireDaemon daemon;
    if (!daemon.failure().empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], daemon.failure().c_str());
        return 1;
    }
    if (!daemon.createSink("node.name=alsa_output.usb-Qelt_Beta-00.analog-stereo audio.rate=176400 "
                           "audio.position=[FL FR] device.api=alsa device.bus=usb device.vendor.id=0x7a51 "
                           "device.product.id=0x1002 \"device.bus-path\"=\"pci-0000:00:14.0-usb-0:2:1.0\"") ||
        daemon.playStream("alsa_output.usb-Qelt_Beta-00.analog-stereo", 176400, 16, seconds) <= 0) {
        std::fprintf(stderr, "%s: cannot make the sink and its stream\n", argv[0]);
        return 1;
    }
    // Linked once the session manager has seen the stream: a link into the sink's node.
    const unsigned sink = daemon.nodeId("alsa_output.usb-Qelt_Beta-00.analog-stereo");
    bool linked = false;
    for (int i = 0; i < 500 && !linked; ++i) {
        std::string links;
        daemon.run({"pw-cli", "ls", "Link"}, &links);
        linked = sink != 0 && links.find("link.input.node = \"" + std::to_string(sink) + "\"") != std::string::npos;
        if (!linked)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!linked) {
        std::fprintf(stderr, "%s: the stream was never linked to the sink\n", argv[0]);
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
