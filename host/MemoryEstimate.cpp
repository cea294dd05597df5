#include "MemoryEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ParamIndex.h"
#include "ParamValues.h"
#include "Scene.h"

namespace skeln {

namespace {

// Bytes a pixel, as measured with the peak resident size of renders from 2000 x 2000
// to 6000 x 6000 (8-bit frames, 4 bytes a pixel).
constexpr uint64_t kLayerBytes = 4;       // the input layer, shared by every frame
constexpr uint64_t kOutputBytes = 4;      // each frame in flight keeps its output frame
constexpr uint64_t kStrokeOrPngBytes = 4; // the stroke's image while drawing, later the PNG's pixels
// The pass over its region: the host's temporary frame (4), the float input texture
// (16) and the two float framebuffer textures (32), then either the upload's staging
// pixels (4) or the read-back (4) with the GL's own float copy of what it reads (16).
// Measured: about 70.
constexpr uint64_t kPassBytes = 72;
// A thread's first pass makes its GL context and the driver's state (measured: 25 MB).
constexpr uint64_t kGlContextBytes = uint64_t{32} << 20;
// Each frame in flight: its threads, the PNG encoder's state.
constexpr uint64_t kFrameOverhead = uint64_t{8} << 20;

struct Box {
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    void add(double x, double y) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    bool empty() const { return !(minX <= maxX && minY <= maxY); }
};

uint64_t saturatingMul(uint64_t a, uint64_t b) {
    return a != 0 && b > std::numeric_limits<uint64_t>::max() / a ? std::numeric_limits<uint64_t>::max() : a * b;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The largest region the smoothing pass may process, within the frame; 0 x 0 when
// the pass cannot run.
void smoothingRegion(Host& host, RenderMemory& m) {
    const SceneDesc& scene = host.scene();
    std::vector<ParamState>& params = host.params();
    // The pass runs at full resolution only, and only on a chosen mask.
    if (scene.downsampleNum != scene.downsampleDen || !areOurParams(params)) return;
    if (largestMagnitude(params[PARAM_FXAA]) == 0) return;

    Box box;
    double feather = 0;
    for (const Mask* chosen : masksChosen(scene, valuesTaken(params[PARAM_MASK]))) {
        const Mask& mask = *chosen;
        auto addVertices = [&box](const std::vector<MaskVertex>& vertices) {
            for (const MaskVertex& v : vertices) {
                box.add(v.x, v.y);
                box.add(v.x + v.inX, v.y + v.inY);
                box.add(v.x + v.outX, v.y + v.outY);
            }
        };
        addVertices(mask.vertices);
        for (const MaskKey& key : mask.keys) addVertices(key.vertices);
        for (const MaskFeatherPoint& f : mask.feathers) feather = std::max(feather, 2 * std::fabs(f.radius));
    }
    if (box.empty()) return;
    // The region is the box widened by the stroke's width; a feather point's width may stand for it.
    const double width =
        largestMagnitude(params[PARAM_WIDTH_MULTIPLIER]) *
        std::max({largestMagnitude(params[PARAM_WIDTH_START]), largestMagnitude(params[PARAM_WIDTH_END]), feather});
    const double left = std::clamp(std::floor(box.minX - width), 0.0, double(m.width));
    const double right = std::clamp(std::ceil(box.maxX + width), 0.0, double(m.width));
    const double top = std::clamp(std::floor(box.minY - width), 0.0, double(m.height));
    const double bottom = std::clamp(std::ceil(box.maxY + width), 0.0, double(m.height));
    m.regionWidth = static_cast<int>(right - left);
    m.regionHeight = static_cast<int>(bottom - top);
    if (m.regionWidth < 2 || m.regionHeight < 2) m.regionWidth = m.regionHeight = 0;
}

std::string gigabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
    return text;
}

std::optional<uint64_t> parseCount(const std::string& text) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (*begin < '0' || *begin > '9') return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(begin, &end, 10);
    if (value == std::numeric_limits<unsigned long long>::max()) return std::nullopt;
    return static_cast<uint64_t>(value);
}

// The value after `key` at the start of a line ("key value" or "key: value").
std::optional<uint64_t> field(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, key.size(), key) != 0) continue;
        const std::string rest = line.substr(key.size());
        if (rest.empty() || (rest[0] != ' ' && rest[0] != ':' && rest[0] != '\t')) continue;
        return parseCount(rest.substr(rest[0] == ':' ? 1 : 0));
    }
    return std::nullopt;
}

#if !defined(_WIN32)
// A small file of the kernel's, read whole up to a bound; nullopt when it cannot be.
std::optional<std::string> readKernelFile(const std::string& path) {
    constexpr size_t kMaxBytes = 64 << 10;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[4096];
        for (ssize_t n; text.size() < kMaxBytes && (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    }
    ::close(fd);
    if (text.empty() || text.size() >= kMaxBytes) return std::nullopt;
    return text;
}

// The machine's low watermark: the sum of its zones' "low" pages in /proc/zoneinfo.
std::optional<uint64_t> lowWatermark(const std::string& root) {
    const auto zoneinfo = readKernelFile(root + "/proc/zoneinfo");
    const long page = ::sysconf(_SC_PAGESIZE);
    if (!zoneinfo || page <= 0) return std::nullopt;
    std::optional<uint64_t> pages;
    std::istringstream lines(*zoneinfo);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos) continue;
        if (const auto low = field(line.substr(at), "low")) pages = saturatingAdd(pages.value_or(0), *low);
    }
    if (!pages) return std::nullopt;
    return saturatingMul(*pages, uint64_t(page));
}

// What a control group still lets its processes take, counted the way the kernel
// counts the machine's MemAvailable (free pages, plus the page cache and the
// reclaimable slab, each less a reserve of half of it at most the low watermark):
//   limit - usage + file - min(file / 2, low) + slab - min(slab / 2, low), at least 0,
// where file = active_file + inactive_file, slab = slab_reclaimable (version 2 only),
// low = the machine's low watermark (no cap on the half when it cannot be read), and
// what may be reclaimed never counts for more than the usage. nullopt when the group
// has no limit, or when its usage cannot be read: unknown, not nothing left.
std::optional<uint64_t> groupHeadroom(const std::string& dir, bool v2, std::optional<uint64_t> low) {
    const auto limitText = readKernelFile(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
    if (!limitText) return std::nullopt;
    const std::optional<uint64_t> limit = parseCount(*limitText);  // "max" (no limit) does not parse
    // Version 1 writes "no limit" as a number near 2^63.
    if (!limit || *limit >= (uint64_t{1} << 62)) return std::nullopt;
    const auto usageText = readKernelFile(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
    const std::optional<uint64_t> usage = usageText ? parseCount(*usageText) : std::nullopt;
    if (!usage) return std::nullopt;
    auto lessReserve = [&low](uint64_t bytes) { return bytes - std::min(bytes / 2, low.value_or(bytes)); };
    uint64_t reclaimable = 0;
    if (const auto stat = readKernelFile(dir + "/memory.stat")) {
        const std::string prefix = v2 ? "" : "total_";  // version 1: the group and those below it
        const uint64_t file = saturatingAdd(field(*stat, prefix + "inactive_file").value_or(0),
                                            field(*stat, prefix + "active_file").value_or(0));
        reclaimable = lessReserve(file);
        if (v2) reclaimable = saturatingAdd(reclaimable, lessReserve(field(*stat, "slab_reclaimable").value_or(0)));
    }
    const uint64_t used = *usage - std::min(*usage, reclaimable);
    return *limit > used ? *limit - used : 0;
}

// The smallest headroom of this process's memory control group and the groups above
// it; nullopt when none has a limit that can be read.
std::optional<uint64_t> cgroupHeadroom(const std::string& root) {
    const auto self = readKernelFile(root + "/proc/self/cgroup");
    if (!self) return std::nullopt;
    const std::optional<uint64_t> low = lowWatermark(root);
    std::optional<uint64_t> least;
    std::istringstream lines(*self);
    for (std::string line; std::getline(lines, line);) {
        // "0::/path" (version 2) or "4:memory:/path" (version 1, controllers separated by commas).
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
        const bool v2 = line.compare(0, a, "0") == 0 && controllers == ",,";
        if (!v2 && controllers.find(",memory,") == std::string::npos) continue;
        std::string path = line.substr(b + 1);
        const std::string mount = root + (v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory");
        // A namespaced group sees its own group at the mount point: the path then leads nowhere.
        if (::access((mount + path).c_str(), F_OK) != 0) path.clear();
        for (;;) {
            if (const auto headroom = groupHeadroom(mount + path, v2, low))
                least = least ? std::min(*least, *headroom) : *headroom;
            if (path.empty() || path == "/") break;
            path.erase(path.find_last_of('/'));
        }
    }
    return least;
}
#endif

}  // namespace

RenderMemory estimateRenderMemory(Host& host, long framesInFlight) {
    const SceneDesc& scene = host.scene();
    RenderMemory m;
    const int64_t num = std::max(1, scene.downsampleNum), den = std::max(1, scene.downsampleDen);
    m.width = static_cast<int>((int64_t(scene.width) * num + den - 1) / den);
    m.height = static_cast<int>((int64_t(scene.height) * num + den - 1) / den);
    m.framesInFlight = std::max(1L, framesInFlight);
    smoothingRegion(host, m);

    const uint64_t pixels = uint64_t(m.width) * uint64_t(m.height);
    const uint64_t region = uint64_t(m.regionWidth) * uint64_t(m.regionHeight);
    uint64_t frame = saturatingAdd(saturatingMul(pixels, kOutputBytes + kStrokeOrPngBytes), kFrameOverhead);
    if (region > 0) frame = saturatingAdd(frame, saturatingAdd(saturatingMul(region, kPassBytes), kGlContextBytes));
    m.bytes = saturatingAdd(saturatingMul(pixels, kLayerBytes), saturatingMul(frame, uint64_t(m.framesInFlight)));
    return m;
}

std::optional<uint64_t> memAvailableFromMeminfo(const std::string& meminfo) {
    const std::optional<uint64_t> kb = field(meminfo, "MemAvailable");
    if (!kb) return std::nullopt;
    return saturatingMul(*kb, 1024);
}

#if !defined(_WIN32)
std::optional<uint64_t> availableMemoryUnder(const std::string& root) {
    const auto meminfo = readKernelFile(root + "/proc/meminfo");
    const std::optional<uint64_t> machine = meminfo ? memAvailableFromMeminfo(*meminfo) : std::nullopt;
    const std::optional<uint64_t> group = cgroupHeadroom(root);
    if (machine && group) return std::min(*machine, *group);
    return machine ? machine : group;
}
#endif

std::optional<uint64_t> addressSpaceRoom() {
#if defined(__linux__)
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    // The first field of statm: the pages mapped.
    const auto statm = readKernelFile("/proc/self/statm");
    const std::optional<uint64_t> pages = statm ? parseCount(*statm) : std::nullopt;
    if (!pages) return std::nullopt;
    const uint64_t mapped = saturatingMul(*pages, uint64_t(::sysconf(_SC_PAGESIZE)));
    return uint64_t(limit.rlim_cur) > mapped ? uint64_t(limit.rlim_cur) - mapped : 0;
#else
    return std::nullopt;
#endif
}

std::optional<uint64_t> availableMemory() {
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return uint64_t(status.ullAvailPhys);
#else
    // A test seam: the tool's tests give it a machine's files of their own making.
    const char* root = std::getenv("SKELN_TEST_SYSTEM_ROOT");
    std::optional<uint64_t> available = availableMemoryUnder(root ? root : "");
    // Under an address-space limit, the memory beyond it cannot be had.
    if (const std::optional<uint64_t> room = addressSpaceRoom())
        available = available ? std::min(*available, *room) : *room;
    return available;
#endif
}

std::string memoryShortfall(const RenderMemory& need, std::optional<uint64_t> available) {
    if (!available || need.bytes <= *available) return "";
    std::string text = "a " + std::to_string(need.width) + " x " + std::to_string(need.height) + " frame";
    if (need.regionWidth > 0)
        text += " smoothed over up to " + std::to_string(need.regionWidth) + " x " + std::to_string(need.regionHeight) +
                " pixels";
    if (need.framesInFlight > 1) text += ", " + std::to_string(need.framesInFlight) + " frames at once,";
    text += " needs about " + gigabytes(need.bytes) + " of memory, but only " + gigabytes(*available) +
            " is available; render";
    if (need.framesInFlight > 1) text += " fewer frames at once (--threads),";
    if (need.regionWidth > 0) text += " without smoothing (--set FXAA=0),";
    text += " a smaller frame or at a lower resolution (the scene's \"downsample\")";
    return text;
}

}  // namespace skeln
