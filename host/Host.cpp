// The substitute host: loading the plug-in, the commands in the host's order,
// parameters, scene, fault plan, journal and leak accounting.
#include "Host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "Files.h"
#include "HostInternal.h"
#include "Limits.h"

namespace skeln {

namespace {

std::atomic<Host::Impl*> g_active{nullptr};

using Lock = std::lock_guard<std::shared_mutex>;

// The effect interface version the host announces: 13.2.
constexpr A_u_long kInterfaceVersion = (13u << 16) | 2u;

// The library is loaded by the path whose property list was read: a bare or relative
// name would make the loader search its own path and maybe find another file.
#if defined(_WIN32)
std::string absolutePath(const std::string& path) {
    char buf[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    if (n == 0 || n >= sizeof buf) throw HostError(path + ": cannot find the plug-in's full path");
    return std::string(buf, size_t(n));
}
#else
std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf))
        throw HostError(path + ": cannot find the plug-in's full path: " + std::strerror(errno));
    return std::string(buf) + "/" + path;
}
#endif

#if defined(_WIN32)
void* loadLibrary(const std::string& path) {
    const HMODULE module = LoadLibraryA(path.c_str());
    if (!module)
        throw HostError("cannot load plug-in " + path + ": error " + std::to_string(GetLastError()));
    return reinterpret_cast<void*>(module);
}
void* librarySymbol(void* library, const std::string& name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name.c_str()));
}
void closeLibrary(void* library) { FreeLibrary(reinterpret_cast<HMODULE>(library)); }
// An export may forward to another module.
bool insideLibrary(void* library, void* address, std::string* owner) {
    HMODULE found = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &found))
        return false;
    char name[MAX_PATH];
    const DWORD n = GetModuleFileNameA(found, name, sizeof name);
    if (n > 0 && n < sizeof name) *owner = std::string(name, size_t(n));
    return found == reinterpret_cast<HMODULE>(library);
}
#else
void* loadLibrary(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        throw HostError("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
    }
    return library;
}
void* librarySymbol(void* library, const std::string& name) { return dlsym(library, name.c_str()); }
void closeLibrary(void* library) { dlclose(library); }
// dlsym on the library's handle also finds the symbols of the libraries it depends on.
bool insideLibrary(void* library, void* address, std::string* owner) {
    Dl_info info{};
#if defined(__GLIBC__)
    struct link_map* own = nullptr;
    struct link_map* found = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &own) != 0) return false;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP)) return false;
    if (info.dli_fname) *owner = info.dli_fname;
    return found && found == own;
#else
    if (!dladdr(address, &info) || !info.dli_fname) return false;
    *owner = info.dli_fname;
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return handle == library;
#endif
}
#endif

std::string timeTooLate(double timeValue, long timeStep) {
    char value[32];
    std::snprintf(value, sizeof value, "%.0f", timeValue);
    return "time value " + std::string(value) + " with step " + std::to_string(timeStep) + " is past " +
           std::to_string(limits::kMaxTimeValue) + ", the latest time the host can pass";
}

A_long ceilScaled(A_long size, int num, int den) {
    return static_cast<A_long>((static_cast<int64_t>(size) * num + den - 1) / den);
}

void storePixel(Frame& frame, int x, int y, const PF_Pixel& p) {
    encodePixel(p, frame.def.pixel_format, frame.row(y) + static_cast<ptrdiff_t>(x) * frame.pixelSize());
}

}  // namespace

Host::Impl* activeHost() { return g_active.load(std::memory_order_acquire); }

std::string LeakReport::describe() const {
    std::string text;
    for (const std::string& leak : leaks) text += leak + "\n";
    return text;
}

// ================================================================== Impl

Host::Impl::Impl() {
    scene.width = 640;
    scene.height = 360;
    scene.origin = "<no scene>";
}

Host::Impl::~Impl() { geometryChanged(); }

ThreadPool* Host::Impl::poolFor(int participants) {
    if (participants <= 0) participants = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    auto& pool = pools[participants];
    if (!pool) pool = std::make_unique<ThreadPool>(participants);
    return pool.get();
}

PF_Err Host::Impl::fault(const char* op) {
    if (plan.callFaults.empty()) return PF_Err_NONE;
    const int n = ++callCounts[op];
    for (const FaultPlan::CallFault& f : plan.callFaults)
        if (f.nth == n && f.op == op) return f.err;
    return PF_Err_NONE;
}

void Host::Impl::log(const char* op, PF_Err result, const char* format, ...) {
    if (!journalOn) return;
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    journal.push_back({op, buf, result});
}

const CallContext* Host::Impl::call(PF_ProgPtr ref) const {
    const auto* c = reinterpret_cast<const CallContext*>(ref);
    return c && liveCalls.count(c) ? c : nullptr;
}

LeakReport Host::Impl::leaks() const {
    LeakReport r;
    for (const auto& s : suitesOut)
        if (s.second > 0)
            r.leaks.push_back("suite \"" + s.first.name + "\" v" + std::to_string(s.first.version) + " acquired " +
                              std::to_string(s.second) + " more time(s) than released");
    for (const auto& p : paths)
        r.leaks.push_back("path of mask " + std::to_string(p.second->id) + " checked out and not checked in");
    for (const auto& p : preps)
        r.leaks.push_back("segment preparation (mask " + std::to_string(p.second->pathId) + ", segment " +
                          std::to_string(p.second->segment) + ") not released");
    for (const auto& hd : handles)
        r.leaks.push_back("handle of " + std::to_string(hd.second->size) + " bytes not disposed of");
    for (const auto& s : streams)
        r.leaks.push_back(s.second->kind == HostStream::PARAM
                              ? "stream of parameter " + std::to_string(s.second->paramIndex) + " not disposed of"
                              : "outline stream of mask " + std::to_string(s.second->maskId) + " not disposed of");
    for (const auto& v : streamValues)
        r.leaks.push_back(std::to_string(v.second) + " stream value(s) not disposed of");
    for (const auto& m : maskRefs)
        r.leaks.push_back("mask reference (index " + std::to_string(m.second->index) + ", id " +
                          std::to_string(m.second->id) + ") not disposed of");
    for (size_t i = 0; i < effectRefs.size(); ++i) r.leaks.push_back("effect reference not disposed of");
    for (const auto& w : worlds)
        r.leaks.push_back("frame " + std::to_string(w.second->def.width) + "x" +
                          std::to_string(w.second->def.height) + " not disposed of");
    for (const std::string& g : openUndoGroups) r.leaks.push_back("undo group \"" + g + "\" not ended");
    return r;
}

double Host::Impl::sceneSeconds() const {
    return scene.timeScale ? double(scene.timeValue) / double(scene.timeScale) : 0.0;
}

void Host::Impl::fillInData(CallContext& c, double seconds, int dsNum, int dsDen) {
    PF_InData& in = c.in;
    in = PF_InData{};
    in.inter.add_param = hostAddParam;
    in.utils = hostUtilCallbacks();
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&c);
    in.quality = 1;
    in.version = kInterfaceVersion;
    in.num_params = static_cast<A_long>(params.size());
    const double now = std::round(seconds * double(scene.timeScale));
    if (!(now >= -double(limits::kMaxTimeValue) && now + double(scene.timeStep) <= double(limits::kMaxTimeValue)))
        throw HostError(timeTooLate(now, scene.timeStep));
    in.current_time = static_cast<A_long>(std::llround(now));
    in.time_step = static_cast<A_long>(scene.timeStep);
    in.total_time = in.current_time + in.time_step;
    in.time_scale = static_cast<A_u_long>(scene.timeScale);
    in.width = ceilScaled(scene.width, dsNum, dsDen);
    in.height = ceilScaled(scene.height, dsNum, dsDen);
    in.extent_hint = {0, 0, in.width, in.height};
    in.downsample_x = {dsNum, static_cast<A_u_long>(dsDen)};
    in.downsample_y = {dsNum, static_cast<A_u_long>(dsDen)};
    in.pixel_aspect_ratio = {1, 1};
    in.pica_basicP = plan.noBasicSuite ? nullptr : hostBasicSuite();
    c.seconds = seconds;
    c.scaleX = c.scaleY = double(dsNum) / double(dsDen);
}

// The input layer at a resolution (nearest sample of the scene's layer). Made once
// per scene and size: clearing and filling a full frame on every command would
// cost as much as a light render.
std::shared_ptr<const Frame> Host::Impl::layerFor(int dsNum, int dsDen, PF_PixelFormat format) {
    const A_long width = ceilScaled(scene.width, dsNum, dsDen), height = ceilScaled(scene.height, dsNum, dsDen);
    std::shared_ptr<const Frame>& cached = layers[LayerKey{width, height, dsNum, dsDen, format}];
    if (cached) return cached;
    std::shared_ptr<Frame> layer = Frame::make(width, height, format);
    if (!scene.layer.empty()) {
        for (int y = 0; y < height; ++y) {
            const int sy = std::min(scene.height - 1, static_cast<int>((y + 0.5) * dsDen / dsNum));
            for (int x = 0; x < width; ++x) {
                const int sx = std::min(scene.width - 1, static_cast<int>((x + 0.5) * dsDen / dsNum));
                storePixel(*layer, x, y, scene.layer[static_cast<size_t>(sy) * scene.width + sx]);
            }
        }
    }
    cached = layer;
    return cached;
}

std::unique_ptr<CallContext> Host::Impl::makeCall(double seconds, int dsNum, int dsDen, PF_PixelFormat format,
                                                  int iterationThreads, PF_Quality quality, PF_Field field,
                                                  PF_OutData* outData) {
    auto c = std::make_unique<CallContext>();
    Lock lock(mutex);
    fillInData(*c, seconds, dsNum, dsDen);
    c->in.quality = quality;
    c->in.field = field;
    c->out = outData;
    c->pool = poolFor(iterationThreads);

    c->layer = layerFor(dsNum, dsDen, format);

    c->defs.resize(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        ParamState& p = params[i];
        if (p.keys.empty()) {
            c->defs[i] = p.def;
        } else {
            // Evaluated on a copy of the definition alone; the keys are lent, not copied.
            ParamState at;
            at.def = p.def;
            at.keys.swap(p.keys);
            struct GiveBack {
                ParamState& from;
                ParamState& to;
                ~GiveBack() { to.keys.swap(from.keys); }
            } giveBack{at, p};
            evaluateParamAt(at, seconds);
            c->defs[i] = at.def;
        }
        // The command gets its own copies of the texts: a panel update during a
        // render may replace the host's.
        PF_ParamDef& d = c->defs[i];
        auto keep = [&c](const std::string& text) { return c->texts.emplace_back(text).c_str(); };
        if (d.param_type == PF_Param_POPUP) d.u.pd.namesptr = keep(p.itemsText);
        if (d.param_type == PF_Param_BUTTON) d.u.button_d.namesptr = keep(p.label);
        if (d.param_type == PF_Param_CHECKBOX) d.u.bd.nameptr = keep(p.comment);
    }
    if (!c->defs.empty()) {
        c->defs[0].param_type = PF_Param_LAYER;
        c->defs[0].u.ld = c->layer->def;
    }
    c->ptrs.resize(c->defs.size());
    for (size_t i = 0; i < c->defs.size(); ++i) c->ptrs[i] = &c->defs[i];
    liveCalls.insert(c.get());
    return c;
}

void Host::Impl::endCall(std::unique_ptr<CallContext>& c) {
    Lock lock(mutex);
    liveCalls.erase(c.get());
    c.reset();
}

PF_Err Host::Impl::send(PF_Cmd cmd, CallContext& c, PF_LayerDef* output, void* extra) {
    {
        // Counted under the lock, so that the leak check of a command that ends never
        // sees the objects of one that has just begun.
        Lock lock(mutex);
        ++commandsInFlight;
    }
    const CallContext* previous = currentCall();
    setCurrentCall(&c);
    PF_Err err = PF_Err_NONE;
    bool escaped = false;
    try {
        err = entry(cmd, &c.in, c.out, c.ptrs.empty() ? nullptr : c.ptrs.data(), output, extra);
    } catch (...) {
        escaped = true;
    }
    setCurrentCall(previous);
    afterCommand();
    if (escaped)
        throw HostError("the plug-in let an exception out of its entry point (command " + std::to_string(cmd) + ")");
    return err;
}

void Host::Impl::afterCommand() {
    Lock lock(mutex);
    if (--commandsInFlight != 0 || !leakCheckAfterCommands) return;
    const LeakReport report = leaks();
    for (const std::string& leak : report.leaks) {
        std::fprintf(stderr, "skeln-host: leak: %s\n", leak.c_str());
        leaksSeen.push_back(leak);
    }
}

int Host::Impl::find(const std::string& key) const {
    if (key.empty()) return -1;
    if (key.find_first_not_of("0123456789") == std::string::npos) {
        const long id = std::strtol(key.c_str(), nullptr, 10);
        for (size_t i = 1; i < params.size(); ++i)
            if (params[i].def.id == id) return static_cast<int>(i);
        return -1;
    }
    std::string group, name = key;
    const size_t slash = key.rfind('/');
    if (slash != std::string::npos) {
        group = key.substr(0, slash);
        name = key.substr(slash + 1);
    }
    int found = -1;
    for (size_t i = 1; i < params.size(); ++i) {
        const ParamState& p = params[i];
        if (p.def.param_type == PF_Param_GROUP_END) continue;
        if (slash != std::string::npos && p.group != group) continue;
        const bool nameMatches = name == p.def.name || (i < declaredNames.size() + 1 && declaredNames[i - 1] == name);
        if (!nameMatches) continue;
        if (found >= 0) return -2;
        found = static_cast<int>(i);
    }
    return found;
}

void Host::Impl::applySceneParams() {
    Lock lock(mutex);
    for (const auto& assignment : scene.params) {
        const std::string where = scene.origin + ": params/" + assignment.first;
        const int index = find(assignment.first);
        if (index == -2)
            throw HostError(where + ": the name is used by several parameters; qualify it by its group (\"Group/" +
                            assignment.first + "\")");
        if (index < 0) throw HostError(where + ": unknown parameter");
        assignParamValue(params[index], assignment.second, scene.masks, where);
        repointStrings(params[index]);
    }
}

void Host::Impl::writeParamValue(int index, const AEGP_ColorVal* color, const double* number) {
    ParamState& p = params[index];
    if (color) {
        // The colour parameters are opaque: the host keeps the parameter's alpha.
        auto to8 = [](double v) { return static_cast<A_u_char>(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0)); };
        p.def.u.cd.value.red = to8(color->red);
        p.def.u.cd.value.green = to8(color->green);
        p.def.u.cd.value.blue = to8(color->blue);
    } else if (number) {
        p.def.u.fs_d.value = *number;
    }
    if (!p.keys.empty()) {
        // An animated parameter gets a key at the current time, as a host does.
        ParamState still = p;
        still.keys.clear();
        Keyframe key{sceneSeconds(), paramValueToJson(still)};
        bool replaced = false;
        for (Keyframe& k : p.keys)
            if (k.time == key.time) {
                k.value = key.value;
                replaced = true;
            }
        if (!replaced) {
            auto it = p.keys.begin();
            while (it != p.keys.end() && it->time < key.time) ++it;
            p.keys.insert(it, key);
        }
    }
    changed.insert(index);
}

// ================================================================== Host

Host::Host(const std::string& pluginPath) : impl_(std::make_unique<Impl>()) {
    Impl* expected = nullptr;
    if (!g_active.compare_exchange_strong(expected, impl_.get()))
        throw HostError("another Host is active in this process; only one may exist at a time");
    Impl& h = *impl_;
    try {
        h.pluginPath = pluginPath;
        h.libraryPath = absolutePath(pluginPath);
        // The property list is read before any code of the plug-in is loaded.
        h.props = readPluginProperties(h.libraryPath);
        if (h.props.kind != "eFKT")
            throw HostError(pluginPath + ": the property list describes no effect (kind \"" + h.props.kind + "\")");
        if (h.props.entryPoint.empty()) throw HostError(pluginPath + ": the property list names no entry point");
        h.library = loadLibrary(h.libraryPath);
        void* entry = librarySymbol(h.library, h.props.entryPoint);
        if (!entry) throw HostError("plug-in " + pluginPath + " has no entry point \"" + h.props.entryPoint + "\"");
        std::string owner = "an unknown file";
        if (!insideLibrary(h.library, entry, &owner))
            throw HostError("plug-in " + pluginPath + ": the entry point \"" + h.props.entryPoint +
                            "\" is not in the plug-in's own file but in " + owner);
        h.entry = reinterpret_cast<PF_EntryPointFunc>(entry);
    } catch (...) {
        if (h.library) closeLibrary(h.library);
        h.library = nullptr;
        g_active.store(nullptr);
        throw;
    }
    // Index 0 is the input layer, which the host makes itself.
    ParamState layer;
    layer.def.param_type = PF_Param_LAYER;
    h.params.push_back(layer);
    h.fillInData(h.base, h.sceneSeconds(), 1, 1);
    h.base.pool = h.poolFor(0);
    h.base.out = &h.out;
    h.liveCalls.insert(&h.base);
}

Host::~Host() {
    Impl& h = *impl_;
    if (h.setUp && !h.setDown) {
        try {
            globalSetdown();
        } catch (...) {
        }
    }
    h.pools.clear();
    if (h.library) closeLibrary(h.library);
    g_active.store(nullptr);
}

// ---- scene --------------------------------------------------------------------------

void Host::loadSceneFile(const std::string& path) { loadSceneJson(readSceneJson(path), path); }

void Host::loadSceneJson(const nlohmann::json& sceneJson, const std::string& origin) {
    SceneDesc desc = parseScene(sceneJson, origin, sceneBaseDir(origin));
    Impl& h = *impl_;
    {
        Lock lock(h.mutex);
        h.scene = std::move(desc);
        h.layers.clear();
        h.sceneJson = sceneJson;
        h.haveScene = true;
        h.fillInData(h.base, h.sceneSeconds(), h.scene.downsampleNum, h.scene.downsampleDen);
    }
    if (h.paramsReady) {
        {
            Lock lock(h.mutex);
            for (ParamState& p : h.params)
                if (p.def.param_type == PF_Param_PATH && !h.changed.count(static_cast<int>(&p - h.params.data())))
                    resolvePathDefault(p, h.scene.masks);
        }
        h.applySceneParams();
    }
}

void Host::writeSceneFile(const std::string& path) const {
    const Impl& h = *impl_;
    nlohmann::json out;
    {
        Lock lock(h.mutex);
        out = h.haveScene ? h.sceneJson : nlohmann::json{{"width", h.scene.width}, {"height", h.scene.height}};
        nlohmann::json params = out.contains("params") && out["params"].is_object() ? out["params"]
                                                                                     : nlohmann::json::object();
        std::set<int> written;
        for (auto it = params.begin(); it != params.end(); ++it) {
            const int index = h.find(it.key());
            if (index > 0) {
                it.value() = paramValueToJson(h.params[index]);
                written.insert(index);
            }
        }
        for (int index : h.changed)
            if (!written.count(index))
                params[std::to_string(h.params[index].def.id)] = paramValueToJson(h.params[index]);
        out["params"] = params;
    }
    writeFileReplacing(path, "the scene", out.dump(2) + "\n");
}

// ---- commands ----------------------------------------------------------------------------

namespace {

// A command other than a render: the parameters at the scene's time and the host's output record.
struct PlainCall {
    Host::Impl& h;
    std::unique_ptr<CallContext> call;
    explicit PlainCall(Host::Impl& host)
        : h(host),
          call(host.makeCall(host.sceneSeconds(), host.scene.downsampleNum, host.scene.downsampleDen,
                             PF_PixelFormat_ARGB32, 0, 1, 0, &host.out)) {}
    ~PlainCall() { h.endCall(call); }
    PlainCall(const PlainCall&) = delete;
    PlainCall& operator=(const PlainCall&) = delete;
};

}  // namespace

PF_Err Host::about(std::string* text) {
    PlainCall c(*impl_);
    const PF_Err err = impl_->send(PF_Cmd_ABOUT, *c.call, nullptr, nullptr);
    if (text) *text = std::string(impl_->out.return_msg, ::strnlen(impl_->out.return_msg, sizeof impl_->out.return_msg));
    return err;
}

PF_Err Host::globalSetup() {
    PlainCall c(*impl_);
    const PF_Err err = impl_->send(PF_Cmd_GLOBAL_SETUP, *c.call, nullptr, nullptr);
    // A host checks what set-up wrote against what the property list promised.
    const PF_OutData& out = impl_->out;
    for (const std::string& line :
         setupDisagreements(impl_->props, out.my_version, out.out_flags, out.out_flags2))
        std::fprintf(stderr, "skeln-host: warning: %s: %s\n", impl_->pluginPath.c_str(), line.c_str());
    impl_->setUp = true;
    impl_->setDown = false;
    return err;
}

PF_Err Host::paramsSetup() {
    Impl& h = *impl_;
    {
        Lock lock(h.mutex);
        h.params.resize(1);
        h.declaredNames.clear();
        h.groupStack.clear();
        h.changed.clear();
        h.paramsReady = false;
    }
    PF_Err err;
    {
        PlainCall c(h);
        err = h.send(PF_Cmd_PARAMS_SETUP, *c.call, nullptr, nullptr);
    }
    {
        Lock lock(h.mutex);
        h.groupStack.clear();
        h.paramsReady = err == PF_Err_NONE;
    }
    if (h.paramsReady && h.haveScene) h.applySceneParams();
    return err;
}

PF_Err Host::globalSetdown() {
    PlainCall c(*impl_);
    const PF_Err err = impl_->send(PF_Cmd_GLOBAL_SETDOWN, *c.call, nullptr, nullptr);
    impl_->setDown = true;
    return err;
}

// The commands that read the parameter array come only after a parameter set-up
// that succeeded: before it, the array is shorter than the plug-in expects.
static void requireParams(const Host::Impl& h, const char* command) {
    if (!h.paramsReady)
        throw HostError(std::string("cannot send ") + command + " before a successful parameter set-up");
}

PF_Err Host::updateParamsUI() {
    requireParams(*impl_, "a panel update");
    PlainCall c(*impl_);
    return impl_->send(PF_Cmd_UPDATE_PARAMS_UI, *c.call, nullptr, nullptr);
}

PF_Err Host::userChangedParam(PF_ParamIndex index) {
    requireParams(*impl_, "a parameter change");
    PlainCall c(*impl_);
    PF_UserChangedParamExtra extra{index};
    return impl_->send(PF_Cmd_USER_CHANGED_PARAM, *c.call, nullptr, &extra);
}

PF_Err Host::rawCommand(PF_Cmd cmd, void* extra) {
    PlainCall c(*impl_);
    return impl_->send(cmd, *c.call, nullptr, extra);
}

PF_Err Host::render(std::unique_ptr<Frame>& out, const RenderOptions& options) {
    Impl& h = *impl_;
    requireParams(h, "a render");
    int num, den;
    double timeValue;
    unsigned long timeScale;
    long timeStep;
    PF_OutData outData;
    {
        Lock lock(h.mutex);
        num = options.downsampleNum > 0 ? options.downsampleNum : h.scene.downsampleNum;
        den = options.downsampleDen > 0 ? options.downsampleDen : h.scene.downsampleDen;
        timeScale = h.scene.timeScale;
        timeStep = h.scene.timeStep;
        timeValue = options.timeValue >= 0    ? double(options.timeValue)
                    : options.timeSeconds >= 0 ? std::round(options.timeSeconds * double(timeScale))
                                               : double(h.scene.timeValue);
        outData = h.out;
    }
    if (num <= 0 || den <= 0 || num > den)
        throw HostError("bad downsample factor " + std::to_string(num) + "/" + std::to_string(den));
    if (timeScale == 0) throw HostError("the scene's time scale is 0");
    // The plug-in sees 32-bit times: a later one would wrap around.
    if (!(timeValue + double(timeStep) <= double(limits::kMaxTimeValue)))
        throw HostError(timeTooLate(timeValue, timeStep));
    const double seconds = timeValue / double(timeScale);
    outData.out_flags = 0;
    outData.return_msg[0] = 0;

    std::unique_ptr<CallContext> call =
        h.makeCall(seconds, num, den, options.format, options.iterationThreads, options.quality, options.field, &outData);
    call->in.current_time = static_cast<A_long>(timeValue);
    struct EndCall {
        Impl& h;
        std::unique_ptr<CallContext>& c;
        ~EndCall() { h.endCall(c); }
    } end{h, call};

    // A kept frame is not cleared here: the plug-in's fill clears it (see utilFill).
    if (Frame::remake(out, call->in.width, call->in.height, options.format, options.extraRowBytes)) {
        Lock lock(h.mutex);
        call->unclearedOutput = out.get();
    }
    // A render that fails before its fill hands back a clear frame, not the last one.
    auto clearIfUnfilled = [&] {
        bool unfilled;
        {
            Lock lock(h.mutex);
            unfilled = call->unclearedOutput != nullptr;
            call->unclearedOutput = nullptr;
        }
        if (unfilled) clearFrame(*out);
    };
    PF_Err err;
    try {
        err = h.send(PF_Cmd_RENDER, *call, &out->def, nullptr);
    } catch (...) {
        clearIfUnfilled();
        throw;
    }
    if (err) clearIfUnfilled();
    if (outData.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) {
        Lock lock(h.mutex);
        h.out.out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        std::memcpy(h.out.return_msg, outData.return_msg, sizeof h.out.return_msg);
    }
    return err;
}

void Host::start() {
    PF_Err err = globalSetup();
    if (err) throw HostError("global set-up failed with error " + std::to_string(err));
    err = paramsSetup();
    if (err) throw HostError("parameter set-up failed with error " + std::to_string(err));
}

// ---- parameters ----------------------------------------------------------------------------

std::vector<ParamState>& Host::params() { return impl_->params; }

int Host::findParam(const std::string& key) const {
    Lock lock(impl_->mutex);
    return std::max(-1, impl_->find(key));
}

void Host::setParam(const std::string& key, const nlohmann::json& value) {
    Impl& h = *impl_;
    Lock lock(h.mutex);
    const int index = h.find(key);
    if (index == -2)
        throw HostError("parameter \"" + key + "\": the name is used by several parameters; qualify it by its group");
    if (index < 0) throw HostError("unknown parameter \"" + key + "\"");
    assignParamValue(h.params[index], value, h.scene.masks, "parameter \"" + key + "\"");
    repointStrings(h.params[index]);
    h.changed.insert(index);
}

const std::vector<std::string>& Host::undoHistory() const { return impl_->undoHistory; }

// ---- faults, journal, leaks ------------------------------------------------------------------

void Host::setFaults(const FaultPlan& plan) {
    Lock lock(impl_->mutex);
    geometryChanged();  // no evaluation goes on with what it found quiet before
    impl_->plan = plan;
    impl_->callCounts.clear();
    impl_->base.in.pica_basicP = plan.noBasicSuite ? nullptr : hostBasicSuite();
}

const FaultPlan& Host::faults() const { return impl_->plan; }

std::vector<JournalEntry> Host::journal() const {
    Lock lock(impl_->mutex);
    return impl_->journal;
}

void Host::clearJournal() {
    Lock lock(impl_->mutex);
    impl_->journal.clear();
}

void Host::setJournalEnabled(bool on) {
    Lock lock(impl_->mutex);
    geometryChanged();
    impl_->journalOn = on;
}

LeakReport Host::checkLeaks() const {
    Lock lock(impl_->mutex);
    return impl_->leaks();
}

void Host::setLeakCheckAfterCommands(bool on) {
    Lock lock(impl_->mutex);
    impl_->leakCheckAfterCommands = on;
}

LeakReport Host::commandLeaks() const {
    Lock lock(impl_->mutex);
    LeakReport r;
    r.leaks = impl_->leaksSeen;
    return r;
}

SuiteTally Host::suiteTally() const {
    Lock lock(impl_->mutex);
    return {impl_->suitesAcquired, impl_->suitesReleased};
}

// ---- the rest -----------------------------------------------------------------------------------

const PluginProperties& Host::properties() const { return impl_->props; }
const std::string& Host::libraryPath() const { return impl_->libraryPath; }
const SceneDesc& Host::scene() const { return impl_->scene; }
int Host::width() const { return impl_->scene.width; }
int Host::height() const { return impl_->scene.height; }
const std::vector<Mask>& Host::masks() const { return impl_->scene.masks; }
PF_OutData& Host::outData() { return impl_->out; }
PF_InData& Host::inData() { return impl_->base.in; }

}  // namespace skeln

namespace skeln {

std::vector<MaskVertex> Mask::verticesAt(double seconds) const {
    if (keys.empty()) return vertices;
    if (seconds <= keys.front().time) return keys.front().vertices;
    if (seconds >= keys.back().time) return keys.back().vertices;
    size_t k = 1;
    while (keys[k].time < seconds) ++k;
    const MaskKey& a = keys[k - 1];
    const MaskKey& b = keys[k];
    // Halved before the differences, which then stay finite for keys as far apart as
    // -1e308 and 1e308 seconds; the weighted sum stays between the two keys' values
    // where u + (v - u) * t could overflow to infinity and meet a weight of 0.
    const double t = b.time > a.time
                         ? std::clamp((seconds * 0.5 - a.time * 0.5) / (b.time * 0.5 - a.time * 0.5), 0.0, 1.0)
                         : 1.0;
    auto mix = [t](double u, double v) { return u * (1.0 - t) + v * t; };
    std::vector<MaskVertex> out(std::min(a.vertices.size(), b.vertices.size()));
    for (size_t i = 0; i < out.size(); ++i) {
        const MaskVertex& u = a.vertices[i];
        const MaskVertex& v = b.vertices[i];
        out[i] = {mix(u.x, v.x), mix(u.y, v.y), mix(u.inX, v.inX), mix(u.inY, v.inY), mix(u.outX, v.outX),
                  mix(u.outY, v.outY)};
    }
    return out;
}

}  // namespace skeln
