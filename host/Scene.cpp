#include "Scene.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <sstream>

#include <csetjmp>

#include <png.h>

#include "Files.h"

#include "Limits.h"

namespace skeln {

using nlohmann::json;

namespace {

constexpr int kMaxSize = 30000;

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string describe(const json& j) {
    switch (j.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return j.get<bool>() ? "true" : "false";
        case json::value_t::string: {
            const std::string& text = j.get_ref<const std::string&>();
            return "the text " + quoted(text.size() > 40 ? text.substr(0, 37) + "..." : text);
        }
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return "the number " + number(j.get<double>());
        case json::value_t::array: return "a list";
        case json::value_t::object: return "an object";
        default: return "an unsupported value";
    }
}

// Messages: "<file>: <place>: <what is wrong>".
[[noreturn]] void fail(const std::string& origin, const std::string& place, const std::string& what) {
    throw HostError(origin + ": " + (place.empty() ? std::string("top level") : place) + ": " + what);
}

std::string member(const std::string& place, const std::string& key) { return place.empty() ? key : place + "." + key; }
std::string element(const std::string& place, size_t i) { return place + "[" + std::to_string(i) + "]"; }

void checkObject(const json& j, const std::string& origin, const std::string& place,
                 std::initializer_list<const char*> allowed) {
    if (!j.is_object()) fail(origin, place, "expected an object, got " + describe(j));
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char* a : allowed) known = known || it.key() == a;
        if (!known) {
            std::string list;
            for (const char* a : allowed) list += (list.empty() ? "" : ", ") + quoted(a);
            fail(origin, member(place, it.key()), "unknown key (expected one of " + list + ")");
        }
    }
}

double getNumber(const json& j, const std::string& origin, const std::string& place) {
    if (!j.is_number()) fail(origin, place, "expected a number, got " + describe(j));
    const double v = j.get<double>();
    if (!std::isfinite(v)) fail(origin, place, "the number is not finite");
    return v;
}

long long getInt(const json& j, const std::string& origin, const std::string& place, long long lo, long long hi) {
    const double v = getNumber(j, origin, place);
    if (v != std::floor(v)) fail(origin, place, "expected a whole number, got " + number(v));
    if (v < double(lo) || v > double(hi))
        fail(origin, place, number(v) + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
    return static_cast<long long>(v);
}

const json* find(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const json& require(const json& obj, const char* key, const std::string& origin, const std::string& place) {
    const json* j = find(obj, key);
    if (!j) fail(origin, member(place, key), "missing");
    return *j;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#RRGGBB" or "#RRGGBBAA" (when allowAlpha) into channel bytes; false when malformed.
bool parseHexColour(const std::string& s, bool allowAlpha, uint8_t rgba[4]) {
    if (s.empty() || s[0] != '#' || !(s.size() == 7 || (allowAlpha && s.size() == 9))) return false;
    rgba[3] = 255;
    for (size_t i = 1, c = 0; i < s.size(); i += 2, ++c) {
        const int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        rgba[c] = uint8_t(hi * 16 + lo);
    }
    return true;
}

std::string hexColour(const PF_Pixel& p) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", p.red, p.green, p.blue);
    return buf;
}

// ---- masks -----------------------------------------------------------------------
double getCoordinate(const json& j, const std::string& origin, const std::string& place) {
    const double v = getNumber(j, origin, place);
    if (std::fabs(v) > limits::kMaxCoordinate)
        fail(origin, place, number(v) + " is outside -" + number(limits::kMaxCoordinate) + ".." +
                                number(limits::kMaxCoordinate));
    return v;
}

// Length of the outline through its control points: never shorter than the curve.
double outlineLength(const std::vector<MaskVertex>& v, bool closed) {
    double length = 0;
    const size_t segments = closed ? v.size() : v.size() - 1;
    for (size_t i = 0; i < segments; ++i) {
        const MaskVertex& a = v[i];
        const MaskVertex& b = v[(i + 1) % v.size()];
        length += std::hypot(a.outX, a.outY) + std::hypot(b.x + b.inX - a.x - a.outX, b.y + b.inY - a.y - a.outY) +
                  std::hypot(b.inX, b.inY);
    }
    return length;
}

void checkOutlineLength(const std::vector<MaskVertex>& v, bool closed, const std::string& origin,
                        const std::string& place) {
    const double length = outlineLength(v, closed);
    if (length > limits::kMaxOutlineLength)
        fail(origin, place,
             "the outline is " + number(std::round(length)) + " pixels long through its tangents, over the limit of " +
                 number(limits::kMaxOutlineLength));
}

std::vector<MaskVertex> parseVertices(const json& j, const std::string& origin, const std::string& place) {
    if (!j.is_array()) fail(origin, place, "expected a list of vertices, got " + describe(j));
    if (j.empty()) fail(origin, place, "a mask needs at least one vertex");
    std::vector<MaskVertex> out;
    for (size_t i = 0; i < j.size(); ++i) {
        const std::string at = element(place, i);
        const json& v = j[i];
        checkObject(v, origin, at, {"x", "y", "in", "out"});
        MaskVertex mv;
        mv.x = getCoordinate(require(v, "x", origin, at), origin, member(at, "x"));
        mv.y = getCoordinate(require(v, "y", origin, at), origin, member(at, "y"));
        for (const char* key : {"in", "out"}) {
            const json* t = find(v, key);
            if (!t) continue;
            const std::string tp = member(at, key);
            if (!t->is_array() || t->size() != 2) fail(origin, tp, "expected a tangent [dx, dy], got " + describe(*t));
            const double dx = getCoordinate((*t)[0], origin, element(tp, 0));
            const double dy = getCoordinate((*t)[1], origin, element(tp, 1));
            if (key[0] == 'i') {
                mv.inX = dx;
                mv.inY = dy;
            } else {
                mv.outX = dx;
                mv.outY = dy;
            }
        }
        out.push_back(mv);
    }
    return out;
}

Mask parseMask(const json& j, size_t index, const std::string& origin, const std::string& place) {
    checkObject(j, origin, place, {"id", "closed", "vertices", "keys", "feathers"});
    Mask m;
    m.id = uint32_t(index + 1);
    if (const json* id = find(j, "id"))
        m.id = uint32_t(getInt(*id, origin, member(place, "id"), 1, std::numeric_limits<int32_t>::max()));
    if (const json* closed = find(j, "closed")) {
        if (!closed->is_boolean()) fail(origin, member(place, "closed"), "expected true or false, got " + describe(*closed));
        m.closed = closed->get<bool>();
    }
    const json* vertices = find(j, "vertices");
    const json* keys = find(j, "keys");
    if (vertices && keys) fail(origin, place, "give either \"vertices\" or \"keys\", not both");
    if (!vertices && !keys) fail(origin, place, "the mask has no \"vertices\" (nor \"keys\")");
    size_t vertexCount = 0;
    if (vertices) {
        m.vertices = parseVertices(*vertices, origin, member(place, "vertices"));
        checkOutlineLength(m.vertices, m.closed, origin, member(place, "vertices"));
        vertexCount = m.vertices.size();
    } else {
        const std::string kp = member(place, "keys");
        if (!keys->is_array()) fail(origin, kp, "expected a list of keys, got " + describe(*keys));
        if (keys->empty()) fail(origin, kp, "an animated mask needs at least one key");
        for (size_t k = 0; k < keys->size(); ++k) {
            const std::string at = element(kp, k);
            const json& key = (*keys)[k];
            checkObject(key, origin, at, {"time", "vertices"});
            MaskKey mk;
            mk.time = getNumber(require(key, "time", origin, at), origin, member(at, "time"));
            if (k > 0 && mk.time <= m.keys.back().time)
                fail(origin, member(at, "time"),
                     number(mk.time) + " is not after the previous key's time " + number(m.keys.back().time) +
                         " (key times must increase)");
            mk.vertices = parseVertices(require(key, "vertices", origin, at), origin, member(at, "vertices"));
            if (k > 0 && mk.vertices.size() != vertexCount)
                fail(origin, member(at, "vertices"),
                     std::to_string(mk.vertices.size()) + " vertices, but the first key has " +
                         std::to_string(vertexCount) + " (every key needs the same number)");
            checkOutlineLength(mk.vertices, m.closed, origin, member(at, "vertices"));
            vertexCount = mk.vertices.size();
            m.keys.push_back(std::move(mk));
        }
    }
    if (const json* feathers = find(j, "feathers")) {
        const std::string fp = member(place, "feathers");
        if (!feathers->is_array()) fail(origin, fp, "expected a list of feather points, got " + describe(*feathers));
        const size_t segments = m.closed ? vertexCount : vertexCount - 1;
        for (size_t f = 0; f < feathers->size(); ++f) {
            const std::string at = element(fp, f);
            const json& fj = (*feathers)[f];
            checkObject(fj, origin, at, {"segment", "t", "radius"});
            MaskFeatherPoint p;
            const std::string sp = member(at, "segment");
            const json& seg = require(fj, "segment", origin, at);
            const long long s = getInt(seg, origin, sp, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max());
            if (s < 0 || size_t(s) >= segments)
                fail(origin, sp,
                     "segment " + std::to_string(s) + " does not exist: the " +
                         (m.closed ? std::string("closed") : std::string("open")) + " mask has " +
                         std::to_string(segments) + " segment" + (segments == 1 ? "" : "s"));
            p.segment = int(s);
            p.t = getNumber(require(fj, "t", origin, at), origin, member(at, "t"));
            if (p.t < 0 || p.t > 1) fail(origin, member(at, "t"), number(p.t) + " is outside 0..1");
            const std::string rp = member(at, "radius");
            p.radius = getNumber(require(fj, "radius", origin, at), origin, rp);
            if (std::fabs(p.radius) > limits::kMaxFeatherRadius)
                fail(origin, rp, number(p.radius) + " is outside -" + number(limits::kMaxFeatherRadius) + ".." +
                                     number(limits::kMaxFeatherRadius));
            m.feathers.push_back(p);
        }
    }
    return m;
}

std::string joinPath(const std::string& dir, const std::string& path) {
    if (path.empty() || path[0] == '/' || dir.empty()) return path;
    return dir.back() == '/' ? dir + path : dir + "/" + path;
}

}  // namespace

// ---- scene ---------------------------------------------------------------------------
namespace {

// Line and column (both from 1) of a byte offset in a text.
std::pair<size_t, size_t> lineAndColumn(const std::string& text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

}  // namespace

size_t findDeepNesting(const std::string& text) {
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {  // a string: brackets inside do not count
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 1;
        } else if (c == '[' || c == '{') {
            if (++depth > limits::kMaxNesting) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::string::npos;
}

nlohmann::json readSceneJson(const std::string& path) {
    const std::string text = readRegularFile(path, "the scene", kMaxSceneBytes);
    const size_t deep = findDeepNesting(text);
    if (deep != std::string::npos) {
        const auto [line, column] = lineAndColumn(text, deep);
        throw HostError(path + ": line " + std::to_string(line) + ", column " + std::to_string(column) +
                        ": lists and objects nested more than " + std::to_string(limits::kMaxNesting) +
                        " levels deep");
    }
    try {
        return json::parse(text, nullptr, true, /*ignore_comments=*/true);
    } catch (const json::parse_error& e) {
        // The parser reports a byte offset; users look for a line and a column.
        const auto [line, column] = lineAndColumn(text, e.byte == 0 ? size_t(0) : size_t(e.byte - 1));
        std::string what = e.what();
        // Drop the library's own prefix ("[json.exception.parse_error.101] parse error at line 1, column 2: ").
        const size_t colon = what.find(": ");
        if (colon != std::string::npos) what = what.substr(colon + 2);
        throw HostError(path + ": line " + std::to_string(line) + ", column " + std::to_string(column) +
                        ": malformed JSON: " + what);
    } catch (const json::exception& e) {
        // Numbers beyond the range of a double, and the like.
        std::string what = e.what();
        const size_t bracket = what.find("] ");
        if (bracket != std::string::npos) what = what.substr(bracket + 2);
        throw HostError(path + ": malformed JSON: " + what);
    }
}

std::string sceneBaseDir(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

namespace {

// libpng reports errors by longjmp; the message is kept for the caller's exception.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = "";
    PngReader() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngReader::error, &PngReader::warning);
        if (png) info = png_create_info_struct(png);
    }
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    static void error(png_structp png, png_const_charp text) {
        auto* self = static_cast<PngReader*>(png_get_error_ptr(png));
        std::snprintf(self->message, sizeof self->message, "%s", text);
        png_longjmp(png, 1);
    }
    static void warning(png_structp, png_const_charp) {}

    // No object with a destructor lives in these frames: a longjmp leaves them.
    bool readHeader(FILE* f, png_uint_32* w, png_uint_32* h) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_init_io(png, f);
        png_read_info(png, info);
        *w = png_get_image_width(png, info);
        *h = png_get_image_height(png, info);
        return true;
    }

    // Every colour type and bit depth into 8-bit alpha, red, green, blue (PF_Pixel's
    // order), the samples as stored: no gamma or colour-space conversion, 16-bit
    // samples scaled with rounding (v * 255 / 65535).
    bool decode(png_bytepp rows, size_t rowBytes) {
        if (setjmp(png_jmpbuf(png))) return false;
        const int colourType = png_get_color_type(png, info);
        const int depth = png_get_bit_depth(png, info);
        const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (transparency) png_set_tRNS_to_alpha(png);
        if (depth == 16) png_set_scale_16(png);
        if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
        if ((colourType & PNG_COLOR_MASK_ALPHA) || transparency)
            png_set_swap_alpha(png);
        else
            png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "unexpected row size after conversion");
        png_read_image(png, rows);
        return true;
    }
};

}  // namespace

std::vector<PF_Pixel> readPng(const std::string& path, int* width, int* height, int wantWidth, int wantHeight) {
    FilePtr f = openRegularFile(path, "the image");
    PngReader reader;
    if (!reader.png || !reader.info) throw std::bad_alloc();
    png_uint_32 w = 0, h = 0;
    if (!reader.readHeader(f.get(), &w, &h)) throw HostError(path + ": not a readable PNG image: " + reader.message);
    // The header's size is checked before a pixel is decoded: a small file may claim a huge image.
    if (w == 0 || h == 0 || w > unsigned(kMaxSize) || h > unsigned(kMaxSize))
        throw HostError(path + ": the image's size " + std::to_string(w) + "x" + std::to_string(h) +
                        " is outside 1..30000");
    if (wantWidth > 0 && (w != unsigned(wantWidth) || h != unsigned(wantHeight)))
        throw HostError(path + " is " + std::to_string(w) + "x" + std::to_string(h) + ", the scene is " +
                        std::to_string(wantWidth) + "x" + std::to_string(wantHeight));
    std::vector<PF_Pixel> pixels(size_t(w) * h);
    std::vector<png_bytep> rows(h);
    for (size_t y = 0; y < h; ++y) rows[y] = reinterpret_cast<png_bytep>(pixels.data() + y * w);
    static_assert(sizeof(PF_Pixel) == 4, "rows are decoded straight into the pixels");
    if (!reader.decode(rows.data(), size_t(w) * 4)) throw HostError(path + ": not a readable PNG image: " + reader.message);
    *width = int(w);
    *height = int(h);
    return pixels;
}

SceneDesc parseScene(const nlohmann::json& scene, const std::string& origin, const std::string& baseDir) {
    SceneDesc d;
    d.origin = origin;
    checkObject(scene, origin, "", {"width", "height", "downsample", "time", "layer", "masks", "params"});
    d.width = int(getInt(require(scene, "width", origin, ""), origin, "width", 1, kMaxSize));
    d.height = int(getInt(require(scene, "height", origin, ""), origin, "height", 1, kMaxSize));

    if (const json* ds = find(scene, "downsample")) {
        if (!ds->is_array() || ds->size() != 2)
            fail(origin, "downsample", "expected [numerator, denominator], got " + describe(*ds));
        d.downsampleNum = int(getInt((*ds)[0], origin, "downsample[0]", 1, 1 << 16));
        d.downsampleDen = int(getInt((*ds)[1], origin, "downsample[1]", 1, 1 << 16));
        if (d.downsampleNum > d.downsampleDen)
            fail(origin, "downsample",
                 std::to_string(d.downsampleNum) + "/" + std::to_string(d.downsampleDen) +
                     " enlarges; a downsample factor is at most 1");
    }

    if (const json* t = find(scene, "time")) {
        checkObject(*t, origin, "time", {"value", "step", "scale"});
        const long long i32max = std::numeric_limits<int32_t>::max();
        if (const json* v = find(*t, "value")) d.timeValue = long(getInt(*v, origin, "time.value", -i32max, i32max));
        if (const json* v = find(*t, "step")) d.timeStep = long(getInt(*v, origin, "time.step", 1, i32max));
        if (const json* v = find(*t, "scale")) d.timeScale = (unsigned long)getInt(*v, origin, "time.scale", 1, i32max);
        // The host hands the plug-in the current time and the time one step on.
        if (int64_t(d.timeValue) + d.timeStep > limits::kMaxTimeValue)
            fail(origin, "time", "value " + std::to_string(d.timeValue) + " plus step " + std::to_string(d.timeStep) +
                                     " is past " + std::to_string(limits::kMaxTimeValue) +
                                     ", the latest time the host can pass");
    }

    if (const json* layer = find(scene, "layer")) {
        checkObject(*layer, origin, "layer", {"image", "color"});
        const json* image = find(*layer, "image");
        const json* color = find(*layer, "color");
        if (image && color) fail(origin, "layer", "give either \"image\" or \"color\", not both");
        if (!image && !color) fail(origin, "layer", "expected \"image\" or \"color\"");
        if (color) {
            uint8_t c[4];
            if (!color->is_string() || !parseHexColour(color->get<std::string>(), true, c))
                fail(origin, "layer.color", "expected a colour \"#RRGGBBAA\", got " + describe(*color));
            d.layer.assign(size_t(d.width) * d.height, PF_Pixel{c[3], c[0], c[1], c[2]});
        } else {
            if (!image->is_string() || image->get<std::string>().empty())
                fail(origin, "layer.image", "expected the path of a PNG image, got " + describe(*image));
            const std::string path = joinPath(baseDir, image->get<std::string>());
            int w = 0, h = 0;
            try {
                d.layer = readPng(path, &w, &h, d.width, d.height);
            } catch (const HostError& e) {
                fail(origin, "layer.image", e.what());
            }
            d.layerImage = path;
        }
    }

    if (const json* masks = find(scene, "masks")) {
        if (!masks->is_array()) fail(origin, "masks", "expected a list of masks, got " + describe(*masks));
        std::map<uint32_t, size_t> seen;
        for (size_t i = 0; i < masks->size(); ++i) {
            const std::string place = element("masks", i);
            Mask m = parseMask((*masks)[i], i, origin, place);
            auto [it, inserted] = seen.emplace(m.id, i);
            if (!inserted)
                fail(origin, find((*masks)[i], "id") ? member(place, "id") : place,
                     "duplicate mask id " + std::to_string(m.id) + " (also used by masks[" +
                         std::to_string(it->second) + "])");
            d.masks.push_back(std::move(m));
        }
    }

    if (const json* params = find(scene, "params")) {
        if (!params->is_object())
            fail(origin, "params", "expected an object of parameter names or ids and values, got " + describe(*params));
        for (auto it = params->begin(); it != params->end(); ++it) d.params.emplace_back(it.key(), it.value());
    }
    return d;
}

// ---- parameter values ---------------------------------------------------------------
namespace {

std::vector<std::string> popupItems(const ParamState& p) {
    std::string text = !p.itemsText.empty() ? p.itemsText : (p.def.u.pd.namesptr ? p.def.u.pd.namesptr : "");
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        const size_t bar = text.find('|', start);
        items.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return items;
}

bool isSeparator(const std::string& item) { return item.rfind("(-", 0) == 0; }

std::string typeName(PF_ParamType t) {
    switch (t) {
        case PF_Param_LAYER: return "layer";
        case PF_Param_ANGLE: return "angle";
        case PF_Param_CHECKBOX: return "checkbox";
        case PF_Param_COLOR: return "color";
        case PF_Param_POPUP: return "popup";
        case PF_Param_FLOAT_SLIDER: return "float slider";
        case PF_Param_PATH: return "path";
        case PF_Param_GROUP_START: return "group start";
        case PF_Param_GROUP_END: return "group end";
        case PF_Param_BUTTON: return "button";
        default: return "type " + std::to_string(t);
    }
}

[[noreturn]] void bad(const std::string& where, const std::string& what) { throw HostError(where + ": " + what); }

// Largest angle whose 16.16 fixed-point value fits.
constexpr double kMaxAngle = 32767.0;

// Checks one (static) value and returns it in a normal form: sliders and angles as
// numbers, popups as item numbers, checkboxes as booleans, colours as "#RRGGBB",
// masks as ids.
json normalise(const ParamState& p, const json& v, const std::vector<Mask>& masks, const std::string& where) {
    const std::string name = quoted(p.def.name);
    switch (p.def.param_type) {
        case PF_Param_FLOAT_SLIDER: {
            if (!v.is_number()) bad(where, "expected a number for " + name + ", got " + describe(v));
            const double x = v.get<double>();
            const double lo = p.def.u.fs_d.valid_min, hi = p.def.u.fs_d.valid_max;
            if (!std::isfinite(x) || x < lo || x > hi)
                bad(where, number(x) + " is outside the valid range " + number(lo) + ".." + number(hi) + " of " + name);
            return x;
        }
        case PF_Param_ANGLE: {
            if (!v.is_number()) bad(where, "expected an angle in degrees for " + name + ", got " + describe(v));
            const double x = v.get<double>();
            if (!std::isfinite(x) || std::fabs(x) > kMaxAngle)
                bad(where, number(x) + " degrees is outside -32767..32767 for " + name);
            return x;
        }
        case PF_Param_POPUP: {
            const auto items = popupItems(p);
            std::string choices;
            for (size_t i = 0; i < items.size(); ++i)
                if (!isSeparator(items[i])) choices += (choices.empty() ? "" : ", ") + quoted(items[i]);
            long long n = 0;
            if (v.is_string()) {
                const std::string s = v.get<std::string>();
                auto it = std::find(items.begin(), items.end(), s);
                if (it == items.end() || isSeparator(s))
                    bad(where, "unknown item " + quoted(s) + " of " + name + " (choose one of " + choices +
                                   ", or its number)");
                n = (it - items.begin()) + 1;
            } else if (v.is_number()) {
                const double x = v.get<double>();
                if (x != std::floor(x) || x < 1 || x > double(items.size()))
                    bad(where, number(x) + " is not an item number of " + name + " (1.." +
                                   std::to_string(items.size()) + ")");
                n = static_cast<long long>(x);
                if (isSeparator(items[size_t(n - 1)]))
                    bad(where, "item " + std::to_string(n) + " of " + name + " is a separator line and cannot be chosen");
            } else {
                bad(where, "expected an item of " + name + " (" + choices + ") or its number, got " + describe(v));
            }
            return n;
        }
        case PF_Param_CHECKBOX:
            if (!v.is_boolean()) bad(where, "expected true or false for " + name + ", got " + describe(v));
            return v.get<bool>();
        case PF_Param_COLOR: {
            uint8_t c[4];
            if (!v.is_string() || !parseHexColour(v.get<std::string>(), false, c))
                bad(where, "expected a colour \"#RRGGBB\" for " + name + ", got " + describe(v));
            return hexColour(PF_Pixel{255, c[0], c[1], c[2]});
        }
        case PF_Param_PATH: {
            if (!v.is_number() || v.get<double>() != std::floor(v.get<double>()) || v.get<double>() < 0)
                bad(where, "expected a mask id (0 = none) for " + name + ", got " + describe(v));
            const double id = v.get<double>();
            if (id == 0) return 0;
            for (const Mask& m : masks)
                if (double(m.id) == id) return m.id;
            std::string ids;
            for (const Mask& m : masks) ids += (ids.empty() ? "" : ", ") + std::to_string(m.id);
            bad(where, "no mask with id " + number(id) + " in the scene" +
                           (ids.empty() ? std::string(" (it has no masks)") : " (mask ids: " + ids + ")"));
        }
        default:
            bad(where, "the " + typeName(p.def.param_type) + (p.def.name[0] ? " " + name : std::string()) +
                           " has no value to set");
    }
}

void writeValue(ParamState& p, const json& v) {
    switch (p.def.param_type) {
        case PF_Param_FLOAT_SLIDER: p.def.u.fs_d.value = v.get<double>(); break;
        case PF_Param_ANGLE: p.def.u.ad.value = PF_Fixed(std::lround(v.get<double>() * 65536.0)); break;
        case PF_Param_POPUP: p.def.u.pd.value = A_long(v.get<long long>()); break;
        case PF_Param_CHECKBOX: p.def.u.bd.value = v.get<bool>() ? 1 : 0; break;
        case PF_Param_COLOR: {
            uint8_t c[4];
            parseHexColour(v.get<std::string>(), false, c);
            p.def.u.cd.value = PF_Pixel{255, c[0], c[1], c[2]};
            break;
        }
        case PF_Param_PATH: p.def.u.path_d.path_id = PF_PathID(v.get<long long>()); break;
        default: break;
    }
}

// The user's form of a normalised value: popups by item text.
json displayValue(const ParamState& p, const json& v) {
    if (p.def.param_type == PF_Param_POPUP && v.is_number_integer()) {
        const auto items = popupItems(p);
        const long long n = v.get<long long>();
        if (n >= 1 && n <= (long long)items.size() && !isSeparator(items[size_t(n - 1)])) return items[size_t(n - 1)];
    }
    return v;
}

}  // namespace

void assignParamValue(ParamState& param, const nlohmann::json& value, const std::vector<Mask>& masks,
                      const std::string& where) {
    if (!value.is_array()) {
        const json v = normalise(param, value, masks, where);
        param.keys.clear();
        writeValue(param, v);
        return;
    }
    // Keyframes: all checked before anything is stored.
    if (value.empty()) bad(where, "an empty list of keyframes for " + quoted(param.def.name));
    std::vector<Keyframe> keys;
    for (size_t k = 0; k < value.size(); ++k) {
        const std::string at = element(where, k);
        const json& key = value[k];
        if (!key.is_object()) bad(at, "expected a keyframe {\"time\": seconds, \"value\": ...}, got " + describe(key));
        for (auto it = key.begin(); it != key.end(); ++it)
            if (it.key() != "time" && it.key() != "value")
                bad(member(at, it.key()), "unknown key (expected \"time\" and \"value\")");
        auto t = key.find("time");
        if (t == key.end()) bad(member(at, "time"), "missing");
        if (!t->is_number() || !std::isfinite(t->get<double>()))
            bad(member(at, "time"), "expected a time in seconds, got " + describe(*t));
        auto v = key.find("value");
        if (v == key.end()) bad(member(at, "value"), "missing");
        Keyframe kf;
        kf.time = t->get<double>();
        if (k > 0 && kf.time <= keys.back().time)
            bad(member(at, "time"), number(kf.time) + " is not after the previous keyframe's time " +
                                        number(keys.back().time) + " (keyframe times must increase)");
        kf.value = normalise(param, *v, masks, member(at, "value"));
        keys.push_back(std::move(kf));
    }
    param.keys = std::move(keys);
    evaluateParamAt(param, param.keys.front().time);
}

void evaluateParamAt(ParamState& param, double seconds) {
    const auto& keys = param.keys;
    if (keys.empty()) return;
    // Held before the first key and after the last.
    if (!(seconds > keys.front().time)) return writeValue(param, keys.front().value);
    if (seconds >= keys.back().time) return writeValue(param, keys.back().value);
    size_t i = 1;
    while (keys[i].time <= seconds) ++i;
    const Keyframe& a = keys[i - 1];
    const Keyframe& b = keys[i];
    const double f = (seconds - a.time) / (b.time - a.time);
    switch (param.def.param_type) {
        case PF_Param_FLOAT_SLIDER:
        case PF_Param_ANGLE: {
            const double x = a.value.get<double>(), y = b.value.get<double>();
            return writeValue(param, x + (y - x) * f);
        }
        case PF_Param_COLOR: {
            uint8_t ca[4], cb[4];
            parseHexColour(a.value.get<std::string>(), false, ca);
            parseHexColour(b.value.get<std::string>(), false, cb);
            uint8_t c[3];
            for (int k = 0; k < 3; ++k) c[k] = uint8_t(std::lround(ca[k] + (cb[k] - ca[k]) * f));
            param.def.u.cd.value = PF_Pixel{255, c[0], c[1], c[2]};
            return;
        }
        default:
            // Popups, checkboxes and the mask choice have no values between their items: they hold.
            return writeValue(param, a.value);
    }
}

nlohmann::json paramValueToJson(const ParamState& param) {
    if (!param.keys.empty()) {
        json list = json::array();
        for (const Keyframe& k : param.keys) list.push_back({{"time", k.time}, {"value", displayValue(param, k.value)}});
        return list;
    }
    const PF_ParamDef& d = param.def;
    switch (d.param_type) {
        case PF_Param_FLOAT_SLIDER: return d.u.fs_d.value;
        case PF_Param_ANGLE: return d.u.ad.value / 65536.0;
        case PF_Param_POPUP: return displayValue(param, json(d.u.pd.value));
        case PF_Param_CHECKBOX: return d.u.bd.value != 0;
        case PF_Param_COLOR: return hexColour(d.u.cd.value);
        case PF_Param_PATH: return d.u.path_d.path_id;
        default: return nullptr;
    }
}

// ---- PNG output ----------------------------------------------------------------------
void writePng(const std::string& path, const PF_LayerDef& frame) {
    if (frame.pixel_format != PF_PixelFormat_ARGB32)
        throw HostError(path + ": only 8-bit frames can be written as PNG");
    if (frame.width <= 0 || frame.height <= 0 || !frame.data)
        throw HostError(path + ": cannot write an empty " + std::to_string(frame.width) + "x" +
                        std::to_string(frame.height) + " image");
    if (frame.rowbytes < frame.width * A_long(sizeof(PF_Pixel)))
        throw HostError(path + ": the frame's rows are shorter than its width");

    const size_t w = size_t(frame.width), h = size_t(frame.height);
    std::vector<uint8_t> rgba(w * h * 4);
    for (size_t y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const PF_Pixel*>(static_cast<const uint8_t*>(frame.data) +
                                                            ptrdiff_t(frame.rowbytes) * ptrdiff_t(y));
        uint8_t* outRow = rgba.data() + y * w * 4;
        for (size_t x = 0; x < w; ++x) {
            outRow[4 * x] = row[x].red;
            outRow[4 * x + 1] = row[x].green;
            outRow[4 * x + 2] = row[x].blue;
            outRow[4 * x + 3] = row[x].alpha;
        }
    }

    writeFileReplacing(path, "the image", [&](FILE* file) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(w);
        image.height = png_uint_32(h);
        image.format = PNG_FORMAT_RGBA;
        if (!png_image_write_to_stdio(&image, file, 0, rgba.data(), png_int_32(w * 4), nullptr))
            throw HostError(path + ": cannot write the image: " + image.message);
    });
}

}  // namespace skeln
