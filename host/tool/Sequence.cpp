#include "Sequence.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "CommandLine.h"
#include "Diagnostics.h"
#include "Files.h"
#include "MemoryEstimate.h"
#include "Scene.h"
#include "Png.h"
#include "ThreadPool.h"

namespace skeln::tool {

namespace {

// One line that rewrites itself on a terminal; silent otherwise.
class Progress {
public:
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

// The first INT or TERM during a sequence lets the frames in flight finish (so no
// image is left half-written) and starts no new ones; the sequence then ends by that
// signal. A second one ends the process at once.
std::atomic<int> g_interrupt{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

extern "C" void onInterrupt(int sig) {
    if (g_interrupt.exchange(sig) != 0) endBySignal(sig);
}

// Catches INT and TERM for its scope. release() puts the old actions back (a signal
// from then on goes to them) and tells the signal caught before, so none is lost; one
// caught and never asked for ends the process when the guard goes.
#if defined(_WIN32)
// Windows has no sigaction; signal() keeps the handler in place until it runs.
struct InterruptGuard {
    using handler = void (*)(int);
    handler oldInt, oldTerm;
    bool released = false;
    InterruptGuard() {
        g_interrupt = 0;
        oldInt = ::signal(SIGINT, onInterrupt);
        oldTerm = ::signal(SIGTERM, onInterrupt);
    }
    int release() {
        if (released) return 0;
        released = true;
        ::signal(SIGINT, oldInt);
        ::signal(SIGTERM, oldTerm);
        return g_interrupt.load();
    }
    ~InterruptGuard() {
        if (const int sig = release()) endBySignal(sig);
    }
};
#else
struct InterruptGuard {
    struct sigaction oldInt {}, oldTerm {};
    bool intSet, termSet;
    bool released = false;
    InterruptGuard() {
        g_interrupt = 0;
        intSet = catchSignal(SIGINT, onInterrupt, &oldInt);
        termSet = catchSignal(SIGTERM, onInterrupt, &oldTerm);
    }
    int release() {
        if (released) return 0;
        released = true;
        if (intSet) ::sigaction(SIGINT, &oldInt, nullptr);
        if (termSet) ::sigaction(SIGTERM, &oldTerm, nullptr);
        return g_interrupt.load();
    }
    ~InterruptGuard() {
        if (const int sig = release()) endBySignal(sig);
    }
};
#endif

}  // namespace

int renderSequence(Session& s, const FrameRange& frames, const FramePattern& pattern, long threads,
                   const Inputs& inputs) {
    // Every file of the outputs' folder that a frame of the range would replace is
    // checked before anything renders, as a single render's output is: an input, a
    // link, a special file is refused (the first by frame number). Each frame's name
    // is checked again just before it is written, as the folder may change meanwhile.
    const size_t slash = pattern.before.find_last_of(kPathSeparators);
    const std::string folder = slash == std::string::npos ? std::string() : pattern.before.substr(0, slash + 1);
    if (pattern.after.find_first_of(kPathSeparators) == std::string::npos) {
        long first = -1;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            const long f = pattern.frameOf(folder + it->path().filename().string());
            if (f >= frames.first && f <= frames.last && (first < 0 || f < first) &&
                !outputProblem(pattern.name(f), inputs).empty())
                first = f;
        }
        if (first >= 0) checkOutput(pattern.name(first), inputs);
    }

    // Each frame is its own render command on its own thread, as a host renders. The
    // frames' threads are a pool of their own: a frame waits for the iteration pool's
    // workers, which never wait for a frame.
    const long count = frames.last - frames.first + 1;
    const long workers = std::min<long>(threads > 0 ? threads : 1, count);
    // Refused before anything renders when it would not fit in memory.
    const std::string shortfall = memoryShortfall(estimateRenderMemory(s.host, workers), availableMemory());
    if (!shortfall.empty()) throw RunError("render: " + shortfall);
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const long timeStep = s.host.scene().timeStep;
    std::atomic<long> started{0};
    std::atomic<long> failures{0};
    std::atomic<long> refused{0};  // outputs that must not be replaced: bad input, as in a single render
    Progress progress(count);
    InterruptGuard interruptGuard;
    // One output frame per worker: the host keeps its memory from one render to the next.
    std::vector<std::unique_ptr<Frame>> outputs(static_cast<size_t>(workers));
    ThreadPool pool(static_cast<int>(workers));
    pool.parallelFor(count, [&](int worker, int64_t item) -> int32_t {
        if (g_interrupt != 0) return 1;  // hands out no further frame
        ++started;
        const long f = frames.first + static_cast<long>(item);
        bool ok = false;
        std::string problem;
        try {
            const std::string name = pattern.name(f);
            const std::string why = outputProblem(name, inputs);
            if (!why.empty()) {
                ++refused;
                throw HostError(name + ": -o: refusing to write the output there: " + why);
            }
            RenderOptions options;
            options.timeValue = static_cast<long long>(f) * timeStep;
            options.iterationThreads = int(std::max<long>(1, long(hardware) / workers));
            std::unique_ptr<Frame>& frame = outputs[static_cast<size_t>(worker)];
            const PF_Err err = s.host.render(frame, options);
            if (err)
                problem = renderFailure(s, err, double(options.timeValue) / double(s.host.scene().timeScale));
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
            progress.message("skeln-host: frame " + std::to_string(f) + ": " + problem, &heldDiagnostics());
        }
        progress.frameDone(ok);
        return 0;
    });
    progress.finish();
    warnLeaks(s.host);
    if (const int sig = interruptGuard.release()) {
        std::fprintf(stderr, "skeln-host: interrupted; %ld of %ld frames rendered\n", started.load() - failures.load(),
                     count);
        // Every frame started is written: the process ends by the signal, as a shell
        // sees it (130 for INT, 143 for TERM).
        endBySignal(sig);
    }
    if (failures > 0) {
        std::fprintf(stderr, "skeln-host: %ld of %ld frames failed\n", failures.load(), count);
        return refused > 0 ? kExitBadInput : kExitFailed;
    }
    return kExitOk;
}

}  // namespace skeln::tool
