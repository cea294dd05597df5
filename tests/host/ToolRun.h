// Running one of the tools as a user does, in a process of its own: what it printed
// and how it ended. Plain POSIX, so that the macOS tests can use it too.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"

extern char** environ;

// What a run of one of the tools gave.
struct Result {
    int exit = -1;
    std::string out, err;
};

// The whole content of a file ("" if it cannot be read).
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct RunOptions {
    const char* tool = SKELN_HOST_TOOL;
    std::string folder;                           // where it runs; "": this process's folder
    std::optional<std::vector<std::string>> env;  // its whole environment; none: this process's
    int seconds = 300;                            // longer is a hang: it is killed
    bool interruptIgnored = false;                // started as a background job is: SIGINT ignored
};

// Starts the tool with an empty pipe for its input (no file of the machine is opened)
// and its output going to files (no pipe can fill up and block it). -1 if it cannot start.
// Every signal starts with its default action and unblocked, however the tests were
// started (a background job ignores SIGINT); with `interruptIgnored`, a shell starts
// it as one.
inline pid_t spawnTool(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath,
                       const RunOptions& options = {}) {
    int input[2];
    if (::pipe(input) != 0) return -1;
    for (int fd : input) ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // only the copy on 0 reaches the tool
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    // O_NOCTTY: the error path may be a terminal of the test's own.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY;
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), flags, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), flags, 0644);
    std::vector<std::string> all = {options.tool};
    if (options.interruptIgnored) all = {"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\"", options.tool};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars = options.env.value_or(std::vector<std::string>());
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, unblocked;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    sigemptyset(&unblocked);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &unblocked);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), options.env ? envp.data() : environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(input[1]);
    return pid;
}

// The exit code, 128 + the signal that ended it, or -1 when it did not start or still
// ran after `seconds` (a hang: it is killed). `meanwhile` runs at every look.
inline int waitExit(pid_t pid, int seconds = 300, const std::function<void()>& meanwhile = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (pid > 0) {
        if (meanwhile) meanwhile();
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        ::usleep(10000);
    }
    return -1;
}

// The arguments as one line, for a test's trace.
inline std::string commandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    return line;
}

inline Result run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    TempDir io;
    Result r;
    r.exit = waitExit(spawnTool(args, io.file("stdout"), io.file("stderr"), options), options.seconds);
    r.out = slurp(io.file("stdout"));
    r.err = slurp(io.file("stderr"));
    return r;
}
