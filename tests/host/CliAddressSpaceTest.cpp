// Under an address-space limit (ulimit -v) every command ends, with its result or with
// exit code 1 and a message: never a hang, never a crash.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>

#include "HostTestSupport.h"
#include "TempDir.h"

namespace {

// Runs the tool with its address space limited to `kilobytes`, as `ulimit -v` does: the
// limit is this process's while the tool starts, which inherits it.
Result runLimited(rlim_t kilobytes, const std::vector<std::string>& args, const std::string& folder) {
    struct rlimit old {};
    ::getrlimit(RLIMIT_AS, &old);
    struct rlimit limited = old;
    limited.rlim_cur = kilobytes * 1024;
    TempDir io;
    RunOptions options;
    options.folder = folder;
    options.seconds = 60;
    Result r;
    pid_t pid = -1;
    if (::setrlimit(RLIMIT_AS, &limited) == 0) {
        pid = spawnTool(args, io.file("stdout"), io.file("stderr"), options);
        ::setrlimit(RLIMIT_AS, &old);
    }
    r.exit = waitExit(pid, options.seconds);
    r.out = slurp(io.file("stdout"));
    r.err = slurp(io.file("stderr"));
    return r;
}

}  // namespace

TEST(CliAddressSpace, EveryCommandEndsWithItsResultOrAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
    TempDir dir;
    std::ofstream(dir.file("scene.json")) << slurp(std::string(SKELN_SOURCE_DIR) + "/examples/basic.json");
    struct Case {
        rlim_t kilobytes;
        std::vector<std::string> args;
        int exit;
        const char* says;  // on standard error
    };
    const Case cases[] = {
        {60000, {"render", "scene.json", "-o", "a.png"}, 1, "out of memory"},
        {1000000, {"params"}, 0, ""},
        // The workers leave room for the rest: a pool that took all it could get would
        // leave the GL driver none.
        {1000000, {"render", "scene.json", "-o", "b.png", "--threads", "200"}, 0,
         "threads could start (the address-space limit leaves too little room); working on those"},
        {1500000, {"render", "scene.json", "-o", "f%03d.png", "--frames", "0..199", "--threads", "200"}, 1,
         "render fewer frames at once (--threads)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ulimit -v " + std::to_string(c.kilobytes) + "; " + commandLine(c.args));
        const Result r = runLimited(c.kilobytes, c.args, dir.path);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}
