// Reading only regular files within a size, and replacing files whole and safely.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Files.h"
#include "Host.h"
#include "HostTestSupport.h"
#include "TempDir.h"

using namespace skeln;

namespace {

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode) : 0u;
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
    const std::vector<Case> cases = {
        {dir.file("ten"), 10, ""},
        {dir.file("ten"), 9, ": cannot read the scene: the file is 10 bytes, over the limit of 0 MiB"},
        {dir.file("fifo"), 100, ": cannot read the scene: it is a FIFO, not a regular file"},
        {dir.file("folder"), 100, ": cannot read the scene: it is a folder, not a regular file"},
        {"/dev/zero", 100, ": cannot read the scene: it is a device, not a regular file"},
        {dir.file("none"), 100, ": cannot read the scene: No such file or directory"},
    };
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
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("link"), "it is a symbolic link, not a regular file"},
        {dir.file("hard"), "it has 2 hard links, which a new file would not share"},
        {dir.file("fifo"), "it is a FIFO, not a regular file"},
        {dir.file("folder"), "it is a folder, not a regular file"},
        {"/dev/null", "it is a device, not a regular file"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(replaceProblem(path), reason);
        EXPECT_EQ(errorOf([&] { writeFileReplacing(path, "the image", "new"); }),
                  path + ": cannot write the image: " + reason);
    }
    EXPECT_EQ(slurp(dir.file("target")), "keep");
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file("link"))));
    EXPECT_TRUE(S_ISFIFO(modeOf(dir.file("fifo"))));
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "folder", "hard", "link", "target"}));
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
