// The scene file: reading it, and checking every value before the host uses it.
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "Files.h"
#include "Limits.h"
#include "Png.h"
#include "SceneText.h"

namespace skeln {

using nlohmann::json;

namespace {

// Messages: "<file>: <place>: <what is wrong>".
[[noreturn]] void fail(const std::string& origin, const std::string& place, const std::string& what) {
    // Every scene error ends up here: an empty place means the scene's top level, and the throw
    // means no caller ever continues past a failed check.
    throw HostError(origin + ": " + (place.empty() ? std::string("top level") : place) + ": " + what);
}

// `places`, where known, give an unknown key's line and column.
void checkObject(const json& j, const std::string& origin, const std::string& place,
                 std::initializer_list<const char*> allowed, const std::vector<JsonMember>& places = {}) {
    // A value that is not an object is refused before its keys are read. Each key is then matched
    // against `allowed` one by one, and the first key not in the list ends the check with the full
    // list of accepted names.
    if (!j.is_object()) fail(origin, place, "expected an object, got " + describe(j));
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char* a : allowed) known = known || it.key() == a;
        if (!known) {
            std::string list;
            for (const char* a : allowed) list += (list.empty() ? "" : ", ") + quoted(a);
            std::string at;
            // The top level ("" here) is the object of no member.
            const JsonObjectName object = place.empty() ? JsonObjectName() : JsonObjectName(place);
            // Only a member found in `places` gives a line and column. Without one, the message
            // names the key by its place alone.
            if (const JsonMember* m = findMember(places, object, it.key()))
                at = "line " + std::to_string(m->line) + ", column " + std::to_string(m->column) + ": ";
            // An empty key is written as "" so that the message still names something.
            fail(origin, at + member(place, it.key().empty() ? "\"\"" : it.key()),
                 "unknown key (expected one of " + list + ")");
        }
    }
}

double getNumber(const json& j, const std::string& origin, const std::string& place) {
    // Booleans, strings and null are refused here, so every number later read from the scene has
    // passed this check and the finiteness test below.
    if (!j.is_number()) fail(origin, place, "expected a number, got " + describe(j));
    const double v = j.get<double>();
    if (!std::isfinite(v)) fail(origin, place, "the number is not finite");
    return v;
}

// The value is tested for being whole and for its range while it is still a double, so the cast at
// the end only sees values inside lo..hi. For example, 2.5 fails as not whole, and a width of 0
// with lo = 1 fails as "0 is outside 1..".
long long getInt(const json& j, const std::string& origin, const std::string& place, long long lo, long long hi) {
    const double v = getNumber(j, origin, place);
    if (v != std::floor(v)) fail(origin, place, "expected a whole number, got " + number(v));
    if (v < double(lo) || v > double(hi))
        fail(origin, place, number(v) + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
    return static_cast<long long>(v);
}

// The pointer refers into `obj` and stays valid only as long as `obj` does.
const json* find(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A missing key is reported at "place.key", not at the object that lacks it.
const json& require(const json& obj, const char* key, const std::string& origin, const std::string& place) {
    const json* j = find(obj, key);
    if (!j) fail(origin, member(place, key), "missing");
    return *j;
}

// ---- masks ---------------------------------------------------------------------------
double getCoordinate(const json& j, const std::string& origin, const std::string& place) {
    // The same bound applies to vertex positions and to tangent offsets.
    const double v = getNumber(j, origin, place);
    if (std::fabs(v) > limits::kMaxCoordinate)
        fail(origin, place, number(v) + " is outside -" + number(limits::kMaxCoordinate) + ".." +
                                number(limits::kMaxCoordinate));
    return v;
}

// The count is checked before any element is parsed, so an oversized list is refused without
// parsing it.
void checkCount(size_t count, size_t limit, const char* what, const std::string& origin, const std::string& place) {
    if (count > limit)
        fail(origin, place,
             std::to_string(count) + " " + what + ", over the limit of " + std::to_string(limit) + " per mask");
}

// Length of the outline through its control points: never shorter than the curve.
// Marks in `hasLength` the segments that have a length.
double outlineLength(const std::vector<MaskVertex>& v, bool closed, std::vector<char>& hasLength) {
    // This measures the control polygon of each segment: the out tangent, the gap between the two
    // handles, and the in tangent. For example, vertices (0,0) and (10,0) without tangents give 0
    // + 10 + 0 = 10. The vertex list is never empty, because parseVertices refuses that, so
    // `v.size() - 1` cannot wrap.
    double length = 0;
    const size_t segments = closed ? v.size() : v.size() - 1;
    // resize keeps marks already set by earlier keys. A segment therefore counts as having length
    // if it has length at any key, since every key has the same vertex count.
    hasLength.resize(segments, 0);
    for (size_t i = 0; i < segments; ++i) {
        const MaskVertex& a = v[i];
        const MaskVertex& b = v[(i + 1) % v.size()];
        const double segment = std::hypot(a.outX, a.outY) +
                               std::hypot(b.x + b.inX - a.x - a.outX, b.y + b.inY - a.y - a.outY) +
                               std::hypot(b.inX, b.inY);
        if (segment > 0) hasLength[i] = 1;
        length += segment;
    }
    return length;
}

// Checks the outline of one key and adds it to the mask's measures.
void measureOutline(Mask& m, const std::vector<MaskVertex>& v, std::vector<char>& hasLength, const std::string& origin,
                    const std::string& place) {
    // Each key's outline must fit the limit on its own. `longestOutline` keeps the largest across
    // all keys.
    const double length = outlineLength(v, m.closed, hasLength);
    if (length > limits::kMaxOutlineLength)
        fail(origin, place,
             "the outline is " + number(std::round(length)) + " pixels long through its tangents, over the limit of " +
                 number(limits::kMaxOutlineLength));
    m.longestOutline = std::max(m.longestOutline, length);
}

std::vector<MaskVertex> parseVertices(const json& j, const std::string& origin, const std::string& place) {
    if (!j.is_array()) fail(origin, place, "expected a list of vertices, got " + describe(j));
    // One vertex is the minimum. An open mask with one vertex has no segments, which the feather
    // check below relies on.
    if (j.empty()) fail(origin, place, "a mask needs at least one vertex");
    checkCount(j.size(), limits::kMaxMaskVertices, "vertices", origin, place);
    std::vector<MaskVertex> out;
    for (size_t i = 0; i < j.size(); ++i) {
        const std::string at = element(place, i);
        const json& v = j[i];
        checkObject(v, origin, at, {"x", "y", "in", "out"});
        MaskVertex mv;
        mv.x = getCoordinate(require(v, "x", origin, at), origin, member(at, "x"));
        mv.y = getCoordinate(require(v, "y", origin, at), origin, member(at, "y"));
        // A missing "in" or "out" leaves that tangent at MaskVertex's defaults. Tangents are
        // offsets from the vertex, as outlineLength adds them to x and y.
        for (const char* key : {"in", "out"}) {
            const json* t = find(v, key);
            if (!t) continue;
            const std::string tp = member(at, key);
            if (!t->is_array() || t->size() != 2) fail(origin, tp, "expected a tangent [dx, dy], got " + describe(*t));
            const double dx = getCoordinate((*t)[0], origin, element(tp, 0));
            const double dy = getCoordinate((*t)[1], origin, element(tp, 1));
            // The first letter is enough to tell "in" from "out", since these are the only two
            // keys looped over.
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

// The parse order is object keys, id, closed, then the outline, and feather points last, because
// their segment range depends on the vertex count and on `closed`.
Mask parseMask(const json& j, size_t index, const std::string& origin, const std::string& place) {
    checkObject(j, origin, place, {"id", "closed", "vertices", "keys", "feathers"});
    Mask m;
    // The default id is the position plus one, so masks[0] is id 1. A given id must be in
    // 1..INT32_MAX.
    m.id = uint32_t(index + 1);
    if (const json* id = find(j, "id"))
        m.id = uint32_t(getInt(*id, origin, member(place, "id"), 1, std::numeric_limits<int32_t>::max()));
    if (const json* closed = find(j, "closed")) {
        if (!closed->is_boolean()) fail(origin, member(place, "closed"), "expected true or false, got " + describe(*closed));
        m.closed = closed->get<bool>();
    }
    const json* vertices = find(j, "vertices");
    const json* keys = find(j, "keys");
    // Exactly one of "vertices" and "keys" is accepted: a still mask or an animated one.
    if (vertices && keys) fail(origin, place, "give either \"vertices\" or \"keys\", not both");
    if (!vertices && !keys) fail(origin, place, "the mask has no \"vertices\" (nor \"keys\")");
    size_t vertexCount = 0;
    std::vector<char> hasLength;  // by segment, at any key
    if (vertices) {
        m.vertices = parseVertices(*vertices, origin, member(place, "vertices"));
        measureOutline(m, m.vertices, hasLength, origin, member(place, "vertices"));
        vertexCount = m.vertices.size();
    } else {
        const std::string kp = member(place, "keys");
        if (!keys->is_array()) fail(origin, kp, "expected a list of keys, got " + describe(*keys));
        if (keys->empty()) fail(origin, kp, "an animated mask needs at least one key");
        checkCount(keys->size(), limits::kMaxMaskKeys, "keys", origin, kp);
        for (size_t k = 0; k < keys->size(); ++k) {
            const std::string at = element(kp, k);
            const json& key = (*keys)[k];
            checkObject(key, origin, at, {"time", "vertices"});
            MaskKey mk;
            mk.time = getNumber(require(key, "time", origin, at), origin, member(at, "time"));
            // Key times must strictly increase. Times 0 then 0 fail, as do 1 then 0.
            if (k > 0 && mk.time <= m.keys.back().time)
                fail(origin, member(at, "time"),
                     number(mk.time) + " is not after the previous key's time " + number(m.keys.back().time) +
                         " (key times must increase)");
            mk.vertices = parseVertices(require(key, "vertices", origin, at), origin, member(at, "vertices"));
            // `vertexCount` holds the previous key's count. By induction that is the first key's
            // count, so every key matches the first.
            if (k > 0 && mk.vertices.size() != vertexCount)
                fail(origin, member(at, "vertices"),
                     std::to_string(mk.vertices.size()) + " vertices, but the first key has " +
                         std::to_string(vertexCount) + " (every key needs the same number)");
            measureOutline(m, mk.vertices, hasLength, origin, member(at, "vertices"));
            vertexCount = mk.vertices.size();
            m.keys.push_back(std::move(mk));
        }
    }
    // This counts the segments marked by any key's outline.
    m.segmentsWithLength = size_t(std::count(hasLength.begin(), hasLength.end(), 1));
    if (const json* feathers = find(j, "feathers")) {
        const std::string fp = member(place, "feathers");
        if (!feathers->is_array()) fail(origin, fp, "expected a list of feather points, got " + describe(*feathers));
        checkCount(feathers->size(), limits::kMaxMaskFeathers, "feather points", origin, fp);
        // With one vertex, an open mask has 0 segments, so any feather point on it fails the range
        // check below.
        const size_t segments = m.closed ? vertexCount : vertexCount - 1;
        for (size_t f = 0; f < feathers->size(); ++f) {
            const std::string at = element(fp, f);
            const json& fj = (*feathers)[f];
            checkObject(fj, origin, at, {"segment", "t", "radius"});
            MaskFeatherPoint p;
            const std::string sp = member(at, "segment");
            const json& seg = require(fj, "segment", origin, at);
            // The full int32 range is accepted first, so a negative segment reaches the clearer
            // "does not exist" message rather than a range message.
            const long long s = getInt(seg, origin, sp, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max());
            if (s < 0 || size_t(s) >= segments)
                fail(origin, sp,
                     "segment " + std::to_string(s) + " does not exist: the " +
                         (m.closed ? std::string("closed") : std::string("open")) + " mask has " +
                         std::to_string(segments) + " segment" + (segments == 1 ? "" : "s"));
            p.segment = int(s);
            p.t = getNumber(require(fj, "t", origin, at), origin, member(at, "t"));
            // `t` is the position along its segment and must lie in 0..1.
            if (p.t < 0 || p.t > 1) fail(origin, member(at, "t"), number(p.t) + " is outside 0..1");
            const std::string rp = member(at, "radius");
            p.radius = getNumber(require(fj, "radius", origin, at), origin, rp);
            // A radius may be negative; only its magnitude is bounded.
            if (std::fabs(p.radius) > limits::kMaxFeatherRadius)
                fail(origin, rp, number(p.radius) + " is outside -" + number(limits::kMaxFeatherRadius) + ".." +
                                     number(limits::kMaxFeatherRadius));
            m.feathers.push_back(p);
        }
    }
    return m;
}

// An empty path, an absolute path or an empty base directory leaves the path as given. Otherwise
// exactly one slash joins the two, so "scenes" and "a.png" give "scenes/a.png", and "scenes/"
// gives the same.
std::string joinPath(const std::string& dir, const std::string& path) {
    if (path.empty() || path[0] == '/' || dir.empty()) return path;
    return dir.back() == '/' ? dir + path : dir + "/" + path;
}

}  // namespace

// ---- scene ---------------------------------------------------------------------------

JsonText readSceneJson(const std::string& path) {
    // The file is read with a size bound before any JSON parsing.
    return readJsonText(readRegularFile(path, "the scene", kMaxSceneBytes), path);
}

// For example, "a/b/s.json" gives "a/b", "s.json" gives ".", and "/s.json" gives "/".
std::string sceneBaseDir(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

SceneDesc parseScene(const nlohmann::json& scene, const std::string& origin, const std::string& baseDir,
                     const std::vector<JsonMember>& places) {
    SceneDesc d;
    d.origin = origin;
    // `places` is passed only for top-level and nested objects named here, so their unknown keys
    // get a line and column. "width" and "height" are required; every other key is optional.
    checkObject(scene, origin, "", {"width", "height", "downsample", "time", "layer", "masks", "params"}, places);
    d.width = int(getInt(require(scene, "width", origin, ""), origin, "width", 1, limits::kMaxImageSize));
    d.height = int(getInt(require(scene, "height", origin, ""), origin, "height", 1, limits::kMaxImageSize));

    if (const json* ds = find(scene, "downsample")) {
        if (!ds->is_array() || ds->size() != 2)
            fail(origin, "downsample", "expected [numerator, denominator], got " + describe(*ds));
        // Each part must be in 1..65536 and the numerator may not exceed the denominator. For
        // example, [1, 2] passes and [3, 2] fails.
        d.downsampleNum = int(getInt((*ds)[0], origin, "downsample[0]", 1, 1 << 16));
        d.downsampleDen = int(getInt((*ds)[1], origin, "downsample[1]", 1, 1 << 16));
        if (d.downsampleNum > d.downsampleDen)
            fail(origin, "downsample",
                 std::to_string(d.downsampleNum) + "/" + std::to_string(d.downsampleDen) +
                     " enlarges; a downsample factor is at most 1");
    }

    if (const json* t = find(scene, "time")) {
        checkObject(*t, origin, "time", {"value", "step", "scale"}, places);
        const long long i32max = std::numeric_limits<int32_t>::max();
        if (const json* v = find(*t, "value")) d.timeValue = long(getInt(*v, origin, "time.value", -i32max, i32max));
        if (const json* v = find(*t, "step")) d.timeStep = long(getInt(*v, origin, "time.step", 1, i32max));
        // A key left out of "time" keeps SceneDesc's default.
        if (const json* v = find(*t, "scale")) d.timeScale = (unsigned long)getInt(*v, origin, "time.scale", 1, i32max);
        // The host hands the plug-in the current time and the time one step on.
        if (int64_t(d.timeValue) + d.timeStep > limits::kMaxTimeValue)
            fail(origin, "time", "value " + std::to_string(d.timeValue) + " plus step " + std::to_string(d.timeStep) +
                                     " is past " + std::to_string(limits::kMaxTimeValue) +
                                     ", the latest time the host can pass");
    }

    if (const json* layer = find(scene, "layer")) {
        checkObject(*layer, origin, "layer", {"image", "color"}, places);
        const json* image = find(*layer, "image");
        const json* color = find(*layer, "color");
        if (image && color) fail(origin, "layer", "give either \"image\" or \"color\", not both");
        if (!image && !color) fail(origin, "layer", "expected \"image\" or \"color\"");
        if (color) {
            uint8_t c[4];
            if (!color->is_string() || !parseHexColour(color->get<std::string>(), true, c))
                fail(origin, "layer.color", "expected a colour \"#RRGGBBAA\", got " + describe(*color));
            // Every pixel of width × height gets the same colour. The pixel takes the fourth
            // parsed byte first, then the first three in order.
            d.layer.assign(size_t(d.width) * d.height, PF_Pixel{c[3], c[0], c[1], c[2]});
        } else {
            if (!image->is_string() || image->get<std::string>().empty())
                fail(origin, "layer.image", "expected the path of a PNG image, got " + describe(*image));
            // The path is refused here, before it reaches any file call, if it holds a NUL byte.
            if (image->get<std::string>().find('\0') != std::string::npos)
                fail(origin, "layer.image", "the path " + quoted(image->get<std::string>()) +
                                                " holds a NUL byte, which no file name can hold");
            const std::string path = joinPath(baseDir, image->get<std::string>());
            int w = 0, h = 0;
            try {
                // The image is read against the scene's width and height. Its errors are rethrown
                // at "layer.image", and `layerImage` is set only after a read succeeds.
                d.layer = readPng(path, &w, &h, d.width, d.height);
            } catch (const HostError& e) {
                fail(origin, "layer.image", e.what());
            }
            d.layerImage = path;
        }
    }

    if (const json* masks = find(scene, "masks")) {
        if (!masks->is_array()) fail(origin, "masks", "expected a list of masks, got " + describe(*masks));
        for (size_t i = 0; i < masks->size(); ++i) {
            const std::string place = element("masks", i);
            Mask m = parseMask((*masks)[i], i, origin, place);
            // `maskIndex` maps each id to the mask's position. A default id can clash with a given
            // one: masks[0] with "id": 2 and masks[1] without an id, which defaults to 2, fail
            // here.
            auto [it, inserted] = d.maskIndex.emplace(m.id, i);
            // The message points at the "id" key when the mask gives one, else at the mask itself.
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
        // In file order when the places are known (each key is there once).
        for (const JsonMember& m : places)
            if (m.object == "params" && params->contains(m.key))
                d.params.push_back({m.key, params->at(m.key), m.line, m.column});
        // If `places` does not cover every key (for example, when it is empty), the list is
        // rebuilt in the JSON object's own order, without positions.
        if (d.params.size() != params->size()) {
            d.params.clear();
            for (auto it = params->begin(); it != params->end(); ++it) d.params.push_back({it.key(), it.value()});
        }
    }
    return d;
}

const Mask* findMask(const SceneDesc& scene, double id) {
    // The id arrives as a parameter's double. NaN, values below 1 and values above the uint32
    // range yield no mask.
    if (!(id >= 1 && id <= double(std::numeric_limits<uint32_t>::max()))) return nullptr;
    const auto it = scene.maskIndex.find(uint32_t(id));
    // Comparing the stored id back to the double refuses fractional ids: 1.5 truncates to 1, and 1
    // ≠ 1.5. The position is also checked against `masks`.
    if (it == scene.maskIndex.end() || double(it->first) != id || it->second >= scene.masks.size()) return nullptr;
    return &scene.masks[it->second];
}

// The result keeps the order of `ids`. It skips unknown ids and any later id that names a mask
// already taken.
std::vector<const Mask*> masksChosen(const SceneDesc& scene, const std::vector<double>& ids) {
    std::vector<const Mask*> chosen;
    std::vector<char> taken(scene.masks.size(), 0);
    for (double id : ids) {
        const Mask* m = findMask(scene, id);
        if (!m || taken[size_t(m - scene.masks.data())]) continue;
        taken[size_t(m - scene.masks.data())] = 1;
        chosen.push_back(m);
    }
    return chosen;
}

}  // namespace skeln
