// qelt-status (or another program) started as a child process, as the status tests start it: how
// its standard output is given, and its output and error read through pipes.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace qelt::test {

// How a child is started: its program, and where its standard output goes.
struct Start {
    enum Output { Pipe, DevFull, Closed } output = Pipe;
    bool ignoreSigpipe = false; // as a status bar's children, or a systemd unit's, inherit it
    bool fullPipe = false;      // its standard output a pipe already full: a reader that reads nothing
    bool withoutRootsOverride = false;
    // An errno that every open for reading and writing fails with, as a container's device rules
    // or a security module refuse the node (a seccomp filter here, the kernel's own mechanism).
    int refuseOpens = 0;
    // Descriptors held open when the program starts (copies of standard error), so that its own
    // come at other numbers than another's started without (see EmulatedBus::eventListeners).
    int heldOpen = 0;
    const char *program = QELT_STATUS_PROGRAM;
};

inline void RefuseOpensForWriting(int error)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 6),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_ACCMODE),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_RDWR, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(126);
}

// A started qelt-status (or another program) with its standard output and error read through
// pipes.
class Child {
public:
    explicit Child(const std::vector<std::string> &args, const Start &how = {})
    {
        // Close-on-exec: no other child holds this one's reader open.
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        if (how.fullPipe) {
            fcntl(out[1], F_SETFL, O_NONBLOCK);
            const std::string filler(4096, '.');
            while (write(out[1], filler.data(), filler.size()) > 0)
                filled_ += filler.size();
            fcntl(out[1], F_SETFL, 0);
        }
        // Built before the fork: the child of a threaded process may only call what is
        // async-signal-safe.
        std::vector<char *> argv{const_cast<char *>(how.program)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (how.output == Start::Pipe)
                dup2(out[1], STDOUT_FILENO);
            else if (how.output == Start::DevFull)
                dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
            else
                close(STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            // Copies of standard error hold them: an open here would go through umockdev's preload.
            for (int fd = STDERR_FILENO + 1; fd <= STDERR_FILENO + how.heldOpen; ++fd)
                dup2(STDERR_FILENO, fd);
            if (how.ignoreSigpipe)
                signal(SIGPIPE, SIG_IGN);
            // Root would open a node of mode 0 anyway; as root without root's privileges it may not.
            if (how.withoutRootsOverride)
                prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED);
            if (how.refuseOpens != 0)
                RefuseOpensForWriting(how.refuseOpens);
            execv(how.program, argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    // Whether it ends while nothing is read of its output.
    bool EndsWithoutBeingRead()
    {
        for (int i = 0; i < 1000; ++i) {
            siginfo_t info = {};
            if (waitid(P_PID, pid_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
                return true;
            usleep(20000);
        }
        return false;
    }

    // Bytes a full pipe held before it started.
    std::size_t Filled() const { return filled_; }

    // The system call its main thread waits in, from the kernel's view of the process; -1 when it
    // runs.
    long WaitsIn() const
    {
        std::ifstream syscall("/proc/" + std::to_string(pid_) + "/syscall");
        long number = -1;
        return syscall >> number ? number : -1;
    }
    bool InWrite() const { return WaitsIn() == SYS_write; }

    // The reader of its standard output goes away, as a status bar that ends does.
    void CloseOutput()
    {
        if (out_ >= 0)
            close(out_);
        out_ = -1;
    }

    ~Child()
    {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
        if (err_ >= 0)
            close(err_);
    }

    // The next whole line of standard output, or false if none came within the time.
    bool Line(std::string &line, std::chrono::milliseconds within = std::chrono::seconds(15))
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            const std::size_t end = stdout_.find('\n');
            if (end != std::string::npos) {
                line = stdout_.substr(0, end);
                stdout_.erase(0, end + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(int(left.count())))
                return false;
        }
    }

    // Waits for the end (killing it after the time), reads the rest; the exit status, or -1.
    int Wait(std::chrono::milliseconds within = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (ReadSome(50) || std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                while (ReadSome(0)) {
                }
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
        }
        return -1;
    }

    void Signal(int signal) { kill(pid_, signal); }
    // SIGTERM, then Wait.
    int Stop(std::chrono::milliseconds within = std::chrono::seconds(20))
    {
        Signal(SIGTERM);
        return Wait(within);
    }
    // What standard output holds that no Line() took yet.
    const std::string &RestOfOutput() const { return stdout_; }
    const std::string &Errors() const { return stderr_; }

private:
    // Reads what is there on either pipe within the time; false when nothing came. A pipe at its
    // end is closed, so that poll waits on the other (or out the time) instead of returning at once.
    bool ReadSome(int milliseconds)
    {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}}; // a closed one (-1) is left out
        if (poll(fds, 2, milliseconds) <= 0)
            return false;
        bool got = false;
        char buffer[4096];
        int *const ends[2] = {&out_, &err_};
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? stdout_ : stderr_).append(buffer, std::size_t(n));
                got = true;
            } else if (n == 0) {
                close(*ends[i]);
                *ends[i] = -1;
            }
        }
        return got;
    }

    pid_t pid_ = -1;
    std::size_t filled_ = 0;
    int out_ = -1, err_ = -1;
    int status_ = -1;
    std::string stdout_, stderr_;
};

struct Ran {
    int status;
    std::string out, err;
};

inline Ran RunStatus(const std::vector<std::string> &args, const Start &how = {})
{
    Child child(args, how);
    const int status = child.Wait();
    return {status, child.RestOfOutput(), child.Errors()};
}

inline std::size_t Lines(const std::string &text)
{
    std::size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

} // namespace qelt::test
