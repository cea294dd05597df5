// Reading only regular files within a size, and replacing files whole and safely.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "Files.h"
#include "FilesInternal.h"
#include "Host.h"
#include "HostTestSupport.h"
#include "TempDir.h"

using namespace skeln;

namespace {

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode) : 0u;
}

// Whether the folder holds a temporary file of a write in progress.
bool holdsTemporary(const TempDir& dir) {
    for (const auto& name : dir.entries())
        if (name.find(".tmp-") != std::string::npos) return true;
    return false;
}

// Runs `f` in a child process; its wait status.
int inChild(const std::function<void()>& f) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        f();
        ::_exit(0);
    }
    int status = -1;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

}  // namespace

TEST(Files, OnlyRegularFilesWithinTheLimitAreRead) {
    TempDir dir;
    ::mkfifo(dir.file("fifo").c_str(), 0600);  // opening it for reading would wait for a writer
    ::mkdir(dir.file("folder").c_str(), 0700);
    std::ofstream(dir.file("ten")) << "0123456789";
    struct Case {
        std::string path;
        uint64_t limit;
        std::string error;  // "" when it is read
    };
    std::vector<Case> cases = {
        {dir.file("ten"), 10, ""},
        {dir.file("ten"), 9, ": cannot read the scene: the file is 10 bytes, over the limit of 0 MiB"},
        {dir.file("fifo"), 100, ": cannot read the scene: it is a FIFO, not a regular file"},
        {dir.file("folder"), 100, ": cannot read the scene: it is a folder, not a regular file"},
        {dir.file("none"), 100, ": cannot read the scene: No such file or directory"},
    };
    const std::string zero = dir.device("zero", 1, 5);
    if (!zero.empty())
        cases.push_back({zero, 100, ": cannot read the scene: it is a device, not a regular file"});
    else
        std::printf("note: no device node can be made here; the device case is left out\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text;
        const std::string msg = errorOf([&] { text = readRegularFile(c.path, "the scene", c.limit); });
        if (c.error.empty()) {
            EXPECT_EQ(text, "0123456789");
        } else {
            EXPECT_EQ(msg, c.path + c.error);
        }
    }
    ::rmdir(dir.file("folder").c_str());
}

TEST(Files, ReplacingKeepsTheModeAndNewFilesFollowTheUmask) {
    TempDir dir;
    const std::string path = dir.file("out");
    std::ofstream(path) << "old";
    ::chmod(path.c_str(), 0640);
    writeFileReplacing(path, "the file", "new");
    EXPECT_EQ(slurp(path), "new");
    EXPECT_EQ(modeOf(path) & 07777, 0640u);

    const mode_t mask = ::umask(022);
    writeFileReplacing(dir.file("fresh"), "the file", "x");
    ::umask(mask);
    EXPECT_EQ(modeOf(dir.file("fresh")) & 07777, 0644u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fresh", "out"}));
}

// Links, special files and files with other names are left as they are.
TEST(Files, WhatANewFileCannotReplaceIsLeftAlone) {
    TempDir dir;
    std::ofstream(dir.file("target")) << "keep";
    ::symlink(dir.file("target").c_str(), dir.file("link").c_str());
    ::link(dir.file("target").c_str(), dir.file("hard").c_str());
    ::mkfifo(dir.file("fifo").c_str(), 0600);
    ::mkdir(dir.file("folder").c_str(), 0700);
    std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("link"), "it is a symbolic link, not a regular file"},
        {dir.file("hard"), "it has 2 hard links, which a new file would not share"},
        {dir.file("fifo"), "it is a FIFO, not a regular file"},
        {dir.file("folder"), "it is a folder, not a regular file"},
    };
    const std::string null = dir.device("null", 1, 3);
    if (!null.empty())
        cases.emplace_back(null, "it is a device, not a regular file");
    else
        std::printf("note: no device node can be made here; the device case is left out\n");
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(replaceProblem(path), reason);
        EXPECT_EQ(errorOf([&] { writeFileReplacing(path, "the image", "new"); }),
                  path + ": cannot write the image: " + reason);
    }
    EXPECT_EQ(slurp(dir.file("target")), "keep");
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file("link"))));
    EXPECT_TRUE(S_ISFIFO(modeOf(dir.file("fifo"))));
    std::vector<std::string> names = {"fifo", "folder", "hard", "link", "target"};
    if (!null.empty()) {
        EXPECT_TRUE(S_ISCHR(modeOf(null)));
        names.insert(names.begin() + 4, "null");
    }
    EXPECT_EQ(dir.entries(), names);
    ::rmdir(dir.file("folder").c_str());
}

// Links planted on the temporary names are never written through.
TEST(Files, PlantedLinksOnTemporaryNamesAreNotFollowed) {
    TempDir dir;
    std::ofstream(dir.file("victim")) << "keep";
    const std::string out = dir.file("out.json");
    const std::string prefix = out + ".tmp-" + std::to_string(::getpid()) + "-";
    for (int serial = 0; serial < 1000; ++serial)
        ASSERT_EQ(::symlink(dir.file("victim").c_str(), (prefix + std::to_string(serial)).c_str()), 0);
    const std::string msg = errorOf([&] { writeFileReplacing(out, "the scene", "planted?"); });
    EXPECT_EQ(msg, out + ": cannot write the scene: no free temporary name");
    EXPECT_EQ(slurp(dir.file("victim")), "keep");
    EXPECT_EQ(dir.entries().size(), 1001u);  // no output, no new file
}

// The longest valid name still gets a valid temporary name beside it.
TEST(Files, LongestValidNameCanBeWritten) {
    TempDir dir;
    for (size_t length : {200u, 244u, 250u, 255u}) {
        const std::string path = dir.file(std::string(length - 4, 'n') + ".png");
        writeFileReplacing(path, "the image", "x");
        writeFileReplacing(path, "the image", "y");
        EXPECT_EQ(slurp(path), "y") << length;
        ::unlink(path.c_str());
    }
    EXPECT_TRUE(dir.entries().empty());
}

// A write that fails once its temporary file exists leaves the folder as it was.
TEST(Files, FailedWriteLeavesNoTemporary) {
    struct Case {
        const char* what;
        bool exists;     // an old file is to be replaced
        bool sizeLimit;  // the file system refuses the bytes (the process's file size limit)
    };
    for (const Case c : {Case{"the writer throws", false, false}, Case{"the writer throws", true, false},
                         Case{"the bytes cannot be written", false, true},
                         Case{"the bytes cannot be written", true, true}}) {
        SCOPED_TRACE(std::string(c.what) + (c.exists ? ", replacing" : ""));
        TempDir dir;
        const std::string path = dir.file("out.png");
        if (c.exists) std::ofstream(path) << "old";
        const std::vector<std::string> before = dir.entries();
        const int status = inChild([&] {
            if (c.sizeLimit) {
                ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
                const rlimit limit{4096, 4096};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            bool seen = false;
            const std::string msg = errorOf([&] {
                writeFileReplacing(path, "the image", [&](std::FILE* f) {
                    seen = holdsTemporary(dir);
                    const std::string block(1 << 16, 'x');
                    std::fwrite(block.data(), 1, block.size(), f);
                    if (!c.sizeLimit) throw HostError("stopped while writing");
                });
            });
            const std::string want = c.sizeLimit ? path + ": cannot write the image: File too large" : "stopped while writing";
            ::_exit(seen && msg == want ? 0 : 1);
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the temporary existed, the failure was reported";
        EXPECT_EQ(dir.entries(), before);
        if (c.exists) {
            EXPECT_EQ(slurp(path), "old");
        }
    }
}

// A signal that ends the process while a file is being written removes its temporary
// file, and the process still ends by that signal; an ignored signal stays ignored.
// So it stays after many files written before, and when the temporary's first name
// is taken: the file there, another's, is left alone.
TEST(Files, SignalsRemoveTheTemporaryAndEndTheProcess) {
    struct Case {
        int sig;
        bool otherThread;  // the signal arrives on another thread than the writer's
        bool ignored;
        int before = 0;          // files written before, one temporary each
        bool nameTaken = false;  // a file of another's has the temporary's first name
    };
    std::vector<Case> cases;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        for (bool other : {false, true}) cases.push_back({sig, other, false});
    cases.push_back({SIGPIPE, false, true});
    cases.push_back({SIGHUP, true, true});
    cases.push_back({SIGTERM, false, false, 1000});  // far more than are written at once
    cases.push_back({SIGTERM, false, false, 0, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.otherThread ? ", on another thread" : "") +
                     (c.ignored ? ", ignored" : "") + (c.before ? ", after many files" : "") +
                     (c.nameTaken ? ", its name taken" : ""));
        TempDir dir;
        const std::string path = dir.file("out.png");
        std::ofstream(path) << "old";
        const int status = inChild([&] {
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
            if (c.ignored) ::signal(c.sig, SIG_IGN);
            removeTemporariesOnSignals();
            for (int i = 0; i < c.before; ++i) writeFileReplacing(path, "the image", "old");
            if (c.nameTaken) {
                // The next write's first name follows this one's.
                std::string name;
                writeFileReplacing(path, "the image", [&](std::FILE* f) {
                    std::fputs("old", f);
                    for (const auto& entry : dir.entries())
                        if (entry.find(".tmp-") != std::string::npos) name = entry;
                });
                const size_t dash = name.rfind('-');
                if (dash == std::string::npos) ::_exit(4);
                name = name.substr(0, dash + 1) + std::to_string(std::stoul(name.substr(dash + 1)) + 1);
                std::ofstream(dir.file(name)) << "another's";
            }
            writeFileReplacing(path, "the image", [&](std::FILE* f) {
                std::fputs("new", f);
                std::fflush(f);
                if (!holdsTemporary(dir)) ::_exit(3);
                if (c.otherThread)
                    std::thread([&] { ::raise(c.sig); }).join();
                else
                    ::raise(c.sig);
            });
        });
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(slurp(path), "new");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
            EXPECT_EQ(slurp(path), "old");
        }
        std::vector<std::string> others;
        for (const auto& name : dir.entries())
            if (name != "out.png") others.push_back(name);
        if (c.nameTaken) {
            ASSERT_EQ(others.size(), 1u) << "the other's file was removed";
            EXPECT_EQ(slurp(dir.file(others[0])), "another's");
        } else {
            EXPECT_EQ(others, std::vector<std::string>{});
        }
    }
}

// A signal that comes on the writing thread while it creates and registers a
// temporary file (waiting for it cannot help there) still has the file removed. Sent
// at moments spread over many temporaries, some land just then.
TEST(Files, SignalWhileATemporaryIsCreatedStillRemovesIt) {
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        TempDir dir;
        const int status = inChild([&] {
            ::signal(SIGTERM, SIG_DFL);
            removeTemporariesOnSignals();
            std::atomic<bool> writing{false};
            std::thread writer([&] {
                writing = true;
                for (unsigned i = 0;; ++i) {
                    const std::string name = dir.file("out.png.tmp-" + std::to_string(i));
                    int slot = -1;
                    const int fd = createTemporary(name, 0600, slot);
                    if (fd < 0) ::_exit(3);
                    ::close(fd);
                    ::unlink(name.c_str());
                    releaseTemporary(slot);
                }
            });
            while (!writing) std::this_thread::yield();
            ::usleep(useconds_t(100 + trial * 37 % 400));
            ::pthread_kill(writer.native_handle(), SIGTERM);
            writer.join();
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        if (holdsTemporary(dir)) {
            ADD_FAILURE() << "a temporary file was left";
            break;
        }
    }
}
