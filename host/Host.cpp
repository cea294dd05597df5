// The substitute host: the one active host, loading the plug-in, and what the
// host's parts share. The commands are in HostCommands.cpp, the parameters and the
// scene in HostParams.cpp, faults, journal and leaks in HostChecks.cpp.
#include "Host.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "HostInternal.h"
#include "PluginLibrary.h"

namespace skeln {

namespace {

std::atomic<Host::Impl*> g_active{nullptr};

}  // namespace

Host::Impl* activeHost() { return g_active.load(std::memory_order_acquire); }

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

const PluginProperties& Host::properties() const { return impl_->props; }
const std::string& Host::libraryPath() const { return impl_->libraryPath; }
const SceneDesc& Host::scene() const { return impl_->scene; }
int Host::width() const { return impl_->scene.width; }
int Host::height() const { return impl_->scene.height; }
const std::vector<Mask>& Host::masks() const { return impl_->scene.masks; }
PF_OutData& Host::outData() { return impl_->out; }
PF_InData& Host::inData() { return impl_->base.in; }

double keyWeight(double from, double to, double seconds) {
    if (!(to > from)) return 1.0;
    const double span = to - from;
    // Keys as far apart as -1e308 and 1e308 seconds are more than a double apart, their
    // halves are not; near keys are not halved, as halves of subnormal times may be 0.
    const double t = std::isfinite(span) ? (seconds - from) / span
                                         : (seconds * 0.5 - from * 0.5) / (to * 0.5 - from * 0.5);
    return std::clamp(t, 0.0, 1.0);
}

std::vector<MaskVertex> Mask::verticesAt(double seconds) const {
    if (keys.empty()) return vertices;
    if (seconds <= keys.front().time) return keys.front().vertices;
    if (seconds >= keys.back().time) return keys.back().vertices;
    size_t k = 1;
    while (keys[k].time < seconds) ++k;
    const MaskKey& a = keys[k - 1];
    const MaskKey& b = keys[k];
    // The weighted sum stays between the two keys' values where u + (v - u) * t could
    // overflow to infinity and meet a weight of 0.
    const double t = keyWeight(a.time, b.time, seconds);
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
