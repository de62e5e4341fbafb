/*
 * Runs helper programs for tests through posix_spawn with pipes. runProcess runs one to its end
 * and collects its stdout, its stderr and its exit status, while Background keeps one running with
 * a pipe to its stdin and a pipe from its stdout, so a test can read lines as they appear. Both go
 * through spawnPiped, which makes two close-on-exec pipes, duplicates the child's ends onto the
 * requested descriptors and closes those ends in this process.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace Quendrix::test {

namespace {
// The pointers point into `texts`, which must outlive them and stay unchanged; the trailing
// nullptr ends the list as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> ptrs;
    for (std::string& t : texts) ptrs.push_back(t.data());
    ptrs.push_back(nullptr);
    return ptrs;
}

// Starts `argv` in `cwd` (empty: this process's) with a pipe on each of the program's
// descriptors `childFds` (0: it reads the pipe, 1 or 2: it writes it); `parentEnds`
// receives this process's ends, in order.
pid_t spawnPiped(std::vector<std::string> argv, char** envp, const std::array<int, 2>& childFds,
                 std::array<int, 2>& parentEnds, const std::filesystem::path& cwd = {}) {
    std::vector<char*> argp = pointers(argv);
    int pipes[2][2];
    // O_CLOEXEC keeps every pipe end out of spawned programs except the ones dup2 places on the
    // target descriptors, because duplicates do not carry the flag.
    if (pipe2(pipes[0], O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(pipes[1], O_CLOEXEC) != 0) {
        close(pipes[0][0]);
        close(pipes[0][1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int childEnds[2];
    for (int i = 0; i < 2; ++i) {
        // With childFds {0, 1}, the child reads pipe 0 as its stdin and writes pipe 1 as its
        // stdout, so parentEnds becomes {writer to its stdin, reader of its stdout}.
        const bool reads = childFds[i] == 0;
        childEnds[i] = pipes[i][reads ? 0 : 1];
        parentEnds[i] = pipes[i][reads ? 1 : 0];
        posix_spawn_file_actions_adddup2(&actions, childEnds[i], childFds[i]);
    }
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    // These ends must be closed here, or a write end would stay open in this process and reads
    // would never see end of file.
    close(childEnds[0]);
    close(childEnds[1]);
    if (spawned != 0) {
        close(parentEnds[0]);
        close(parentEnds[1]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
    return pid;
}
}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         const std::vector<std::string>& unset, const std::filesystem::path& cwd) {
    // Copies every variable except those named in `unset`, then appends extraEnv.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        if (std::find(unset.begin(), unset.end(), name) == unset.end()) env.emplace_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp = pointers(env);
    std::array<int, 2> ends;
    const pid_t pid = spawnPiped(argv, envp.data(), {1, 2}, ends, cwd);

    ProcessResult result{{}, {}, -1};
    std::array<pollfd, 2> fds{{{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}}};
    std::string* sinks[] = {&result.out, &result.err};
    // Both pipes are drained together so the child cannot block on one full pipe while this loop
    // waits on the other; a failed poll, such as one interrupted by a signal, is retried, and end
    // of file or a read error closes that pipe.
    for (int open = 2; open > 0;) {
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A killed child gets 128 plus its signal number, as shells report it, so SIGKILL (9) gives
    // 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

Background::Background(const std::vector<std::string>& argv) {
    std::array<int, 2> ends;
    // The child inherits this process's environment and stderr.
    pid_ = spawnPiped(argv, environ, {0, 1}, ends);
    in_ = ends[0];
    out_ = ends[1];
}

Background::~Background() {
    // Closing stdin gives the child end of file, and it then has about ten seconds (1000 polls 10
    // ms apart) to exit before SIGKILL; an error from waitpid also ends the wait.
    close(in_);
    close(out_);
    int wstatus = 0;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid_, &wstatus, WNOHANG) != 0) return;
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &wstatus, 0);
}

// The deadline covers the whole call rather than each read, and the returned line lacks its '\n'.
// Bytes after the first newline stay in buffered_ for later calls, and end of file before a
// newline throws even when part of a line is buffered.
std::string Background::readLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0) continue;  // interrupted
        if (ready == 0)
            throw std::runtime_error("the program printed no line within " + std::to_string(timeoutMs) + " ms");
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("the program ended before it printed a line");
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace Quendrix::test
