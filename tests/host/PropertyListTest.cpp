// The plug-in's property list: its bytes, the file beside the library, and the reader.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "BuildConfig.h"
#include "PropertyList.h"
#include "Scene.h"

using namespace skeln;

namespace {

// Reads four bytes at at as a little-endian 32-bit value. The caller must keep at + 4 within b.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
// Takes n bytes as they are, zeros included, so keys and padded data compare byte for byte.
std::string raw(const std::vector<uint8_t>& b, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}
// A four-character code as the host reads it: the integer's bytes from the most significant one.
std::string codeAt(const std::vector<uint8_t>& b, size_t at) {
    // For example, the bytes "MIB8" read little-endian and unpacked from the top byte give "8BIM".
    const uint32_t v = le32(b, at);
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Reads the whole file as bytes.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The process id in the name keeps concurrent test processes from writing the same file.
std::string tempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = ::testing::TempDir() + "skeln_pipl_" + std::to_string(::getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Writes bytes to a temporary file and runs the reader on it. It returns the HostError text, or
// "<no error>" if the read succeeded, and removes the file either way.
std::string readError(const std::vector<uint8_t>& bytes, const std::string& name = "x.pipl") {
    const std::string path = tempFile(name, bytes);
    std::string msg = "<no error>";
    try {
        readPropertyList(path);
    } catch (const HostError& e) {
        msg = e.what();
    }
    std::remove(path.c_str());
    return msg;
}

// The build tree: the plug-in lives in its bin folder.
std::string buildDir() {
    std::string p = SKELN_PLUGIN_PATH;
    p = p.substr(0, p.find_last_of('/'));
    return p.substr(0, p.find_last_of('/'));
}

}  // namespace

// Checked field by field against the documented layout, not against the builder's own output.
// The Windows list and the macOS one differ only in the version.
TEST(PropertyList, BytesFollowTheLayout) {
    // Both build versions must give the same layout, with only the version row's bytes differing.
    for (const uint32_t version : {BuildConfig::kWindowsVersion, BuildConfig::kMacosVersion}) {
        SCOPED_TRACE(version);
        const std::vector<uint8_t> b = buildPropertyList(version);
        // 10 header bytes, plus twelve 16-byte row headers (192), plus 80 bytes of padded data,
        // makes 282.
        ASSERT_EQ(b.size(), 282u);
        // Header: a 16-bit marker of 1, a 32-bit zero, then a 32-bit count of 12 rows.
        EXPECT_EQ(le16(b, 0), 1);
        EXPECT_EQ(le32(b, 2), 0u);
        EXPECT_EQ(le32(b, 6), 12u);

        struct Row {
            const char* keyOnDisk;
            uint32_t length;
            std::string data;  // bytes on disk, padding included
        };
        // Runs of zeros serve as terminators and as padding to a multiple of four.
        const std::string z1(1, '\0'), z2(2, '\0'), z3(3, '\0'), z4(4, '\0');
        // Keys are written as they are stored, which codeAt reads back as the codes listed in the
        // next test. length is the declared length, and data may be longer by its padding.
        const std::vector<Row> rows = {
            {"dnik", 4, "TKFe"},
            {"eman", 16, "\x0cSkeln Stroke" + z3},
            {"gtac", 8, "\x06Quobel" + z1},
            {"4668", 16, "EntryPointFunc" + z1 + z1},
            {"RVPe", 4, std::string("\x02\0\0\0", 4)},
            {"RVSe", 4, std::string("\x0d\0\x02\0", 4)},
            {"REVe", 4, std::string(version == 0x8001u ? "\x01\x80\0\0" : "\x01\x80\x08\0", 4)},
            {"FNIe", 2, z2 + z2},
            {"OLGe", 4, std::string("\0\0\0\x04", 4)},
            {"2LGe", 4, std::string("\x08\0\0\0", 4)},
            {"ANMe", 8, "\x04QBTD" + z3},
            {"LFea", 4, z4},
        };
        // Rows start right after the 10-byte header.
        size_t at = 10;
        for (const Row& r : rows) {
            SCOPED_TRACE(r.keyOnDisk);
            // Each row header is a vendor, a key, a zero word and then the length.
            ASSERT_LE(at + 16, b.size());
            EXPECT_EQ(raw(b, at, 4), "MIB8");  // vendor '8BIM'
            EXPECT_EQ(raw(b, at + 4, 4), r.keyOnDisk);
            EXPECT_EQ(le32(b, at + 8), 0u);
            EXPECT_EQ(le32(b, at + 12), r.length);
            EXPECT_EQ(raw(b, at + 16, r.data.size()), r.data);
            at += 16 + r.data.size();
        }
        // The rows must end exactly at the end of the buffer, with no trailing bytes.
        EXPECT_EQ(at, b.size());
    }
}

TEST(PropertyList, FourCharacterCodesReadBackInOrder) {
    const std::vector<uint8_t> b = buildPropertyList(BuildConfig::kVersion);
    const std::vector<std::string> keys = {"kind", "name", "catg", "8664", "ePVR", "eSVR",
                                           "eVER", "eINF", "eGLO", "eGL2", "eMNA", "aeFL"};
    size_t at = 10;
    for (const std::string& key : keys) {
        EXPECT_EQ(codeAt(b, at), "8BIM");
        EXPECT_EQ(codeAt(b, at + 4), key);
        if (key == "kind") {
            EXPECT_EQ(codeAt(b, at + 16), "eFKT");
        }
        // Data is padded to a multiple of four, so a length of 2 advances 4 and a length of 16
        // advances 16.
        at += 16 + ((le32(b, at + 12) + 3) & ~3u);
    }
    EXPECT_EQ(at, b.size());
}

// The list beside the library must agree with the code: the export, and the version and
// flags that this build's global set-up writes.
TEST(PropertyList, AgreesWithTheCode) {
    const std::vector<uint8_t> b = readFile(propertyListPathFor(SKELN_PLUGIN_PATH));
    ASSERT_EQ(b.size(), 282u);
    // By the row arithmetic, the entry point's data starts at 102: 10 + 20 + 32 + 24 for the first
    // three rows, plus 16 for its own header. Its 14 characters and terminator make 15 bytes.
    EXPECT_EQ(raw(b, 102, 15), std::string(BuildConfig::kEntryPointName) + '\0');
    EXPECT_EQ(BuildConfig::kWindowsVersion, 0x8001u);  // 0.1.0, development, build 1
    EXPECT_EQ(BuildConfig::kMacosVersion, 0x88001u);   // 1.1.0, development, build 1
    // By the same arithmetic, the first flags' data is at 214 and the second flags' at 234.
    EXPECT_EQ(int32_t(le32(b, 214)), BuildConfig::kOutFlags);
    EXPECT_EQ(int32_t(le32(b, 234)), BuildConfig::kOutFlags2);

    // The library exports the named entry point.
    void* lib = ::dlopen(SKELN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    // Looks up the export by the same name the list records.
    auto entry = reinterpret_cast<PF_EntryPointFunc>(::dlsym(lib, BuildConfig::kEntryPointName));
    ASSERT_NE(entry, nullptr);

    // Global set-up writes version and flags before anything can fail, even without suite access.
    PF_InData in{};
    PF_OutData out{};
    // Called with a zeroed in_data that gives no suite access, and null for the remaining
    // pointers.
    entry(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr);
    EXPECT_EQ(out.out_flags, int32_t(le32(b, 214)));
    EXPECT_EQ(out.out_flags2, int32_t(le32(b, 234)));
    // The version row's data is at offset 174.
    EXPECT_EQ(out.my_version, le32(b, 174));
    EXPECT_EQ(out.my_version, BuildConfig::kVersion);
    // Set-down balances set-up before the library is unloaded.
    entry(PF_Cmd_GLOBAL_SETDOWN, &in, &out, nullptr, nullptr, nullptr);
    ::dlclose(lib);
}

TEST(PropertyList, BuildPlacesTheListBesideTheLibrary) {
    const std::string path = propertyListPathFor(SKELN_PLUGIN_PATH);
    // The file on disk equals a fresh build of the list for this build's version.
    EXPECT_EQ(readFile(path), buildPropertyList(BuildConfig::kVersion));
    const PluginProperties p = readPropertyList(path);
    EXPECT_EQ(p.kind, "eFKT");
    EXPECT_EQ(p.name, "Skeln Stroke");
    EXPECT_EQ(p.category, "Quobel");
    EXPECT_EQ(p.entryPoint, "EntryPointFunc");
    EXPECT_EQ(p.matchName, "QBTD");
    EXPECT_EQ(p.specMajor, 13);
    EXPECT_EQ(p.specMinor, 2);
    EXPECT_EQ(p.version, 0x88001u);  // this build writes the macOS build's version
    EXPECT_EQ(p.outFlags, 0x04000000);
    EXPECT_EQ(p.outFlags2, 8);

    // The Windows resource script generated with it holds the same bytes, as 16-bit words.
    const std::string rcPath = buildDir() + "/resources/SkelnStroke.rc";
    std::ifstream rc(rcPath);
    ASSERT_TRUE(rc) << rcPath;
    const std::string script((std::istreambuf_iterator<char>(rc)), std::istreambuf_iterator<char>());
    EXPECT_NE(script.find("LANGUAGE 0x09, 0x01"), std::string::npos);
    EXPECT_NE(script.find("16000 PIPL"), std::string::npos);
    EXPECT_NE(script.find("2 24 \"SkelnStroke.manifest\""), std::string::npos);
    const auto b = buildPropertyList(BuildConfig::kVersion);
    std::string words;
    // Pairs the bytes little-endian into 16-bit words written as 0x%04X. 282 bytes give 141 words,
    // and the even size keeps b[i + 1] in range.
    for (size_t i = 0; i < b.size(); i += 2) {
        char w[8];
        std::snprintf(w, sizeof w, "0x%04X", unsigned(b[i] | (b[i + 1] << 8)));
        words += w;
    }
    std::string found;
    // Collects each six-character 0x token between BEGIN and the first END, in order.
    for (size_t i = script.find("0x", script.find("BEGIN")); i != std::string::npos && i < script.find("END");
         i = script.find("0x", i + 6))
        found += script.substr(i, 6);
    EXPECT_EQ(found, words);
    std::ifstream manifest(buildDir() + "/resources/SkelnStroke.manifest");
    const std::string m((std::istreambuf_iterator<char>(manifest)), std::istreambuf_iterator<char>());
    EXPECT_NE(m.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
}

TEST(PropertyList, PathBesideTheLibrary) {
    // The library's extension is replaced. A name with no extension, or with a dot only in a
    // folder, gets .pipl appended, and a leading dot does not mark an extension.
    EXPECT_EQ(propertyListPathFor("/a/b/SkelnStroke.so"), "/a/b/SkelnStroke.pipl");
    EXPECT_EQ(propertyListPathFor("SkelnStroke.aex"), "SkelnStroke.pipl");
    EXPECT_EQ(propertyListPathFor("/a.b/SkelnStroke"), "/a.b/SkelnStroke.pipl");
    EXPECT_EQ(propertyListPathFor("/a/.hidden"), "/a/.hidden.pipl");
}

TEST(PropertyList, ReaderRejectsDamagedLists) {
    const std::vector<uint8_t> good = buildPropertyList(BuildConfig::kVersion);
    // Every truncation is a clear error, never a crash or an over-read.
    for (size_t n = 0; n < good.size(); ++n) {
        const std::string msg = readError(std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
        EXPECT_TRUE(msg.find("truncated") != std::string::npos || msg.find("malformed") != std::string::npos)
            << n << ": " << msg;
    }

    struct Case {
        size_t offset;
        std::string bytes;
        std::string what;
    };
    // The offsets follow the row arithmetic. 26 is kind's data, 0 the marker, 6 the count, 10 the
    // first vendor, 14 the first key and 22 kind's length. 34 is the name row's key, 46 its first
    // data byte, and 114 covers the entry point's last two characters, terminator and padding.
    const std::vector<Case> cases = {
        {26, "XKFe", "kind 'eFKX', not an effect"},   // kind eFKX
        {0, std::string("\x02", 1), "format marker"},  // marker 2
        {6, std::string("\x0b", 1), "expected 12 properties"},
        {10, "MIB9", "vendor '9BIM'"},
        {14, "dniK", "unknown property 'Kind'"},
        {22, std::string("\x08", 1), "property 'kind' has length 8"},
        {30 + 4, "dnik", "appears twice"},  // name's key replaced by a second 'kind'
        {46, std::string("\x10", 1), "longer than its property"},  // name's length byte 16 > 15 characters
        {114, "xxxx", "no terminator"},  // the entry point's terminator and padding overwritten
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        // Patches a copy of the good list, so only the named bytes change.
        std::memcpy(bad.data() + c.offset, c.bytes.data(), c.bytes.size());
        const std::string msg = readError(bad);
        EXPECT_NE(msg.find(c.what), std::string::npos) << msg;
        // Every message names the file it came from.
        EXPECT_NE(msg.find("x.pipl"), std::string::npos) << msg;
    }

    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    // A single extra zero byte after the last row.
    EXPECT_NE(readError(longer).find("1 bytes follow the last property"), std::string::npos);

    // Only a regular file of sensible size is read; a FIFO would block the tool.
    const std::string dir = ::testing::TempDir();
    const std::string fifo = dir + "skeln_fifo.pipl", huge = dir + "skeln_huge.pipl";
    ::unlink(fifo.c_str());
    // The unlink just before removes a FIFO left from an earlier run, since mkfifo fails when the
    // path exists.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    { std::ofstream(huge) << "x"; }
    // 2 << 20 is 2097152 bytes, twice the 1 MiB limit, and truncate extends the file without
    // writing the data.
    ASSERT_EQ(::truncate(huge.c_str(), off_t(2) << 20), 0);
    const struct {
        std::string path, reason;
    } unreadable[] = {
        {dir + "skeln_no_such.pipl", "No such file"},
        {fifo, "it is a FIFO, not a regular file"},
        {dir, "it is a folder, not a regular file"},
        {huge, "the file is 2097152 bytes, over the limit of 1 MiB"},
    };
    for (const auto& c : unreadable) {
        try {
            readPropertyList(c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const HostError& e) {
            // The expected message is the path, a fixed text, and then the reason.
            EXPECT_NE(std::string(e.what()).find(c.path + ": cannot read the plug-in's property list: " + c.reason),
                      std::string::npos)
                << e.what();
        }
    }
    ::unlink(fifo.c_str());
    ::unlink(huge.c_str());
}
