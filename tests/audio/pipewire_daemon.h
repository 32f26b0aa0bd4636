// A real PipeWire daemon and WirePlumber of a test's own: a runtime folder, a configuration and
// a D-Bus session bus that nothing else uses, and the tools (pw-cli, pw-cat) run against them.
// While it lives, this process's environment points at it, so that the process and every child it
// starts reach this daemon and no other.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qelt::test {

class PipeWireDaemon {
public:
    // Starts the bus, the daemon and the session manager, and waits until the daemon answers.
    PipeWireDaemon();
    ~PipeWireDaemon();
    PipeWireDaemon(const PipeWireDaemon &) = delete;
    PipeWireDaemon &operator=(const PipeWireDaemon &) = delete;

    // Why it could not be started; empty when it runs.
    const std::string &failure() const { return failure_; }

    // Creates a null-audio sink that lasts until the daemon ends; props are written into the
    // node's property list as they stand ("node.name=beta audio.rate=48000 ...").
    bool createSink(const std::string &props);
    // The id of the node of that name, or 0 when there is none (yet).
    unsigned nodeId(const std::string &name);
    // Sets a node's Props param ("{ channelVolumes: [ 0.5, 0.5 ] }").
    bool setProps(unsigned node, const std::string &props);

    // A stream playing a WAV file of that format for that long into the node of that name; extra
    // arguments go to pw-cat. The pid of pw-cat, ended by stopStream or at the end.
    pid_t playStream(const std::string &target, unsigned rate, unsigned bits, unsigned seconds,
                     const std::vector<std::string> &extra = {});
    void stopStream(pid_t stream);

    // Ends the daemon and the session manager (the streams lose their server, as on a logout).
    void stopDaemon();
    bool daemonRunning() const { return pipewire_ > 0; }
    // Starts them again after stopDaemon.
    bool startDaemon();

    // Runs a command with this daemon's environment to its end; its exit status.
    int run(const std::vector<std::string> &argv, std::string *output = nullptr);

private:
    pid_t spawn(const std::vector<std::string> &argv, const std::string &log);
    static void end(pid_t &pid);
    bool waitForDaemon();

    std::string dir_, failure_;
    pid_t bus_ = -1, pipewire_ = -1, wireplumber_ = -1;
    std::vector<pid_t> streams_;
    unsigned files_ = 0;
    std::vector<std::pair<std::string, std::string>> saved_; // the environment as it was
};

} // namespace qelt::test
