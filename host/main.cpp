// skeln-host: loads the SkelnStroke plug-in and drives it from the command line.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <limits.h>
#include <signal.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "Files.h"
#include "Host.h"
#include "Limits.h"
#include "PropertyList.h"
#include "Scene.h"

using nlohmann::json;
using namespace skeln;

namespace {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // the plug-in reported an error, output could not be written, out of memory
constexpr int kExitBadInput = 2;  // bad command line, scene, plug-in or property list

// main reports these with a hint about --help and exits 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure after the input was accepted (exit 1).
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* const kMainHelp =
    "usage: skeln-host [--plugin PATH] COMMAND [ARGS]\n"
    "\n"
    "Loads the Skeln Stroke effect plug-in and drives it like a compositing host.\n"
    "\n"
    "commands:\n"
    "  about                         print the plug-in's about text\n"
    "  info                          print name, category, match name and version from the property list\n"
    "  params [SCENE] [--json]       print the parameter panel\n"
    "  render SCENE -o OUT.png       render a frame (or a sequence with --frames) to PNG\n"
    "  press SCENE BUTTON -o NEW.json  press a button of the panel and save the resulting scene\n"
    "\n"
    "options:\n"
    "  --plugin PATH   the plug-in library (default: SkelnStroke beside this tool)\n"
    "  --help          help for skeln-host or for a command\n"
    "\n"
    "exit codes: 0 success, 1 the plug-in failed, output could not be written or memory ran out,\n"
    "            2 bad input\n";

const char* const kAboutHelp =
    "usage: skeln-host about [--plugin PATH]\n"
    "\n"
    "Sends the about command and prints the text the plug-in writes.\n";

const char* const kInfoHelp =
    "usage: skeln-host info [--plugin PATH]\n"
    "\n"
    "Reads the plug-in's property list (the .pipl file beside the library; on Windows\n"
    "the library's PIPL resource) without\n"
    "loading any code, and prints name, category, match name, entry point and version.\n";

const char* const kParamsHelp =
    "usage: skeln-host params [SCENE] [--json] [--plugin PATH]\n"
    "\n"
    "Prints the parameters as the host holds them: index, disk id, type, group, name,\n"
    "value, range, hidden flag and button label. With a SCENE, its values are applied\n"
    "and the panel is updated first. --json prints one JSON document instead.\n";

const char* const kRenderHelp =
    "usage: skeln-host render SCENE -o OUT.png [--set KEY=VALUE ...] [--threads N]\n"
    "                         [--frames A..B] [--plugin PATH]\n"
    "\n"
    "Renders the scene and writes the output frame as a straight-alpha RGBA PNG.\n"
    "  --set KEY=VALUE  set a parameter (KEY: disk id, name or Group/Name; VALUE as in\n"
    "                   the scene file: 20, true, \"Gradient 3\", #FF8000, ...)\n"
    "  --threads N      with --frames: frames rendered at once; otherwise the host's\n"
    "                   pixel-iteration threads\n"
    "  --frames A..B    render frames A to B (frame f at time f * step / scale);\n"
    "                   OUT must then hold a frame-number pattern such as out_%04d.png\n"
    "\n"
    "Exits with 0 only when every frame was rendered and written; a plug-in error is\n"
    "printed with its code and gives exit code 1.\n";

const char* const kPressHelp =
    "usage: skeln-host press SCENE BUTTON -o NEW.json [--plugin PATH]\n"
    "\n"
    "Presses a button of the panel (found by its current label, e.g. \"Swap Colors\",\n"
    "or by its parameter name or id), applies what the plug-in changes, updates the\n"
    "panel, writes the scene with the new values to NEW.json and prints the name of\n"
    "the undo group the plug-in opened.\n";

// The leading space lets the name be appended right after the number. An unlisted code gets
// nothing.
std::string errorName(PF_Err err) {
    switch (err) {
        case PF_Err_OUT_OF_MEMORY: return " (out of memory)";
        case PF_Err_MISSING_SUITE: return " (missing suite)";
        case PF_Err_INTERNAL_STRUCT_DAMAGED: return " (internal structure damaged)";
        case PF_Err_BAD_CALLBACK_PARAM: return " (bad callback parameter)";
        default: return "";
    }
}

// A RunError ends the run with exit code 1, after the held plug-in diagnostics are shown.
[[noreturn]] void pluginFailed(const std::string& what, PF_Err err) {
    throw RunError(what + ": the plug-in returned error " + std::to_string(err) + errorName(err));
}

// The plug-in's diagnostics (the OpenGL report of every context it makes, GL errors)
// arrive on std::cout. A run that succeeds shows none of them: global set-up alone
// would print the report on every run. They are held, and shown on standard error
// with a failure, which they help to explain. Render threads write at once, so the
// buffer takes a lock; it keeps at most kHeldLimit bytes from one failure to the next.
class HeldDiagnostics : public std::streambuf {
public:
    // Writes everything held since the last call and empties the buffer; allocates
    // nothing, so it also serves a run that ends out of memory.
    void show(std::FILE* to) {
        // The lock keeps a render thread from appending while the buffer is being written out and
        // cleared.
        std::lock_guard<std::mutex> lock(mutex_);
        std::fwrite(text_.data(), 1, text_.size(), to);
        if (dropped_) std::fprintf(to, "(%zu more bytes of plug-in diagnostics left out)\n", dropped_);
        text_.clear();
        dropped_ = 0;
    }

protected:
    // No put area is ever set, so every character the stream writes arrives here or in xsputn. EOF
    // is not a character, and answering with not_eof tells the stream nothing failed.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        // Routing single characters through xsputn keeps the limit and the lock in one place.
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // room is clamped at zero. For example, with 65530 bytes held, a write of 10 keeps 6 and
        // counts 4 as dropped.
        const size_t room = kHeldLimit - std::min(kHeldLimit, text_.size());
        const size_t kept = std::min(room, static_cast<size_t>(n));
        text_.append(s, kept);
        dropped_ += static_cast<size_t>(n) - kept;
        // Reporting all n as written means the stream never sets badbit, even when bytes were
        // dropped.
        return n;
    }

private:
    static constexpr size_t kHeldLimit = 64 * 1024;
    std::mutex mutex_;
    std::string text_;
    size_t dropped_ = 0;
};

// The buffer is allocated once and never deleted, so no destructor runs while the plug-in may
// still write.
HeldDiagnostics& heldDiagnostics() {
    // Never destroyed: the plug-in may still write while the process ends.
    static HeldDiagnostics* held = new HeldDiagnostics();
    return *held;
}

// ---- command line ---------------------------------------------------------------------
struct Args {
    std::string command;
    std::string plugin;
    bool help = false;
    std::vector<std::string> positional;
    // Options are kept in command-line order, so --set values are applied in the order given.
    std::vector<std::pair<std::string, std::string>> options;  // name -> value, in order
    std::vector<std::string> flags;                            // options without a value

    bool has(const std::string& flag) const {
        for (const auto& f : flags)
            if (f == flag) return true;
        return false;
    }
    // An option given twice is a usage error rather than a silent choice of one value.
    const std::string* option(const std::string& name) const {
        const std::string* found = nullptr;
        for (const auto& o : options)
            if (o.first == name) {
                if (found) throw UsageError(name + " given twice");
                found = &o.second;
            }
        return found;
    }
};

Args parseArgs(int argc, char** argv) {
    // --output is renamed to -o below, so both spellings are counted as the same option.
    static const std::vector<std::string> withValue = {"--plugin", "-o", "--output", "--set", "--threads", "--frames"};
    static const std::vector<std::string> flags = {"--json"};
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        // --help may appear anywhere. It is recorded, and run() decides which help text to print.
        if (s == "--help" || s == "-h") {
            a.help = true;
            continue;
        }
        if (s.size() > 1 && s[0] == '-') {
            std::string name = s, value;
            bool inlineValue = false;
            const size_t eq = s.find('=');
            // Only long options take "=value". For example, "-o=x" is not split and is rejected as
            // an unknown option.
            if (s.rfind("--", 0) == 0 && eq != std::string::npos) {
                name = s.substr(0, eq);
                value = s.substr(eq + 1);
                inlineValue = true;
            }
            if (name == "--output") name = "-o";
            if (std::find(withValue.begin(), withValue.end(), name) != withValue.end()) {
                if (!inlineValue) {
                    if (i + 1 >= argc) throw UsageError(name + " needs a value");
                    value = argv[++i];
                }
                if (name == "--plugin") {
                    if (!a.plugin.empty()) throw UsageError("--plugin given twice");
                    a.plugin = value;
                } else {
                    a.options.emplace_back(name, value);
                }
            } else if (std::find(flags.begin(), flags.end(), name) != flags.end() && !inlineValue) {
                a.flags.push_back(name);
            } else {
                throw UsageError("unknown option " + s);
            }
            continue;
        }
        // The first non-option word is the command, and later ones are its arguments, so options
        // may come before or after them.
        if (a.command.empty())
            a.command = s;
        else
            a.positional.push_back(s);
    }
    return a;
}

void allowOnly(const Args& a, std::initializer_list<const char*> options, size_t minPositional,
               size_t maxPositional) {
    for (const auto& o : a.options) {
        bool ok = false;
        // Flags are checked against the same list of names as options.
        for (const char* name : options) ok = ok || o.first == name;
        if (!ok) throw UsageError(a.command + " takes no option " + o.first);
    }
    for (const auto& f : a.flags) {
        bool ok = false;
        for (const char* name : options) ok = ok || f == name;
        if (!ok) throw UsageError(a.command + " takes no option " + f);
    }
    if (a.positional.size() < minPositional) throw UsageError(a.command + ": missing arguments");
    if (a.positional.size() > maxPositional) throw UsageError(a.command + ": unexpected argument " + a.positional.back());
}

std::string defaultPlugin() {
#if defined(_WIN32)
    char buf[MAX_PATH];
    // A result equal to the buffer size means the path was truncated.
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) throw HostError("cannot find the tool's own folder; give the plug-in with --plugin PATH");
    std::string self(buf, size_t(n));
    return self.substr(0, self.find_last_of("/\\") + 1) + SKELN_DEFAULT_PLUGIN;
#else
    char buf[PATH_MAX];
    // readlink does not add a terminator, so the result is built from its length. One byte is held
    // back from the buffer.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw HostError("cannot find the tool's own folder; give the plug-in with --plugin PATH");
    std::string self(buf, size_t(n));
    // The plug-in is looked for in the folder that holds the running tool.
    return self.substr(0, self.find_last_of('/') + 1) + SKELN_DEFAULT_PLUGIN;
#endif
}

long parseInt(const std::string& text, const std::string& what, long lo, long hi) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The checks cover an empty text, trailing characters, overflow and the range. For example,
    // "--threads 0" is refused because the lowest accepted value is 1.
    if (text.empty() || *end != '\0' || errno == ERANGE || v < lo || v > hi)
        throw UsageError(what + ": expected a whole number in " + std::to_string(lo) + ".." + std::to_string(hi) +
                         ", got \"" + text + "\"");
    return v;
}

// A --set value: JSON when it reads as JSON (20, true, "text", [...]), otherwise the text itself.
json parseSetValue(const std::string& text) {
    // For example, "20" becomes a number and "\"Gradient 3\"" a string. "#FF8000", or "Gradient 3"
    // without quotes, is not valid JSON and is kept as the text itself.
    try {
        return json::parse(text);
    } catch (const json::exception&) {
        return text;
    }
}

// Output names of a sequence: one printf-style frame number (%d, %4d, %04d), "%%" for a percent sign.
struct FramePattern {
    std::string before, after;
    // This is the minimum field width. Frame numbers with more digits are written in full.
    int width = 0;
    bool zeroPad = false;

    // For example, "out_%04d.png" gives before "out_", after ".png", width 4 and zeroPad set. A
    // second frame pattern, or a '%' followed by anything else, is a usage error.
    static FramePattern parse(const std::string& s) {
        FramePattern p;
        bool found = false;
        std::string* part = &p.before;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '%') {
                *part += s[i];
                continue;
            }
            size_t j = i + 1;
            if (j < s.size() && s[j] == '%') {
                *part += '%';
                i = j;
                continue;
            }
            bool zero = false;
            if (j < s.size() && s[j] == '0') {
                zero = true;
                ++j;
            }
            int width = 0;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9' && width < 100) width = width * 10 + (s[j++] - '0');
            if (j >= s.size() || s[j] != 'd' || width > 32)
                throw UsageError("output name \"" + s + "\": only a frame number such as %04d may follow '%'");
            if (found) throw UsageError("output name \"" + s + "\" holds more than one frame number");
            found = true;
            p.zeroPad = zero;
            p.width = width;
            // Everything after the pattern goes to the suffix.
            part = &p.after;
            i = j;
        }
        if (!found)
            throw UsageError("output name \"" + s + "\" needs a frame number pattern such as %04d with --frames");
        return p;
    }

    // Whether `s` holds a frame number pattern (as parse() reads one).
    static bool present(const std::string& s) {
        // This skips "%%" like parse() does, but accepts any run of digits. For example, "%40d"
        // counts as present even though parse() refuses widths above 32.
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '%') continue;
            size_t j = i + 1;
            if (j < s.size() && s[j] == '%') {
                i = j;
                continue;
            }
            while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
            if (j < s.size() && s[j] == 'd') return true;
        }
        return false;
    }

    // The frame whose name is `name`, or -1.
    long frameOf(const std::string& name) const {
        // The name must be longer than prefix and suffix together and must start and end with
        // them.
        if (name.size() <= before.size() + after.size() || name.compare(0, before.size(), before) != 0 ||
            name.compare(name.size() - after.size(), after.size(), after) != 0)
            return -1;
        const std::string middle = name.substr(before.size(), name.size() - before.size() - after.size());
        // Leading spaces are allowed because a width without zeroPad pads with spaces.
        const size_t digits = middle.find_first_not_of(' ');
        // At most nine digits are accepted, so std::stol cannot overflow even where long is 32
        // bits.
        if (digits == std::string::npos || middle.size() - digits > 9 ||
            middle.find_first_not_of("0123456789", digits) != std::string::npos)
            return -1;
        const long frame = std::stol(middle.substr(digits));
        // The name must round-trip exactly. For example, with %04d, "out_7.png" gives -1 because
        // frame 7 is written "out_0007.png".
        return this->name(frame) == name ? frame : -1;
    }

    std::string name(long frame) const {  // frame >= 0
        std::string digits = std::to_string(frame);
        // For example, frame 7 with width 4 gives "0007", or "   7" without zeroPad. Frame 12345
        // keeps all five digits.
        if (digits.size() < size_t(width)) digits.insert(0, size_t(width) - digits.size(), zeroPad ? '0' : ' ');
        return before + digits + after;
    }
};

// ---- shared steps ---------------------------------------------------------------------

// The plug-in loaded in a host; global set-down is sent on every path once set-up was.
struct Session {
    Host host;
    bool started = false;
    // The comma operator runs the property-list check before Host is constructed, so a bad library
    // is refused before any of its code loads.
    explicit Session(const std::string& plugin) : host((checkPropertyList(plugin), plugin)) {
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
    // A host reads the property list before it calls any code of a plug-in.
    static void checkPropertyList(const std::string& plugin) {
        // Checking access first gives a readable errno message for a missing or unreadable file.
        if (::access(plugin.c_str(), R_OK) != 0)
            throw HostError(plugin + ": cannot open the plug-in library: " + std::strerror(errno));
        readPluginProperties(plugin);
    }
    ~Session() {
        // Global set-down is sent only if set-up was attempted. An exception from it is swallowed
        // because this is a destructor.
        if (!started) return;
        try {
            host.globalSetdown();
        } catch (...) {
        }
    }
};

std::string realFolder(const std::string& file) {
    // If the folder cannot be resolved, the unresolved name is compared instead.
    const std::string dir = sceneBaseDir(file);
#if defined(_WIN32)
    char buf[MAX_PATH];
    return ::_fullpath(buf, dir.c_str(), sizeof buf) ? std::string(buf) : dir;
#else
    char buf[PATH_MAX];
    return ::realpath(dir.c_str(), buf) ? std::string(buf) : dir;
#endif
}

// `movingTo`: the scene will be saved there; a relative image path that would no
// longer lead to the image from that folder is made absolute.
void startWithScene(Session& s, const std::string* scenePath, const std::string* movingTo = nullptr) {
    // This is set before set-up, so set-down is still sent when set-up fails or throws.
    s.started = true;
    // Set-up failures are the plug-in's (out of memory, say), not the input's.
    PF_Err err = s.host.globalSetup();
    if (err) pluginFailed("global set-up", err);
    err = s.host.paramsSetup();
    if (err) pluginFailed("parameter set-up", err);
    if (!scenePath) return;
    // Read with the scene reader (comments allowed, line and column in errors);
    // images are found relative to the file.
    json scene = readSceneJson(*scenePath);
    // Only a layer image given as a string is rewritten. Paths starting with '/' are left as they
    // are.
    if (movingTo && scene.contains("layer") && scene["layer"].is_object() && scene["layer"].contains("image") &&
        scene["layer"]["image"].is_string()) {
        json& image = scene["layer"]["image"];
        const std::string path = image.get<std::string>();
        // The resolved folders are compared, so "a" and "./a" count as the same place. For
        // example, an image "i.png" of a/s.json saved as b/n.json becomes realpath(a)/i.png.
        if (!path.empty() && path[0] != '/' && realFolder(*scenePath) != realFolder(*movingTo))
            image = realFolder(*scenePath) + "/" + path;
    }
    // The scene's own path is passed so that relative images are found next to the scene file.
    s.host.loadSceneJson(scene, *scenePath);
}

void warnLeaks(Host& host) {
    const LeakReport leaks = host.checkLeaks();
    // Leaks only warn and never change the exit code.
    if (!leaks.empty()) std::fprintf(stderr, "skeln-host: warning: %s\n", leaks.describe().c_str());
}

// The files this run reads; an output must be none of them.
std::vector<std::pair<std::string, std::string>> inputsOf(Session& s, const std::string& scenePath,
                                                          const std::string& plugin) {
    // The layer image is an empty string when the scene has none. outputProblem skips empty paths.
    return {{scenePath, "the scene"},
            {s.host.scene().layerImage, "the layer image"},
            {plugin, "the plug-in library"},
            {propertyListPathFor(plugin), "the plug-in's property list"}};
}

// Why `out` must not be written ("" when it may): it is one of the inputs, or not a
// file that a new one can replace (see replaceProblem).
std::string outputProblem(const std::string& out, const std::vector<std::pair<std::string, std::string>>& inputs) {
    // Whether out can be replaced at all is checked before comparing it with the inputs.
    const std::string problem = replaceProblem(out);
    if (!problem.empty()) return problem;
    for (const auto& [path, role] : inputs)
        if (!path.empty() && sameFile(out, path)) return "it is " + role + " of this run (" + path + ")";
    return "";
}

void checkOutput(const std::string& out, const std::vector<std::pair<std::string, std::string>>& inputs) {
    const std::string problem = outputProblem(out, inputs);
    // A refused output is a HostError, which main reports as bad input with exit code 2.
    if (!problem.empty()) throw HostError(out + ": -o: refusing to write the output there: " + problem);
}

// ---- about / info -----------------------------------------------------------------------
int cmdAbout(const Args& a, const std::string& plugin) {
    allowOnly(a, {}, 0, 0);
    Session s(plugin);
    std::string text;
    const PF_Err err = s.host.about(&text);
    if (err) pluginFailed("about", err);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // A trailing newline is added only when the plug-in's text lacks one.
    if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
    return kExitOk;
}

std::string versionText(uint32_t v) {
    static const char* const stages[] = {"development", "alpha", "beta", "release"};
    char buf[96];
    // The fields are major in bits 19-21, minor in 15-18, bug in 11-14, stage in 9-10 and build in
    // 0-8. For example, 0x90605 gives "1.2.0 (release, build 5; 0x90605)". The stage index is two
    // bits, so it always fits the four names.
    std::snprintf(buf, sizeof buf, "%u.%u.%u (%s, build %u; 0x%X)", (v >> 19) & 7u, (v >> 15) & 15u, (v >> 11) & 15u,
                  stages[(v >> 9) & 3u], v & 0x1ffu, v);
    return buf;
}

int cmdInfo(const Args& a, const std::string& plugin) {
    // No Session is made, so no plug-in code is loaded. Only the property list is read.
    allowOnly(a, {}, 0, 0);
#if defined(_WIN32)
    const std::string path = plugin + " (PIPL resource)";
#else
    const std::string path = propertyListPathFor(plugin);
#endif
    const PluginProperties p = readPluginProperties(plugin);
    std::printf("Name:           %s\n", p.name.c_str());
    std::printf("Category:       %s\n", p.category.c_str());
    std::printf("Match name:     %s\n", p.matchName.c_str());
    std::printf("Version:        %s\n", versionText(p.version).c_str());
    std::printf("Entry point:    %s\n", p.entryPoint.c_str());
    std::printf("Interface:      %u.%u\n", unsigned(p.specMajor), unsigned(p.specMinor));
    std::printf("Flags:          0x%08X, 0x%08X\n", unsigned(p.outFlags), unsigned(p.outFlags2));
    std::printf("Property list:  %s\n", path.c_str());
    return kExitOk;
}

// ---- params ---------------------------------------------------------------------------------
std::string typeText(PF_ParamType t) {
    switch (t) {
        case PF_Param_LAYER: return "layer";
        case PF_Param_ANGLE: return "angle";
        case PF_Param_CHECKBOX: return "checkbox";
        case PF_Param_COLOR: return "color";
        case PF_Param_POPUP: return "popup";
        case PF_Param_FLOAT_SLIDER: return "slider";
        case PF_Param_PATH: return "mask";
        case PF_Param_GROUP_START: return "group start";
        case PF_Param_GROUP_END: return "group end";
        case PF_Param_BUTTON: return "button";
        // Types not listed are shown by their number.
        default: return "type " + std::to_string(t);
    }
}

std::string num(double v) {
    char buf[32];
    // %.10g drops trailing zeros. For example, 100 prints as "100" and 0.5 as "0.5".
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::vector<std::string> splitItems(const ParamState& p) {
    // Names set for the panel win over the definition's names. A null namesptr counts as no items.
    std::string text = !p.itemsText.empty() ? p.itemsText : (p.def.u.pd.namesptr ? p.def.u.pd.namesptr : "");
    std::vector<std::string> items;
    size_t start = 0;
    // For example, "a|b||c" gives "a", "b", "" and "c". An empty text gives one empty item.
    for (size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
        items.push_back(text.substr(start, bar - start));
    items.push_back(text.substr(start));
    return items;
}

std::string rangeText(const ParamState& p) {
    const PF_ParamDef& d = p.def;
    switch (d.param_type) {
        case PF_Param_FLOAT_SLIDER: {
            const bool percent = d.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT;
            return num(d.u.fs_d.valid_min) + ".." + num(d.u.fs_d.valid_max) + (percent ? " %" : "") + " (slider " +
                   num(d.u.fs_d.slider_min) + ".." + num(d.u.fs_d.slider_max) + ")";
        }
        case PF_Param_ANGLE: return "degrees";
        case PF_Param_CHECKBOX: return "true/false";
        case PF_Param_COLOR: return "#RRGGBB";
        case PF_Param_PATH: return "mask id, 0 = none";
        case PF_Param_POPUP: {
            std::string s;
            const auto items = splitItems(p);
            for (size_t i = 0; i < items.size(); ++i) {
                // Numbering keeps the skipped separators' positions, so each number matches the
                // popup's value. For example, "One|(-|Two" gives "1 One, 3 Two".
                if (items[i].rfind("(-", 0) == 0) continue;  // separator line
                s += (s.empty() ? "" : ", ") + std::to_string(i + 1) + " " + items[i];
            }
            return s;
        }
        default: return "";
    }
}

json rangeJson(const ParamState& p) {
    const PF_ParamDef& d = p.def;
    switch (d.param_type) {
        case PF_Param_FLOAT_SLIDER:
            return {{"validMin", d.u.fs_d.valid_min}, {"validMax", d.u.fs_d.valid_max},
                    {"sliderMin", d.u.fs_d.slider_min}, {"sliderMax", d.u.fs_d.slider_max},
                    {"precision", d.u.fs_d.precision},
                    {"percent", bool(d.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT)}};
        case PF_Param_POPUP: {
            json items = json::array();
            // The JSON list keeps the separators, so list index plus one is the popup value.
            for (const auto& item : splitItems(p)) items.push_back(item);
            return {{"items", items}};
        }
        default: return nullptr;
    }
}

bool hasValue(PF_ParamType t) {
    // Layers, group markers and buttons carry no value.
    return t == PF_Param_ANGLE || t == PF_Param_CHECKBOX || t == PF_Param_COLOR || t == PF_Param_POPUP ||
           t == PF_Param_FLOAT_SLIDER || t == PF_Param_PATH;
}

std::string valueText(const ParamState& p) {
    if (!hasValue(p.def.param_type)) return "";
    // An animated parameter shows its keyframe count instead of one value.
    if (!p.keys.empty()) return "animated (" + std::to_string(p.keys.size()) + " keyframes)";
    const json v = paramValueToJson(p);
    // Strings print without JSON quotes, floats through num(), and everything else as JSON, such
    // as true.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) return num(v.get<double>());
    return v.dump();
}

int cmdParams(const Args& a, const std::string& plugin) {
    // The optional single argument is a scene.
    allowOnly(a, {"--json"}, 0, 1);
    const std::string* scene = a.positional.empty() ? nullptr : &a.positional[0];
    Session s(plugin);
    startWithScene(s, scene);
    // The panel is updated only when a scene may have changed values. Without one, the parameters
    // show as set-up left them.
    if (scene) {
        const PF_Err err = s.host.updateParamsUI();
        if (err) pluginFailed("panel update", err);
    }
    const auto& params = s.host.params();
    if (a.has("--json")) {
        json list = json::array();
        for (size_t i = 0; i < params.size(); ++i) {
            const ParamState& p = params[i];
            json row = {{"index", i},
                        {"id", p.def.id},
                        {"type", typeText(p.def.param_type)},
                        {"group", p.group},
                        {"name", std::string(p.def.name)},
                        {"value", hasValue(p.def.param_type) ? paramValueToJson(p) : json(nullptr)},
                        {"range", rangeJson(p)},
                        {"hidden", p.hidden}};
            if (p.def.param_type == PF_Param_BUTTON) row["label"] = p.label;
            list.push_back(row);
        }
        std::printf("%s\n", json({{"params", list}}).dump(2).c_str());
    } else {
        std::printf("%-5s %-4s %-12s %-15s %-24s %-20s %-36s %s\n", "index", "id", "type", "group", "name", "value",
                    "range", "state");
        for (size_t i = 0; i < params.size(); ++i) {
            const ParamState& p = params[i];
            std::string state = p.hidden ? "hidden" : "";
            if (p.def.param_type == PF_Param_BUTTON)
                state += std::string(state.empty() ? "" : ", ") + "label \"" + p.label + "\"";
            std::printf("%5zu %4d %-12s %-15s %-24s %-20s %-36s %s\n", i, p.def.id, typeText(p.def.param_type).c_str(),
                        p.group.c_str(), p.def.param_type == PF_Param_LAYER && !p.def.name[0] ? "(input layer)" : p.def.name,
                        valueText(p).c_str(), rangeText(p).c_str(), state.c_str());
        }
    }
    warnLeaks(s.host);
    return kExitOk;
}

// ---- render ------------------------------------------------------------------------------------
struct FrameRange {
    long first = 0, last = 0;
};

FrameRange parseFrames(const std::string& text) {
    // For example, "10..20" renders eleven frames. An empty side such as "..5" is refused by
    // parseInt.
    const size_t dots = text.find("..");
    if (dots == std::string::npos) throw UsageError("--frames: expected A..B, got \"" + text + "\"");
    FrameRange r;
    const long limit = 100000000;
    r.first = parseInt(text.substr(0, dots), "--frames start", 0, limit);
    r.last = parseInt(text.substr(dots + 2), "--frames end", 0, limit);
    if (r.last < r.first) throw UsageError("--frames: the last frame " + std::to_string(r.last) + " comes before the first");
    return r;
}

// One line that rewrites itself on a terminal; silent otherwise.
class Progress {
public:
    // Progress is drawn only when standard error is a terminal.
    explicit Progress(long total) : total_(total), tty_(::isatty(STDERR_FILENO) == 1) {}
    void frameDone(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        failed_ += ok ? 0 : 1;
        draw();
    }
    // held: plug-in diagnostics to show before the message.
    void message(const std::string& text, HeldDiagnostics* held = nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The progress line is cleared first, so the message starts at the left margin, and it is
        // redrawn after the message.
        if (tty_ && drawn_) std::fputs("\r\033[K", stderr);
        if (held) held->show(stderr);
        std::fprintf(stderr, "%s\n", text.c_str());
        if (drawn_) draw();
    }
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tty_ && drawn_) std::fputc('\n', stderr);
    }

private:
    void draw() {
        if (!tty_) return;
        std::fprintf(stderr, "\r\033[Kframes: %ld/%ld done", done_, total_);
        if (failed_) std::fprintf(stderr, ", %ld failed", failed_);
        std::fflush(stderr);
        drawn_ = true;
    }
    std::mutex mutex_;
    long total_, done_ = 0, failed_ = 0;
    bool tty_;
    bool drawn_ = false;
};

// Ctrl-C during a sequence lets the frames in flight finish (so no image is left
// half-written) and starts no new ones; a second one ends the process at once.
std::atomic<int> g_interrupt{0};
// The handler only touches the atomic, which is acceptable in a signal handler only if the atomic
// is lock-free.
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

extern "C" void onInterrupt(int sig) {
    // The first signal is recorded. A second one restores the default action and raises the signal
    // again, which ends the process.
    if (g_interrupt.exchange(sig) != 0) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
}

#if defined(_WIN32)
// Windows has no sigaction; signal() keeps the handler in place until it runs.
struct InterruptGuard {
    using handler = void (*)(int);
    handler oldInt, oldTerm;
    InterruptGuard() : oldInt(::signal(SIGINT, onInterrupt)), oldTerm(::signal(SIGTERM, onInterrupt)) {}
    ~InterruptGuard() {
        ::signal(SIGINT, oldInt);
        ::signal(SIGTERM, oldTerm);
    }
};
#else
struct InterruptGuard {
    struct sigaction oldInt {}, oldTerm {};
    // Both SIGINT and SIGTERM get the handler. The earlier actions are kept and restored when the
    // guard goes out of scope.
    InterruptGuard() {
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, &oldInt);
        ::sigaction(SIGTERM, &sa, &oldTerm);
    }
    ~InterruptGuard() {
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGTERM, &oldTerm, nullptr);
    }
};
#endif

int cmdRender(const Args& a, const std::string& plugin) {
    allowOnly(a, {"-o", "--set", "--threads", "--frames"}, 1, 1);
    const std::string& scenePath = a.positional[0];
    const std::string* out = a.option("-o");
    if (!out || out->empty()) throw UsageError("render needs an output file: -o OUT.png");
    const std::string* framesText = a.option("--frames");
    const std::string* threadsText = a.option("--threads");
    // 0 means --threads was not given.
    const long threads = threadsText ? parseInt(*threadsText, "--threads", 1, 256) : 0;
    FrameRange frames;
    FramePattern pattern;
    if (framesText) {
        frames = parseFrames(*framesText);
        pattern = FramePattern::parse(*out);
    } else if (FramePattern::present(*out)) {
        throw UsageError("output name \"" + *out + "\" holds a frame number pattern; render a sequence with --frames A..B");
    }

    std::vector<std::pair<std::string, json>> sets;
    for (const auto& o : a.options) {
        if (o.first != "--set") continue;
        const size_t eq = o.second.find('=');
        // The key is split at the first '=', so a value may itself contain '='. A missing key such
        // as "=5" is refused.
        if (eq == std::string::npos || eq == 0) throw UsageError("--set: expected KEY=VALUE, got \"" + o.second + "\"");
        sets.emplace_back(o.second.substr(0, eq), parseSetValue(o.second.substr(eq + 1)));
    }

    Session s(plugin);
    startWithScene(s, &scenePath);
    // The --set values are applied after the scene, in command-line order.
    for (const auto& [key, value] : sets) s.host.setParam(key, value);
    const long timeStep = s.host.scene().timeStep;
    // Every frame's time must reach the plug-in whole: refused before the first frame renders.
    if (framesText && (int64_t(frames.last) + 1) * timeStep > limits::kMaxTimeValue)
        throw UsageError("--frames " + *framesText + ": frame " + std::to_string(frames.last) + " is at time value " +
                         std::to_string(int64_t(frames.last) * timeStep) + " with step " + std::to_string(timeStep) +
                         ", past " + std::to_string(limits::kMaxTimeValue) + ", the latest time the host can pass");
    // This is computed after the scene loads, so the layer image is known.
    const auto inputs = inputsOf(s, scenePath, plugin);

    if (!framesText) {
        checkOutput(*out, inputs);
        RenderOptions options;
        // 0 when --threads was not given.
        options.iterationThreads = int(threads);
        std::unique_ptr<Frame> frame;
        const PF_Err err = s.host.render(frame, options);
        if (err) pluginFailed("render", err);
        if (!frame) throw RunError("render: the host made no output frame");
        try {
            writePng(*out, frame->def);
        } catch (const HostError& e) {
            // Failing to write is an output failure, so the HostError becomes a RunError and the
            // run exits 1 rather than 2.
            throw RunError(e.what());
        }
        warnLeaks(s.host);
        return kExitOk;
    }

    // A sequence. An input whose name fits the pattern is refused before anything renders;
    // each frame's name is checked again just before that frame (another file of the
    // folder may be a link to an input, or something that is not a regular file).
    const size_t slash = pattern.before.find_last_of('/');
    // The folder includes its trailing slash. It stays empty when the pattern names no folder.
    const std::string folder = slash == std::string::npos ? std::string() : pattern.before.substr(0, slash + 1);
    if (pattern.after.find('/') == std::string::npos)
        for (const auto& input : inputs) {
            // Each input's base name is placed in the pattern's folder. For example, with
            // "out/f_%d.png" the input "scene/f_3.png" is checked as "out/f_3.png" whenever frame
            // 3 is in range.
            const std::string base = input.first.substr(input.first.find_last_of('/') + 1);
            const long f = pattern.frameOf(folder + base);
            if (f >= frames.first && f <= frames.last) checkOutput(pattern.name(f), inputs);
        }

    // Each frame is its own render command on its own thread, as a host renders.
    const long count = frames.last - frames.first + 1;
    // Without --threads, frames render one at a time. There are never more workers than frames.
    const long workers = std::min<long>(threads > 0 ? threads : 1, count);
    // hardware_concurrency may report 0, which is counted as 1.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<long> next{frames.first};
    std::atomic<long> failures{0};
    Progress progress(count);
    InterruptGuard interruptGuard;
    auto work = [&]() {
        // The interrupt is tested before taking a frame, so a frame once taken always finishes.
        // next may run past the last frame by up to the number of workers.
        for (long f; g_interrupt == 0 && (f = next++) <= frames.last;) {
            bool ok = false;
            std::string problem;
            try {
                const std::string name = pattern.name(f);
                // The name is checked again just before writing, in case the folder has changed
                // since the start.
                const std::string refused = outputProblem(name, inputs);
                if (!refused.empty()) throw HostError(name + ": refusing to write the frame there: " + refused);
                RenderOptions options;
                options.timeValue = static_cast<long long>(f) * timeStep;
                // The cores are shared among the frames in flight. For example, 8 cores and 3
                // workers give each render 2 iteration threads.
                options.iterationThreads = int(std::max<long>(1, long(hardware) / workers));
                std::unique_ptr<Frame> frame;
                const PF_Err err = s.host.render(frame, options);
                if (err)
                    problem = "the plug-in returned error " + std::to_string(err) + errorName(err);
                else if (!frame)
                    problem = "the host made no output frame";
                else {
                    writePng(name, frame->def);
                    ok = true;
                }
            } catch (const std::bad_alloc&) {
                problem = "out of memory";
            } catch (const std::exception& e) {
                problem = e.what();
            } catch (...) {
                problem = "unknown failure";
            }
            if (!ok) {
                ++failures;
                // The held plug-in diagnostics are shown with the failure they may explain.
                progress.message("skeln-host: frame " + std::to_string(f) + ": " + problem, &heldDiagnostics());
            }
            progress.frameDone(ok);
        }
    };
    std::vector<std::thread> pool;
    for (long i = 1; i < workers; ++i) pool.emplace_back(work);
    // The calling thread is one of the workers.
    work();
    for (auto& t : pool) t.join();
    progress.finish();
    warnLeaks(s.host);
    if (g_interrupt != 0) {
        // Frames taken are counted from next, clamped to the range, because a worker that found
        // the range exhausted still incremented it. Failed frames are subtracted to give the
        // rendered count.
        const long started = std::min(next.load(), frames.last + 1) - frames.first;
        std::fprintf(stderr, "skeln-host: interrupted; %ld of %ld frames rendered\n", started - failures.load(), count);
        return kExitFailed;
    }
    if (failures > 0) {
        std::fprintf(stderr, "skeln-host: %ld of %ld frames failed\n", failures.load(), count);
        return kExitFailed;
    }
    return kExitOk;
}

// ---- press -----------------------------------------------------------------------------------
int cmdPress(const Args& a, const std::string& plugin) {
    // Exactly a scene and a button are required.
    allowOnly(a, {"-o"}, 2, 2);
    const std::string& scenePath = a.positional[0];
    const std::string& button = a.positional[1];
    const std::string* out = a.option("-o");
    if (!out || out->empty()) throw UsageError("press needs an output scene: -o NEW.json");

    Session s(plugin);
    // The output path is passed so that a relative layer image still resolves from the new scene's
    // folder.
    startWithScene(s, &scenePath, out);
    // The output is checked only after the scene loads, so its layer image is among the inputs.
    checkOutput(*out, inputsOf(s, scenePath, plugin));
    // The panel as the user sees it, so that the button carries its current label.
    PF_Err err = s.host.updateParamsUI();
    if (err) pluginFailed("panel update", err);

    const auto& params = s.host.params();
    int index = -1;
    for (size_t i = 0; i < params.size() && index < 0; ++i)
        if (params[i].def.param_type == PF_Param_BUTTON && params[i].label == button) index = int(i);
    if (index < 0) {
        const int byKey = s.host.findParam(button);
        // The fallback is findParam's key lookup, and again only a button is accepted.
        if (byKey >= 0 && params[size_t(byKey)].def.param_type == PF_Param_BUTTON) index = byKey;
    }
    if (index < 0) {
        std::string labels;
        for (const auto& p : params)
            if (p.def.param_type == PF_Param_BUTTON) labels += (labels.empty() ? "\"" : ", \"") + p.label + "\"";
        // The message lists the labels of every button, hidden ones included.
        throw HostError("no button \"" + button + "\" on the panel" +
                        (labels.empty() ? std::string() : " (buttons: " + labels + ")"));
    }

    // A host shows no hidden parameter, so a hidden button cannot be pressed.
    if (params[size_t(index)].hidden)
        throw HostError("the button \"" + params[size_t(index)].label + "\" is hidden in this scene's panel");

    // Only undo groups opened by this press are printed, namely those past this count.
    const size_t undoBefore = s.host.undoHistory().size();
    err = s.host.userChangedParam(index);
    if (err) pluginFailed("pressing \"" + button + "\"", err);
    err = s.host.updateParamsUI();
    if (err) pluginFailed("panel update", err);

    try {
        // A failed write is an output failure, so it exits 1.
        s.host.writeSceneFile(*out);
    } catch (const HostError& e) {
        throw RunError(e.what());
    }
    const auto& history = s.host.undoHistory();
    if (history.size() == undoBefore)
        std::printf("(no undo group)\n");
    for (size_t i = undoBefore; i < history.size(); ++i) std::printf("%s\n", history[i].c_str());
    warnLeaks(s.host);
    return kExitOk;
}

int run(int argc, char** argv) {
    const Args a = parseArgs(argc, argv);
    const char* help = kMainHelp;
    // The help text is chosen before checking --help, so "COMMAND --help" prints that command's
    // help.
    if (a.command == "about") help = kAboutHelp;
    else if (a.command == "info") help = kInfoHelp;
    else if (a.command == "params") help = kParamsHelp;
    else if (a.command == "render") help = kRenderHelp;
    else if (a.command == "press") help = kPressHelp;
    if (a.help) {
        std::fputs(help, stdout);
        return kExitOk;
    }
    // With no command, the main help goes to standard error and the exit code is 2.
    if (a.command.empty()) {
        std::fputs(kMainHelp, stderr);
        return kExitBadInput;
    }
    if (help == kMainHelp) throw UsageError("unknown command \"" + a.command + "\"");
    // The default plug-in path is looked up only for a known command, so help never depends on
    // finding the tool's folder.
    const std::string plugin = a.plugin.empty() ? defaultPlugin() : a.plugin;
    if (a.command == "about") return cmdAbout(a, plugin);
    if (a.command == "info") return cmdInfo(a, plugin);
    if (a.command == "params") return cmdParams(a, plugin);
    if (a.command == "render") return cmdRender(a, plugin);
    // The earlier checks leave press as the only remaining command.
    return cmdPress(a, plugin);
}

// Running out of memory ends in a message and exit code 1 even where the exception
// cannot be caught: a parsed scene's destructor allocates while it frees, and a
// failure there (or in a thread) ends in std::terminate.
[[noreturn]] void onTerminate() {
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            // The active exception is rethrown only to learn its type.
            std::rethrow_exception(e);
        } catch (const std::bad_alloc&) {
            std::fputs("skeln-host: out of memory\n", stderr);
            // std::_Exit ends the process without running destructors or exit handlers, which
            // could allocate again.
            std::_Exit(kExitFailed);
        } catch (...) {
        }
    }
    // Any other reason to terminate still aborts.
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    // The handler is installed first, so it also covers failures during argument parsing.
    std::set_terminate(onTerminate);
    // Standard output carries only the tool's own text; the plug-in's is held (see HeldDiagnostics).
    std::cout.rdbuf(&heldDiagnostics());
    auto failed = [](const char* what) {
        heldDiagnostics().show(stderr);
        std::fprintf(stderr, "skeln-host: %s\n", what);
        return kExitFailed;
    };
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "skeln-host: %s\n(see skeln-host --help)\n", e.what());
        return kExitBadInput;
    } catch (const HostError& e) {
        std::fprintf(stderr, "skeln-host: %s\n", e.what());
        return kExitBadInput;
    } catch (const RunError& e) {
        return failed(e.what());
    } catch (const std::bad_alloc&) {
        return failed("out of memory");
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}
