// Shared state of the substitute host, seen by the suite implementations.
//
// The suites are plain C function pointers with no context argument of their own,
// so they reach the host through one process-global pointer (`activeHost()`), set
// by the Host constructor and cleared by its destructor. Only one Host may exist
// at a time.
//
// The effect reference (PF_ProgPtr) that the plug-in receives with each command is
// the address of that command's CallContext: path checkout, layer and frame
// operations find the command's time, downsample factor and parameters from it.
#pragma once

// gcc's mingw build needs gnu_printf to check against the C99 formats; clang knows only printf.
#if defined(__clang__)
#define SKELN_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define SKELN_PRINTF_LIKE(f, a) __attribute__((format(gnu_printf, f, a)))
#endif

#include <atomic>
#include <cstdarg>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "BezierPath.h"
#include "Host.h"
#include "ParamValues.h"
#include "Scene.h"
#include "ThreadPool.h"

namespace skeln {

// Everything one command hands to the plug-in.
struct CallContext {
    PF_InData in{};
    PF_OutData* out = nullptr;
    std::vector<PF_ParamDef> defs;     // the parameters at the command's time
    std::vector<PF_ParamDef*> ptrs;    // the parameter array, by index
    std::deque<std::string> texts;     // popup items, labels and comments of `defs`
    std::shared_ptr<const Frame> layer;  // the input layer at the command's resolution
    double seconds = 0;
    double scaleX = 1, scaleY = 1;     // downsample factors
    ThreadPool* pool = nullptr;        // iteration suites' workers
    // A render's output frame while its kept memory still holds the last frame's
    // pixels: the plug-in's fill clears it, or the host does (guarded by mutex).
    mutable Frame* unclearedOutput = nullptr;
};

// A checked-out mask path: its geometry at the checkout time, in output pixels.
struct HostPath {
    uint32_t id = 0;
    bool open = false;
    std::vector<PF_PathVertex> vertices;  // absolute tangent points
    std::vector<CubicSegment> segments;
};

struct HostSegPrep {
    const HostPath* path;  // identity only; the prepared geometry is self-contained
    uint32_t pathId;
    int segment;
    PreparedSegment prepared;
};

struct HostHandle {
    void* ptr = nullptr;  // first member: a PF_Handle points here
    std::unique_ptr<unsigned char[]> memory;
    size_t size = 0;
    int locks = 0;
};

struct HostStream {
    enum Kind { PARAM, MASK_OUTLINE } kind = PARAM;
    int paramIndex = -1;
    uint32_t maskId = 0;
    int maskIndex = -1;
    int version = 0;
};

struct HostOutline {
    uint32_t maskId = 0;
    std::vector<MaskFeatherPoint> feathers;
};

struct HostMaskRef {
    int index = 0;
    uint32_t id = 0;
};

struct HostEffectRef {
    CallContext* call = nullptr;
};

struct SuiteKey {
    std::string name;
    A_long version;
    bool operator<(const SuiteKey& o) const { return name != o.name ? name < o.name : version < o.version; }
};

struct Host::Impl {
    Impl();
    ~Impl();

    // ---- plug-in ----
    void* library = nullptr;
    PF_EntryPointFunc entry = nullptr;
    std::string pluginPath;
    std::string libraryPath;  // full path of the loaded library
    PluginProperties props;
    bool setUp = false, setDown = false;

    // ---- scene ----
    SceneDesc scene;
    JsonText sceneFile;  // for writing the scene back: the file's text, or the value it was loaded from
    bool haveScene = false;

    // ---- parameters (guarded by mutex) ----
    std::vector<ParamState> params;
    std::vector<std::string> declaredNames;  // names as parameter set-up gave them
    std::vector<std::string> groupStack;     // while parameter set-up runs
    std::set<int> changed;                   // values set by the plug-in or by setParam
    bool paramsReady = false;

    // ---- records handed to the plug-in ----
    PF_OutData out{};
    CallContext base;                         // for direct suite calls (inData())
    std::set<const CallContext*> liveCalls;   // valid effect references
    int commandsInFlight = 0;  // guarded by mutex

    // ---- live host objects (guarded by mutex) ----
    std::map<SuiteKey, int> suitesOut;  // acquired - released
    long suitesAcquired = 0, suitesReleased = 0;
    std::unordered_map<const void*, std::unique_ptr<HostPath>> paths;
    std::unordered_map<const void*, std::unique_ptr<HostSegPrep>> preps;
    std::unordered_map<const void*, std::unique_ptr<HostHandle>> handles;
    std::unordered_map<const void*, std::unique_ptr<HostStream>> streams;
    std::unordered_map<const void*, std::unique_ptr<HostOutline>> outlines;
    std::map<const void*, int> streamValues;  // stream -> values not disposed of
    std::unordered_map<const void*, std::unique_ptr<HostMaskRef>> maskRefs;
    std::unordered_map<const void*, std::unique_ptr<HostEffectRef>> effectRefs;
    std::unordered_map<const void*, std::unique_ptr<Frame>> worlds;
    std::vector<std::string> undoHistory;
    std::vector<std::string> openUndoGroups;
    char layerToken = 0;  // the one layer's handle points here

    // ---- faults and the journal (guarded by mutex) ----
    FaultPlan plan;
    std::map<std::string, int> callCounts;
    std::vector<JournalEntry> journal;
    std::atomic<bool> journalOn{true};
    bool leakCheckAfterCommands = false;
    std::vector<std::string> leaksSeen;

    // Input layers already made, shared by the commands that need the same one;
    // dropped when a scene is loaded. Guarded by mutex.
    struct LayerKey {
        int width, height, dsNum, dsDen;
        PF_PixelFormat format;
        bool operator<(const LayerKey& o) const {
            return std::tie(width, height, dsNum, dsDen, format) <
                   std::tie(o.width, o.height, o.dsNum, o.dsDen, o.format);
        }
    };
    std::map<LayerKey, std::shared_ptr<const Frame>> layers;
    std::shared_ptr<const Frame> layerFor(int dsNum, int dsDen, PF_PixelFormat format);  // caller holds `mutex`

    // ---- iteration ----
    std::map<int, std::unique_ptr<ThreadPool>> pools;  // by participant count
    ThreadPool* poolFor(int participants);

    // Shared only where nothing is written: the point evaluations with no planned
    // faults and the journal off, which a render makes thousands of times.
    mutable std::shared_mutex mutex;

    // The error that the plan sets for this call of `op` (0 = none). Counts the call.
    // Caller holds `mutex`.
    PF_Err fault(const char* op);
    // Appends to the journal when it is on. Caller holds `mutex`.
    void log(const char* op, PF_Err result, const char* format = "", ...) SKELN_PRINTF_LIKE(4, 5);
    void vlog(const char* op, PF_Err result, const char* format, va_list args);  // log's va_list form

    const CallContext* call(PF_ProgPtr ref) const;  // null when unknown; caller holds `mutex`
    LeakReport leaks() const;                       // caller holds `mutex`

    // Parameter array and input data of a command at a time. Only a render reads the
    // input layer's pixels: without layerPixels the layer has none (0 x 0), so that a
    // command on a huge scene does not make a frame of its size.
    std::unique_ptr<CallContext> makeCall(double seconds, int dsNum, int dsDen, PF_PixelFormat format,
                                          int iterationThreads, PF_Quality quality, PF_Field field,
                                          PF_OutData* outData, bool layerPixels = true);
    void endCall(std::unique_ptr<CallContext>& call);
    void fillInData(CallContext& call, double seconds, int dsNum, int dsDen);
    double sceneSeconds() const;

    PF_Err send(PF_Cmd cmd, CallContext& call, PF_LayerDef* output, void* extra);
    void afterCommand();
    void applySceneParams();
    int find(const std::string& key) const;  // -1 unknown, -2 ambiguous; caller holds `mutex`
    void writeParamValue(int index, const AEGP_ColorVal* color, const double* number);
};

Host::Impl* activeHost();
// To be called, under `mutex`, before a path or a segment preparation goes away,
// when the fault plan or the journal switch changes, and when a host ends: point
// evaluations remember their last quiet lookup until then.
void geometryChanged();
void repointStrings(ParamState& param);
// Sets a path parameter's value to the id of the mask its default names (0 = none).
void resolvePathDefault(ParamState& param, const std::vector<Mask>& masks);

// The tables of C functions that the basic suite serves and the input record's callbacks.
const SPBasicSuite* hostBasicSuite();
PF_UtilCallbacks* hostUtilCallbacks();
PF_Err hostAddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
// The command that the calling thread is running (its iteration pool is used).
void setCurrentCall(const CallContext* call);
const CallContext* currentCall();

// Frames: byte offset of a pixel and the pixel helpers shared by fill, copy and transfer.
int pixelSizeOf(PF_PixelFormat format);  // 0 for an unknown format
constexpr size_t kMaxPixelBytes = 16;
// An 8-bit colour in a frame's format, written to `out` (kMaxPixelBytes at most);
// returns the bytes written, 0 for an unknown format.
int encodePixel(const PF_Pixel& c, PF_PixelFormat format, uint8_t* out);
// With a pool, a big frame is filled on its threads.
PF_Err fillFrame(const PF_Pixel* color, const PF_Rect* rect, PF_LayerDef* world, ThreadPool* pool = nullptr);
void clearFrame(Frame& frame, ThreadPool* pool = nullptr);  // every byte 0, row padding included
// A fill that leaves every pixel transparent black, as clearFrame does.
bool clearsWholeFrame(const PF_Pixel* color, const PF_Rect* rect, const PF_LayerDef* world);
PF_Err copyFrame(const PF_LayerDef* src, PF_LayerDef* dst, const PF_Rect* srcRect, const PF_Rect* dstRect);
PF_Err transferRect(const PF_Rect* srcRect, const PF_LayerDef* src, const PF_CompositeMode* mode,
                    const PF_MaskWorld* mask, A_long destX, A_long destY, PF_LayerDef* dst);

}  // namespace skeln
