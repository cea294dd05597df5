// The substitute host: loads the plug-in, keeps its parameters, layers and masks,
// offers the suites and callbacks of the effect interface, and drives the commands
// in the host's order. One Host is active in a process at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AE_Effect.h"
#include "AE_Suites.h"
#include "JsonText.h"
#include "PropertyList.h"

namespace skeln {

struct SceneDesc;

// A host-side failure (bad scene, plug-in not loadable, ...): message for the user.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- frames ------------------------------------------------------------------
// A frame owned by the host, in one of the three pixel formats, with a row stride
// that may exceed width x pixel size.
struct Frame {
    PF_LayerDef def{};                 // what the plug-in sees
    std::vector<uint8_t> storage;      // pixel memory
    static std::unique_ptr<Frame> make(int width, int height, PF_PixelFormat format, int extraRowBytes = 0);
    // As make, but keeps the memory of `frame` when it already has the same layout.
    // Kept memory still holds the frame's last pixels: then the result is true and
    // clearing is the caller's (the plug-in's fill of a render clears it once).
    static bool remake(std::unique_ptr<Frame>& frame, int width, int height, PF_PixelFormat format,
                       int extraRowBytes = 0);
    int pixelSize() const;
    uint8_t* row(int y) { return static_cast<uint8_t*>(def.data) + static_cast<ptrdiff_t>(def.rowbytes) * y; }
    PF_Pixel& pixel8(int x, int y) { return reinterpret_cast<PF_Pixel*>(row(y))[x]; }
};

// ---- masks ---------------------------------------------------------------------
struct MaskVertex {
    double x = 0, y = 0;
    double inX = 0, inY = 0;    // tangents relative to the vertex
    double outX = 0, outY = 0;
};
struct MaskFeatherPoint {
    int segment = 0;
    double t = 0;
    double radius = 0;
};
struct MaskKey {
    double time = 0;  // seconds
    std::vector<MaskVertex> vertices;
};
struct Mask {
    uint32_t id = 0;
    bool closed = true;
    std::vector<MaskVertex> vertices;  // used when keys is empty
    std::vector<MaskKey> keys;         // animated path: same vertex count in every key
    std::vector<MaskFeatherPoint> feathers;
    // Measured once by the scene reader, for the bound on a render's work, which is
    // checked before every frame: the longest outline through the tangent points at
    // any key, and the segments that have a length at some key.
    double longestOutline = 0;
    size_t segmentsWithLength = 0;
    std::vector<MaskVertex> verticesAt(double seconds) const;
};

// How far `seconds` lies from a key at time `from` towards the next key at time `to`,
// 0 to 1; finite for keys as far apart as doubles go. Masks and parameters share it.
double keyWeight(double from, double to, double seconds);

// ---- parameters ------------------------------------------------------------------
struct Keyframe {
    double time = 0;  // seconds
    nlohmann::json value;
};
// One parameter as the host holds it: the definition as parameter set-up made it
// (name and label as the last panel update left them), its stream and value.
struct ParamState {
    PF_ParamDef def{};                 // definition; its value fields hold the static value
    std::string itemsText;             // popup items (def.u.pd.namesptr points here)
    std::string label;                 // button label (def.u.button_d.namesptr points here)
    std::string comment;               // checkbox comment
    std::string group;                 // name of the enclosing group, "" at top level
    bool hidden = false;               // dynamic-stream hidden flag
    std::vector<Keyframe> keys;        // animation; empty = static value
};

// ---- fault injection and the journal ------------------------------------------------
// One host operation the plug-in called. `op` is the suite member's or callback's
// name ("PF_CheckoutPath", "AEGP_GetNewMaskStream", "add_param", "fill", "copy",
// "host_new_handle", "AcquireSuite" ...; the pixel iterations are "iterate8",
// "iterate16" and "iterateFloat"). `args` holds the key arguments as "key=value"
// pairs separated by blanks; suites are written as `Name vN` ("PF World Suite v2"),
// and operations of suites offered in two versions begin with the version ("v9 ...").
struct JournalEntry {
    std::string op;
    std::string args;
    PF_Err result = 0;
};

struct FaultPlan {
    std::vector<std::pair<std::string, A_long>> missingSuites;  // by name and version
    // Make the N-th call (1-based, counted from the start of the plan) of an operation return err.
    struct CallFault { std::string op; int nth; PF_Err err; };
    std::vector<CallFault> callFaults;
    bool failHandleAlloc = false;  // new handle returns null
    bool failWorldAlloc = false;   // new world returns out of memory
    bool noBasicSuite = false;     // in data carries no basic suite
};

// Leaks found after a command: suites not released, paths not checked in, segment
// preparations not released, handles, streams, stream values, masks, effect
// references or frames not disposed of, undo groups not ended. One line each.
struct LeakReport {
    std::vector<std::string> leaks;
    bool empty() const { return leaks.empty(); }
    std::string describe() const;
};

// ---- render request -----------------------------------------------------------------
struct RenderOptions {
    long long timeValue = -1;           // >= 0: the time in the scene's time scale (wins over timeSeconds)
    double timeSeconds = -1;            // < 0: the scene's time
    int downsampleNum = 0, downsampleDen = 0;  // 0: the scene's
    PF_PixelFormat format = PF_PixelFormat_ARGB32;
    int extraRowBytes = 0;              // padding of the output frame's rows
    int iterationThreads = 0;           // worker threads of the iteration suites; 0 = hardware
    PF_Quality quality = 1;             // high
    PF_Field field = 0;                 // frame
};

struct SuiteTally {
    long acquired = 0, released = 0;
};

// The suites reach the host through one process-global pointer, set by the
// constructor and cleared by the destructor: a second Host while one exists is
// refused with HostError.
class Host {
public:
    // Reads the property list beside the library, then loads the library by path
    // and finds the entry point that the list names. Throws HostError on failure.
    explicit Host(const std::string& pluginPath);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Scene: size, time, layer, masks and parameter values. Throws HostError with
    // a message naming the file and the place in it.
    void loadSceneFile(const std::string& path);
    void loadSceneJson(const nlohmann::json& scene, const std::string& origin = "<scene>");
    void loadScene(JsonText scene, const std::string& origin);  // as readSceneJson read it
    // Writes the scene as it was read, with the values of the parameters changed since
    // (set by the plug-in or setParam) and `edits` put in; the rest of the text stays as
    // it was. Throws HostError.
    void writeSceneFile(const std::string& path, const std::vector<MemberEdit>& edits = {}) const;

    // Commands, in the host's order. Each returns the plug-in's result. Every command
    // gets its own input record and parameter array at its time; several renders may
    // run at once on different threads. The host sends no panel update by itself:
    // call updateParamsUI() after a change, as the host would. An exception that
    // leaves the plug-in's entry point is turned into HostError.
    PF_Err about(std::string* text);
    PF_Err globalSetup();
    PF_Err paramsSetup();
    PF_Err globalSetdown();
    PF_Err updateParamsUI();
    PF_Err userChangedParam(PF_ParamIndex index);
    // Renders one frame into `out` (made by the host at the output size).
    PF_Err render(std::unique_ptr<Frame>& out, const RenderOptions& options = {});
    // Any command code, with the current parameters and no output frame.
    PF_Err rawCommand(PF_Cmd cmd, void* extra = nullptr);
    // Global set-up and parameter set-up in one step; throws HostError on failure.
    void start();

    // Parameters, by index (0..39), disk id ("4") or name ("Color/Mode").
    std::vector<ParamState>& params();
    // A name matches the current name or the one parameter set-up declared.
    int findParam(const std::string& key) const;  // -1 when unknown or ambiguous
    void setParam(const std::string& key, const nlohmann::json& value);  // throws HostError

    // Undo groups the plug-in opened, by name, in order.
    const std::vector<std::string>& undoHistory() const;

    // Fault injection (setting a plan restarts the call counts), the journal and the leak checks.
    void setFaults(const FaultPlan& plan);
    const FaultPlan& faults() const;  // a plan is changed through setFaults only
    std::vector<JournalEntry> journal() const;
    void clearJournal();
    void setJournalEnabled(bool on);  // on by default
    LeakReport checkLeaks() const;
    // When on, the host checks for leaks each time no command is running any more,
    // prints what it finds on standard error and keeps it for commandLeaks().
    void setLeakCheckAfterCommands(bool on);
    LeakReport commandLeaks() const;
    SuiteTally suiteTally() const;

    const PluginProperties& properties() const;
    // The library's full path, as it was loaded.
    const std::string& libraryPath() const;
    const SceneDesc& scene() const;
    // The scene's geometry.
    int width() const;
    int height() const;
    const std::vector<Mask>& masks() const;

    // The output record of the commands, and an input record for calling the suites
    // directly (its effect reference stays valid for the host's life).
    PF_OutData& outData();
    PF_InData& inData();

    // The host's own sources (the suites) reach the state through this.
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace skeln
