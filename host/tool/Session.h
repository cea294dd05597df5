// Steps the commands share: the plug-in loaded in a host, the scene, the inputs an
// output must not replace, and the plug-in's failures.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Host.h"

namespace skeln::tool {

// What ends a folder's name in a path.
#if defined(_WIN32)
constexpr const char* kPathSeparators = "/\\";
#else
constexpr const char* kPathSeparators = "/";
#endif

// The plug-in loaded in a host; global set-down is sent on every path once set-up was.
struct Session {
    Host host;
    bool started = false;
    std::vector<MemberEdit> sceneEdits;  // what the scene needs when saved in another folder
    explicit Session(const std::string& plugin);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// The plug-in beside the tool (for a run without --plugin).
std::string defaultPlugin();

// Sends global and parameter set-up and loads the scene when there is one.
// `movingTo`: the scene will be saved there; a relative image path that would no
// longer lead to the image from that folder is made absolute (in sceneEdits).
void startWithScene(Session& s, const std::string* scenePath, const std::string* movingTo = nullptr);

// " (out of memory)" and the like, "" for a code without a name.
std::string errorName(PF_Err err);
[[noreturn]] void pluginFailed(const std::string& what, PF_Err err);
// A failed render at `seconds`: the plug-in's error, and for out of memory with the
// smoothing pass on, that the pass (which fails with that error) may be the cause.
std::string renderFailure(Session& s, PF_Err err, double seconds);

void warnLeaks(Host& host);

// The files this run reads, with their role; an output must be none of them.
using Inputs = std::vector<std::pair<std::string, std::string>>;
Inputs inputsOf(Session& s, const std::string& scenePath, const std::string& plugin);

// Why `out` must not be written ("" when it may): it is one of the inputs, or not a
// file that a new one can replace (see replaceProblem).
std::string outputProblem(const std::string& out, const Inputs& inputs);
// Throws HostError with outputProblem's reason.
void checkOutput(const std::string& out, const Inputs& inputs);

// The folder an output goes into: "" when it is one that files can be written into,
// else why not ("No such file or directory", ...), as writing would say.
std::string outputFolderProblem(const std::string& out);

}  // namespace skeln::tool
