/*
 * Builds and parses the effect's property list: a little-endian byte stream with a 10-byte head
 * (format marker, list version, property count) followed by twelve properties, each with a 16-byte
 * head (vendor, key, id, length) and data padded to a multiple of 4. buildPropertyList writes this
 * layout from BuildConfig's values, and parsePropertyList checks the same layout strictly before
 * filling PluginProperties. readPluginProperties chooses the source: on Windows the PIPL resource
 * inside the library, elsewhere a .pipl file beside it. setupDisagreements then compares the
 * listed version and flags with what global set-up reported.
 */
#include "PropertyList.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "BuildConfig.h"
#include "Files.h"
#include "Host.h"

namespace skeln {

namespace {

// A four-character code is the big-endian reading of its characters, stored as a
// little-endian integer: on disk its bytes stand reversed.
constexpr uint32_t fourCC(const char (&c)[5]) {
    // fourCC("8BIM") is 0x3842494D; written little-endian by Writer::u32, its bytes on disk are 4D
    // 49 42 38.
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

// Inverse of fourCC: the top byte becomes the first character; bytes that are not printable are
// copied unchanged.
std::string fourCCText(uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = char((code >> (24 - 8 * i)) & 0xff);
    return s;
}

constexpr uint32_t kVendor = fourCC("8BIM");
// Vendor, key, id and length, four bytes each.
constexpr int kPropertyHeadSize = 16;
constexpr int kPropertyCount = 12;

// Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8, 0 stays 0.
size_t roundUp4(size_t n) { return (n + 3) & ~size_t(3); }

struct Writer {
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    // Low byte first, as the reader expects.
    void u16(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void pad(size_t n) { bytes.insert(bytes.end(), n, 0); }
};

// One property: head, then the data and the zero bytes that bring it to a multiple
// of 4. `length` is what the head says; the info-flags property counts less than it holds.
void property(Writer& w, uint32_t key, const std::vector<uint8_t>& data, uint32_t length) {
    w.u32(kVendor);
    w.u32(key);
    // The id field is written as 0; the reader reads it and discards it.
    w.u32(0);
    w.u32(length);
    w.bytes.insert(w.bytes.end(), data.begin(), data.end());
    w.pad(roundUp4(data.size()) - data.size());
}

std::vector<uint8_t> countedString(const std::string& s) {
    std::vector<uint8_t> d;
    // One length byte, then the text with no terminator: "Blur" gives 5 bytes, stored and declared
    // as 8.
    d.push_back(uint8_t(s.size()));
    d.insert(d.end(), s.begin(), s.end());
    return d;
}

std::vector<uint8_t> int32Data(uint32_t v) {
    Writer w;
    w.u32(v);
    return w.bytes;
}

std::vector<uint8_t> twoInt16(uint16_t a, uint16_t b) {
    Writer w;
    w.u16(a);
    w.u16(b);
    return w.bytes;
}

// Text properties declare their padded size, so their length is a nonzero multiple of 4, which is
// what parsePropertyList requires of them.
uint32_t paddedLength(const std::vector<uint8_t>& data) { return uint32_t(roundUp4(data.size())); }

// ---- reading ------------------------------------------------------------------------
struct Reader {
    const std::vector<uint8_t>& bytes;
    const std::string& path;
    size_t pos = 0;

    [[noreturn]] void fail(const std::string& what) const {
        throw HostError(path + ": malformed property list at byte " + std::to_string(pos) + ": " + what);
    }
    void need(size_t n, const char* what) const {
        // pos never passes the end of the buffer, so the subtraction does not wrap.
        if (bytes.size() - pos < n)
            throw HostError(path + ": property list is truncated: " + what + " at byte " + std::to_string(pos) +
                            " needs " + std::to_string(n) + " bytes, the file has " +
                            std::to_string(bytes.size() - pos) + " left");
    }
    uint16_t u16(const char* what) {
        need(2, what);
        uint16_t v = uint16_t(bytes[pos] | (bytes[pos + 1] << 8));
        pos += 2;
        return v;
    }
    uint32_t u32(const char* what) {
        need(4, what);
        uint32_t v = uint32_t(bytes[pos]) | (uint32_t(bytes[pos + 1]) << 8) | (uint32_t(bytes[pos + 2]) << 16) |
                     (uint32_t(bytes[pos + 3]) << 24);
        pos += 4;
        return v;
    }
};

std::string readCountedString(const std::vector<uint8_t>& data, const std::string& path, const std::string& key) {
    // Byte 0 is the count and the text follows; padding after the text is ignored. With 8 data
    // bytes and a count of 4, bytes 1 to 4 are the text.
    if (data.empty() || size_t(data[0]) + 1 > data.size())
        throw HostError(path + ": malformed property list: the '" + key + "' text is longer than its property");
    return std::string(data.begin() + 1, data.begin() + 1 + data[0]);
}

}  // namespace

std::vector<uint8_t> buildPropertyList(uint32_t version) {
    Writer w;
    // Head: marker 1, list version 0, and the property count the reader insists on.
    w.u16(1);  // resource format marker
    w.u32(0);  // property-list version
    w.u32(kPropertyCount);

    const auto name = countedString(BuildConfig::kEffectName);
    const auto category = countedString(BuildConfig::kCategory);
    const auto matchName = countedString(BuildConfig::kMatchName);
    std::string entry = BuildConfig::kEntryPointName;
    std::vector<uint8_t> entryData(entry.begin(), entry.end());
    // The terminator is counted in the data: a 10-character name gives 11 bytes, declared as 12.
    entryData.push_back(0);  // the entry-point name keeps its terminator

    // The kind is stored as the integer value of "eFKT", so fourCCText reads it back as the same
    // four characters.
    property(w, fourCC("kind"), int32Data(fourCC("eFKT")), 4);
    property(w, fourCC("name"), name, paddedLength(name));
    property(w, fourCC("catg"), category, paddedLength(category));
    property(w, fourCC("8664"), entryData, paddedLength(entryData));
    property(w, fourCC("ePVR"), twoInt16(2, 0), 4);
    property(w, fourCC("eSVR"), twoInt16(13, 2), 4);
    property(w, fourCC("eVER"), int32Data(version), 4);
    // The head declares 2 bytes while 4 are written; the reader keeps 2 and skips roundUp4(2) = 4,
    // so the following properties stay aligned.
    property(w, fourCC("eINF"), twoInt16(0, 0), 2);  // length 2, two zero bytes of padding
    property(w, fourCC("eGLO"), int32Data(uint32_t(BuildConfig::kOutFlags)), 4);
    property(w, fourCC("eGL2"), int32Data(uint32_t(BuildConfig::kOutFlags2)), 4);
    property(w, fourCC("eMNA"), matchName, paddedLength(matchName));
    property(w, fourCC("aeFL"), int32Data(0), 4);
    return w.bytes;
}

std::vector<std::string> setupDisagreements(const PluginProperties& listed, uint32_t version, int32_t outFlags,
                                            int32_t outFlags2) {
    std::vector<std::string> found;
    // Adds one hex message per differing value, in the order version, output flags, second output
    // flags; an empty result means they all agree.
    auto compare = [&found](const char* what, uint32_t inList, uint32_t written) {
        if (inList == written) return;
        char line[160];
        std::snprintf(line, sizeof line, "the property list gives %s 0x%X, global set-up wrote 0x%X", what,
                      unsigned(inList), unsigned(written));
        found.push_back(line);
    };
    compare("the version", listed.version, version);
    compare("the output flags", uint32_t(listed.outFlags), uint32_t(outFlags));
    compare("the second output flags", uint32_t(listed.outFlags2), uint32_t(outFlags2));
    return found;
}

// Only '/' counts as a separator. "/a/b/x.so" gives "/a/b/x.pipl"; "/a/.hidden" (the dot right
// after the slash) gives "/a/.hidden.pipl"; "/a.b/x" (the dot before the last slash) gives
// "/a.b/x.pipl".
std::string propertyListPathFor(const std::string& pluginPath) {
    const size_t slash = pluginPath.find_last_of('/');
    const size_t dot = pluginPath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? pluginPath.substr(0, dot) : pluginPath) + ".pipl";
}

PluginProperties readPropertyList(const std::string& path) {
    // The path comes from the user: it may name a FIFO, a device or a huge file.
    const std::string text = readRegularFile(path, "the plug-in's property list", kMaxPropertyListBytes);
    return parsePropertyList(std::vector<uint8_t>(text.begin(), text.end()), path);
}

PluginProperties parsePropertyList(const std::vector<uint8_t>& bytes, const std::string& path) {
    Reader r{bytes, path};
    // Each failure resets pos to the start of the field at fault (0, 2, 6), so the message's byte
    // offset points at it.
    if (r.u16("the format marker") != 1) {
        r.pos = 0;
        r.fail("the format marker is not 1");
    }
    if (r.u32("the version") != 0) {
        r.pos = 2;
        r.fail("the property-list version is not 0");
    }
    const uint32_t count = r.u32("the property count");
    if (count != kPropertyCount) {
        r.pos = 6;
        r.fail("expected " + std::to_string(kPropertyCount) + " properties, the head says " + std::to_string(count));
    }

    // Expected data length of each property; 0 = a text whose length follows from it.
    const std::map<uint32_t, uint32_t> expected = {
        {fourCC("kind"), 4}, {fourCC("name"), 0}, {fourCC("catg"), 0}, {fourCC("8664"), 0},
        {fourCC("ePVR"), 4}, {fourCC("eSVR"), 4}, {fourCC("eVER"), 4}, {fourCC("eINF"), 2},
        {fourCC("eGLO"), 4}, {fourCC("eGL2"), 4}, {fourCC("eMNA"), 0}, {fourCC("aeFL"), 4},
    };
    std::map<uint32_t, std::vector<uint8_t>> data;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t start = r.pos;
        // The whole head is checked at once so that a truncation names the property's number.
        r.need(kPropertyHeadSize, ("the head of property " + std::to_string(i + 1)).c_str());
        const uint32_t vendor = r.u32("vendor");
        const uint32_t key = r.u32("key");
        // The id is read only to move past it.
        r.u32("id");
        const uint32_t length = r.u32("length");
        const std::string keyText = fourCCText(key);
        if (vendor != kVendor) {
            r.pos = start;
            r.fail("property " + std::to_string(i + 1) + " ('" + keyText + "') has vendor '" + fourCCText(vendor) +
                   "', expected '8BIM'");
        }
        auto it = expected.find(key);
        if (it == expected.end()) {
            r.pos = start;
            r.fail("unknown property '" + keyText + "'");
        }
        // Unknown keys and repeats are refused and the count must be exactly 12, so each of the
        // twelve expected keys is present once; the data.at calls below therefore find every key.
        if (data.count(key)) {
            r.pos = start;
            r.fail("property '" + keyText + "' appears twice");
        }
        // Fixed-size properties must match exactly; texts need a nonzero multiple of 4. On failure
        // pos is set to start + 12, the length field.
        if (it->second != 0 ? length != it->second : (length == 0 || length % 4 != 0)) {
            r.pos = start + 12;
            r.fail("property '" + keyText + "' has length " + std::to_string(length));
        }
        const size_t stored = roundUp4(length);
        r.need(stored, ("the data of property '" + keyText + "'").c_str());
        // Only the declared bytes are kept and the padding is skipped, so 'eINF' keeps 2 bytes and
        // the text properties keep their trailing zeros.
        data[key].assign(bytes.begin() + long(r.pos), bytes.begin() + long(r.pos + length));
        r.pos += stored;
    }
    // Bytes after the twelfth property are refused rather than ignored.
    if (r.pos != bytes.size()) r.fail(std::to_string(bytes.size() - r.pos) + " bytes follow the last property");

    // Used only for keys whose length is checked to be exactly 4, so d holds at least 4 bytes.
    auto u32At = [&](const char (&key)[5]) {
        const auto& d = data.at(fourCC(key));
        return uint32_t(d[0]) | (uint32_t(d[1]) << 8) | (uint32_t(d[2]) << 16) | (uint32_t(d[3]) << 24);
    };
    auto u16At = [&](const char (&key)[5], int index) {
        const auto& d = data.at(fourCC(key));
        return uint16_t(d[2 * index] | (d[2 * index + 1] << 8));
    };

    PluginProperties p;
    p.kind = fourCCText(u32At("kind"));
    if (p.kind != "eFKT")
        throw HostError(path + ": the property list is of kind '" + p.kind + "', not an effect ('eFKT')");
    p.name = readCountedString(data.at(fourCC("name")), path, "name");
    p.category = readCountedString(data.at(fourCC("catg")), path, "catg");
    p.matchName = readCountedString(data.at(fourCC("eMNA")), path, "eMNA");
    const auto& entry = data.at(fourCC("8664"));
    // The entry name ends at its first zero byte; any bytes after it are ignored.
    const auto zero = std::find(entry.begin(), entry.end(), uint8_t(0));
    if (zero == entry.end())
        throw HostError(path + ": malformed property list: the entry-point name ('8664') has no terminator");
    p.entryPoint.assign(entry.begin(), zero);
    if (p.entryPoint.empty()) throw HostError(path + ": malformed property list: the entry-point name is empty");
    // 'eSVR' holds two 16-bit values, major then minor, as buildPropertyList writes them (13, 2).
    p.specMajor = u16At("eSVR", 0);
    p.specMinor = u16At("eSVR", 1);
    p.version = u32At("eVER");
    p.outFlags = int32_t(u32At("eGLO"));
    p.outFlags2 = int32_t(u32At("eGL2"));
    return p;
}

#if defined(_WIN32)
std::vector<uint8_t> readPropertyListResource(const std::string& pluginPath) {
    // Mapped as data only: no code of the plug-in runs before its property list is read.
    const HMODULE module =
        LoadLibraryExA(pluginPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        throw HostError(pluginPath + ": cannot open the plug-in library (error " + std::to_string(GetLastError()) + ")");
    // Frees the data mapping on every exit, throws included, and only after the resource bytes
    // have been copied into the returned vector.
    std::unique_ptr<std::remove_pointer_t<HMODULE>, BOOL(WINAPI*)(HMODULE)> owner(module, &FreeLibrary);
    // Looks up the PIPL resource by the fixed id and the US-English language only.
    const HRSRC resource = FindResourceExA(module, "PIPL", MAKEINTRESOURCEA(kPropertyListResourceId),
                                           MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!resource) throw HostError(pluginPath + ": the library carries no property list (resource PIPL 16000)");
    const HGLOBAL loaded = LoadResource(module, resource);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(module, resource);
    if (!data) throw HostError(pluginPath + ": cannot load the library's property list");
    const auto* first = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(first, first + size);
}

PluginProperties readPluginProperties(const std::string& pluginPath) {
    // The suffix in the path makes errors say that the bytes came from the embedded resource.
    return parsePropertyList(readPropertyListResource(pluginPath), pluginPath + " (PIPL resource)");
}
#else
PluginProperties readPluginProperties(const std::string& pluginPath) {
    // Outside Windows the list is read from a sidecar file named after the library, with its
    // extension replaced by .pipl.
    return readPropertyList(propertyListPathFor(pluginPath));
}
#endif

}  // namespace skeln
