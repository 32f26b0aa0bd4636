// qelt-status running as a child process of the test, as a status bar runs it: it inherits the
// test's emulated bus, its standard output is taken line by line and its standard error kept.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace qelt::test {

class StatusProcess {
public:
    // heldOpen descriptors are open when the program starts, so that its own come at other numbers
    // than another's started without (see EmulatedBus::eventListeners).
    explicit StatusProcess(const std::vector<std::string> &args, int heldOpen = 0)
    {
        int out[2], err[2];
        if (pipe(out) != 0)
            return;
        if (pipe(err) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        // Built before the fork: the child of a threaded process may only call what is async-signal-safe.
        std::vector<char *> argv{const_cast<char *>(QELT_STATUS_PROGRAM)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            close(out[0]);
            close(err[0]);
            // Copies of standard error hold them: an open here would go through umockdev's preload.
            for (int fd = STDERR_FILENO + 1; fd <= STDERR_FILENO + heldOpen; ++fd)
                dup2(STDERR_FILENO, fd);
            execv(QELT_STATUS_PROGRAM, argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~StatusProcess()
    {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, err_})
            if (fd >= 0)
                close(fd);
    }

    StatusProcess(const StatusProcess &) = delete;
    StatusProcess &operator=(const StatusProcess &) = delete;

    // The next whole line of standard output; false when none came within the time.
    bool Line(std::string &line, std::chrono::milliseconds within = std::chrono::seconds(15))
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            const std::size_t end = output_.find('\n');
            if (end != std::string::npos) {
                line = output_.substr(0, end);
                output_.erase(0, end + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Read(int(left.count())))
                return false;
        }
    }

    // Sends SIGTERM and waits for the end: the exit status, 128 + the signal that ended it, or -1
    // when it did not end within the time (it is killed then).
    int Stop(std::chrono::milliseconds within = std::chrono::seconds(20))
    {
        if (pid_ <= 0)
            return -1;
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + within;
        do {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                while (Read(0)) {
                }
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
        } while (Read(50) || std::chrono::steady_clock::now() < deadline);
        return -1;
    }

    const std::string &Errors()
    {
        while (Read(0)) {
        }
        return errors_;
    }

private:
    // Takes what either pipe holds within the time; false when nothing came. A pipe at its end is
    // closed, so that poll waits on the other (or out the time) instead of returning at once.
    bool Read(int milliseconds)
    {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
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
                (i == 0 ? output_ : errors_).append(buffer, std::size_t(n));
                got = true;
            } else if (n == 0) {
                close(*ends[i]);
                *ends[i] = -1;
            }
        }
        return got;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    int status_ = -1;
    std::string output_, errors_;
};

} // namespace qelt::test
