#include "Session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "CommandLine.h"
#include "Files.h"
#include "ParamValues.h"
#include "PluginLibrary.h"
#include "PropertyList.h"
#include "Scene.h"
#include "SceneText.h"

using nlohmann::json;

namespace skeln::tool {

namespace {

// A host reads the property list before it calls any code of a plug-in.
const std::string& checkPropertyList(const std::string& plugin) {
    checkPluginLibrary(plugin);
    readPluginProperties(plugin);
    return plugin;
}

std::string realFolder(const std::string& file) {
    const std::string dir = sceneBaseDir(file);
#if defined(_WIN32)
    char buf[MAX_PATH];
    return ::_fullpath(buf, dir.c_str(), sizeof buf) ? std::string(buf) : dir;
#else
    char buf[PATH_MAX];
    return ::realpath(dir.c_str(), buf) ? std::string(buf) : dir;
#endif
}

}  // namespace

Session::Session(const std::string& plugin) : host(checkPropertyList(plugin)) {
    // Nobody reads the journal here; a long sequence would only grow it.
    host.setJournalEnabled(false);
    // The library and what it pulled in stay mapped until the process ends: the
    // graphics drivers it loads keep allocations for the life of the process, and
    // leak reports about them must still name their library.
#if defined(_WIN32)
    HMODULE pinned = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, host.libraryPath().c_str(), &pinned);
#else
    ::dlopen(host.libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

Session::~Session() {
    if (!started) return;
    try {
        host.globalSetdown();
    } catch (...) {
    }
}

std::string defaultPlugin() {
#if defined(_WIN32)
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) throw HostError("cannot find the tool's own folder; give the plug-in with --plugin PATH");
    std::string self(buf, size_t(n));
    return self.substr(0, self.find_last_of("/\\") + 1) + SKELN_DEFAULT_PLUGIN;
#else
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw HostError("cannot find the tool's own folder; give the plug-in with --plugin PATH");
    std::string self(buf, size_t(n));
    return self.substr(0, self.find_last_of('/') + 1) + SKELN_DEFAULT_PLUGIN;
#endif
}

void startWithScene(Session& s, const std::string* scenePath, const std::string* movingTo) {
    s.started = true;
    // Set-up failures are the plug-in's (out of memory, say), not the input's.
    PF_Err err = s.host.globalSetup();
    if (err) pluginFailed("global set-up", err);
    err = s.host.paramsSetup();
    if (err) pluginFailed("parameter set-up", err);
    if (!scenePath) return;
    // Read with the scene reader (comments allowed, line and column in errors);
    // images are found relative to the file.
    JsonText scene = readSceneJson(*scenePath);
    const json& value = scene.value;
    std::string image;  // the layer image's full path, when the saved scene needs it
    if (movingTo && value.is_object() && value.contains("layer") && value["layer"].is_object() &&
        value["layer"].contains("image") && value["layer"]["image"].is_string()) {
        const std::string path = value["layer"]["image"].get<std::string>();
        if (!path.empty() && path[0] != '/' && realFolder(*scenePath) != realFolder(*movingTo))
            image = realFolder(*scenePath) + "/" + path;
    }
    s.host.loadScene(std::move(scene), *scenePath);
    if (image.empty()) return;
    // A sound scene that the new file cannot hold: the output is what fails.
    try {
        s.sceneEdits.push_back({"layer", "image", valueText(json(image))});
    } catch (const HostError&) {
        throw RunError(*movingTo +
                       ": cannot write the scene: in another folder it must give its layer image by the full path " +
                       skeln::quoted(image) + ", which is not UTF-8 as a JSON text must be");
    }
}

std::string errorName(PF_Err err) {
    switch (err) {
        case PF_Err_OUT_OF_MEMORY: return " (out of memory)";
        case PF_Err_MISSING_SUITE: return " (missing suite)";
        case PF_Err_INTERNAL_STRUCT_DAMAGED: return " (internal structure damaged)";
        case PF_Err_BAD_CALLBACK_PARAM: return " (bad callback parameter)";
        default: return "";
    }
}

void pluginFailed(const std::string& what, PF_Err err) {
    throw RunError(what + ": the plug-in returned error " + std::to_string(err) + errorName(err));
}

std::string renderFailure(Session& s, PF_Err err, double seconds) {
    const std::string code = "the plug-in returned error " + std::to_string(err);
    const SceneDesc& scene = s.host.scene();
    const int fxaaIndex = s.host.findParam("FXAA");
    // The pass runs only at full horizontal resolution.
    if (err != PF_Err_OUT_OF_MEMORY || fxaaIndex < 0 || scene.downsampleNum != scene.downsampleDen)
        return code + errorName(err);
    ParamState fxaa = s.host.params()[size_t(fxaaIndex)];
    evaluateParamAt(fxaa, seconds);
    fxaa.keys.clear();  // its value at that time, not its keys
    const json value = paramValueToJson(fxaa);
    if (!value.is_number() || value.get<double>() == 0) return code + errorName(err);
    char percent[32];
    std::snprintf(percent, sizeof percent, "%g", value.get<double>());
    return "the smoothing pass failed or memory ran out (" + code + " with \"FXAA\" at " + percent +
           "); render with \"FXAA\" 0 to get the unsmoothed stroke";
}

void warnLeaks(Host& host) {
    const LeakReport leaks = host.checkLeaks();
    if (!leaks.empty()) std::fprintf(stderr, "skeln-host: warning: %s\n", leaks.describe().c_str());
}

Inputs inputsOf(Session& s, const std::string& scenePath, const std::string& plugin) {
    return {{scenePath, "the scene"},
            {s.host.scene().layerImage, "the layer image"},
            {plugin, "the plug-in library"},
            {propertyListPathFor(plugin), "the plug-in's property list"}};
}

std::string outputProblem(const std::string& out, const Inputs& inputs) {
    const std::string problem = replaceProblem(out);
    if (!problem.empty()) return problem;
    for (const auto& [path, role] : inputs)
        if (!path.empty() && sameFile(out, path)) return "it is " + role + " of this run (" + path + ")";
    return "";
}

void checkOutput(const std::string& out, const Inputs& inputs) {
    const std::string problem = outputProblem(out, inputs);
    if (!problem.empty()) throw HostError(out + ": -o: refusing to write the output there: " + problem);
}

std::string outputFolderProblem(const std::string& out) {
    const size_t slash = out.find_last_of(kPathSeparators);
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
#if defined(_WIN32)
    if (folder.size() == 2 && folder[1] == ':') folder += '\\';  // "C:" alone is a drive's current folder
#endif
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return errno == ENOENT    ? "the folder " + skeln::quoted(folder) + " does not exist"
               : errno == ENOTDIR ? "a part of " + skeln::quoted(folder) + " is a file, not a folder"
                                  : std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return skeln::quoted(folder) + " is a file, not a folder";
#if defined(_WIN32)
    if (::access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
#else
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
#endif
    return "";
}

}  // namespace skeln::tool
