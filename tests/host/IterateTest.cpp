// The iteration suites run their callbacks on several threads at once, visit
// every row or pixel exactly once and return the first error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "HostFixture.h"
#include "ThreadPool.h"

namespace {

// Holds each of `n` participants until all of them have arrived, or until a bound
// passes: then arrive() tells that they did not all come.
class Latch {
public:
    explicit Latch(int n) : left_(n) {}
    bool arrive() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--left_ <= 0) {
            everyone_.notify_all();
            return true;
        }
        return everyone_.wait_for(lock, std::chrono::seconds(30), [this] { return left_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable everyone_;
    int left_;
};

// Each participant (by thread index) waits at the latch on its first item, so every
// one of them takes an item before any goes on.
struct Spread {
    Latch latch;
    std::vector<std::atomic<bool>> arrived;
    std::atomic<bool> timedOut{false};
    explicit Spread(int participants) : latch(participants), arrived(static_cast<size_t>(participants)) {}
    void firstItem(int threadIndex) {
        if (!arrived.at(static_cast<size_t>(threadIndex)).exchange(true) && !latch.arrive()) timedOut = true;
    }
};

struct Visits {
    std::vector<std::atomic<int>> count;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::set<A_long> threadIndices;
    Spread* spread = nullptr;
    explicit Visits(size_t n) : count(n) {}
    void visit(size_t i, A_long threadIndex) {
        ++count[i];
        if (spread) spread->firstItem(threadIndex);
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        threadIndices.insert(threadIndex);
    }
};

A_Err visitRow(void* refcon, A_long thread, A_long i, A_long) {
    static_cast<Visits*>(refcon)->visit(static_cast<size_t>(i), thread);
    return 0;
}

A_Err failFrom40(void* refcon, A_long thread, A_long i, A_long) {
    static_cast<Visits*>(refcon)->visit(static_cast<size_t>(i), thread);
    return i >= 40 ? 900 + i : 0;
}

struct PixelRefcon {
    Visits* visits;
    int width;
};

template <typename Pixel>
PF_Err markPixel(void* refcon, A_long x, A_long y, Pixel* in, Pixel* out) {
    auto* r = static_cast<PixelRefcon*>(refcon);
    r->visits->visit(static_cast<size_t>(y) * r->width + x, 0);
    out->alpha = in->alpha;  // copied from the source frame
    out->red = static_cast<decltype(out->red)>(x);
    out->green = static_cast<decltype(out->green)>(y);
    return 0;
}

}  // namespace

TEST_F(HostTest, IterateGenericRunsInParallelAndVisitsEveryIterationOnce) {
    AEGP_SuiteHandler suites(in().pica_basicP);
    A_long threads = 0;
    ASSERT_EQ(suites.IterateSuite1()->AEGP_GetNumThreads(&threads), 0);
    ASSERT_GE(threads, 1);
    Visits visits(200);
    Spread spread(threads);
    visits.spread = &spread;
    ASSERT_EQ(suites.IterateSuite1()->AEGP_IterateGeneric(200, &visits, visitRow), 0);
    for (auto& c : visits.count) EXPECT_EQ(c.load(), 1);
    EXPECT_FALSE(spread.timedOut) << "not every one of the " << threads << " threads took an item";
    EXPECT_EQ(visits.threads.size(), static_cast<size_t>(threads));
    EXPECT_EQ(visits.threadIndices.size(), static_cast<size_t>(threads));
    for (A_long index : visits.threadIndices) EXPECT_LT(index, threads);
}

TEST_F(HostTest, IterateGenericReturnsTheFirstErrorAndStops) {
    AEGP_SuiteHandler suites(in().pica_basicP);
    Visits visits(5000);
    const A_Err err = suites.IterateSuite1()->AEGP_IterateGeneric(5000, &visits, failFrom40);
    EXPECT_GE(err, 940);
    EXPECT_LT(err, 940 + 64) << "an error from the first items handed out after item 40";
    int visited = 0;
    for (auto& c : visits.count) {
        EXPECT_LE(c.load(), 1);
        visited += c.load();
    }
    EXPECT_LT(visited, 5000);
    const auto journal = entries("AEGP_IterateGeneric");
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].result, err);
}

TEST(ThreadPool, OneParticipantRunsEverythingOnTheCaller) {
    skeln::ThreadPool pool(1);
    std::set<std::thread::id> threads;
    int sum = 0;
    EXPECT_EQ(pool.parallelFor(100, [&](int thread, int64_t i) {
        EXPECT_EQ(thread, 0);
        threads.insert(std::this_thread::get_id());
        sum += static_cast<int>(i);
        return 0;
    }), 0);
    EXPECT_EQ(sum, 4950);
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ThreadPool, ConcurrentAndNestedJobsComplete) {
    skeln::ThreadPool pool(4);
    std::atomic<int64_t> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            pool.parallelFor(8, [&](int, int64_t) {
                // A nested job on the same pool must not wait for busy workers.
                return pool.parallelFor(50, [&](int, int64_t i) {
                    total += i;
                    return 0;
                });
            });
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(total.load(), 4 * 8 * 1225);
}

struct Thrown : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An exception thrown by the body on the caller or on a helper stops every
// participant, and the job ends only when none of them is in the body any more
// (the body may live on the caller's stack): then the exception reaches the caller.
TEST(ThreadPool, AnExceptionStopsEveryParticipantAndReachesTheCaller) {
    constexpr int kParticipants = 4;
    constexpr int64_t kItems = int64_t{1} << 22;
    for (const int thrower : {0, kParticipants - 1}) {
        SCOPED_TRACE(thrower == 0 ? "thrown on the caller" : "thrown on a helper");
        Spread spread(kParticipants);
        std::atomic<int> inside{0};
        std::atomic<int64_t> visited{0};
        int64_t visitedWhenCaught = -1;
        {
            skeln::ThreadPool pool(kParticipants);
            try {
                pool.parallelFor(kItems, [&](int thread, int64_t) -> int32_t {
                    ++inside;
                    struct Leave {
                        std::atomic<int>& n;
                        ~Leave() { --n; }
                    } leave{inside};
                    ++visited;
                    spread.firstItem(thread);
                    if (thread == thrower) throw Thrown("from participant " + std::to_string(thread));
                    return 0;
                });
                ADD_FAILURE() << "no exception reached the caller";
            } catch (const Thrown& e) {
                visitedWhenCaught = visited;
                EXPECT_EQ(std::string(e.what()), "from participant " + std::to_string(thrower));
                EXPECT_EQ(inside.load(), 0) << "a participant is still in the body";
            }
        }  // the pool's threads are joined
        EXPECT_FALSE(spread.timedOut) << "not every participant took an item";
        EXPECT_EQ(visited.load(), visitedWhenCaught) << "items were taken after the caller had the exception";
        EXPECT_LT(visited.load(), kItems);
    }
}

template <typename Pixel>
void checkPixelIteration(skeln::Host& host, PF_PixelFormat format,
                         PF_Err (*iterate)(PF_InData*, A_long, A_long, PF_EffectWorld*, const PF_Rect*, void*,
                                           PF_Err (*)(void*, A_long, A_long, Pixel*, Pixel*), PF_EffectWorld*)) {
    auto src = skeln::Frame::make(13, 9, format, 24);
    auto dst = skeln::Frame::make(13, 9, format, 8);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) reinterpret_cast<Pixel*>(src->row(y))[x].alpha = 7;
    Visits visits(13 * 9);
    PixelRefcon refcon{&visits, 13};
    const PF_Rect area{2, 1, 11, 8};
    ASSERT_EQ(iterate(&host.inData(), 0, 9, &src->def, &area, &refcon, markPixel<Pixel>, &dst->def), 0);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) {
            const bool inside = x >= 2 && x < 11 && y >= 1 && y < 8;
            EXPECT_EQ(visits.count[y * 13 + x].load(), inside ? 1 : 0) << x << "," << y;
            const Pixel& p = reinterpret_cast<Pixel*>(dst->row(y))[x];
            EXPECT_EQ(p.alpha, inside ? 7 : 0);
            if (inside) {
                EXPECT_EQ(p.red, x);
                EXPECT_EQ(p.green, y);
            }
        }
    // The padding after each row is never written.
    for (int y = 0; y < 9; ++y)
        for (int b = 13 * static_cast<int>(sizeof(Pixel)); b < dst->def.rowbytes; ++b) EXPECT_EQ(dst->row(y)[b], 0);

    Visits all(13 * 9);
    PixelRefcon whole{&all, 13};
    ASSERT_EQ(iterate(&host.inData(), 0, 9, &src->def, nullptr, &whole, markPixel<Pixel>, &dst->def), 0);
    for (auto& c : all.count) EXPECT_EQ(c.load(), 1);
}

TEST_F(HostTest, PixelIterationsVisitTheAreaOnceInEachFormat) {
    AEGP_SuiteHandler suites(in().pica_basicP);
    checkPixelIteration<PF_Pixel>(*host, PF_PixelFormat_ARGB32, suites.Iterate8Suite1()->iterate);
    checkPixelIteration<PF_Pixel16>(*host, PF_PixelFormat_ARGB64, suites.Iterate16Suite1()->iterate);
    checkPixelIteration<PF_PixelFloat>(*host, PF_PixelFormat_ARGB128, suites.IterateFloatSuite1()->iterate);

    // A frame of the wrong format for the suite is refused.
    auto wide = skeln::Frame::make(4, 4, PF_PixelFormat_ARGB64);
    Visits visits(16);
    PixelRefcon refcon{&visits, 4};
    EXPECT_EQ(suites.Iterate8Suite1()->iterate(&in(), 0, 4, &wide->def, nullptr, &refcon, markPixel<PF_Pixel>,
                                               &wide->def),
              PF_Err_BAD_CALLBACK_PARAM);
}

// Of two participants that throw, the first one's exception reaches the caller. The
// helper throws first; the caller throws only once the helper has left the job with
// its exception kept: the caller then runs a nested job whose helper can only be the
// pool's one worker, which takes that job only after it has left the outer one.
TEST(ThreadPool, OfTwoThrowingParticipantsTheFirstExceptionReachesTheCaller) {
    skeln::ThreadPool pool(2);
    Spread spread(2);
    Spread nestedSpread(2);
    try {
        pool.parallelFor(2, [&](int thread, int64_t) -> int32_t {
            spread.firstItem(thread);  // each participant holds one of the two items
            if (thread != 0) throw Thrown("first, from the helper");
            pool.parallelFor(2, [&](int nested, int64_t) {
                nestedSpread.firstItem(nested);
                return 0;
            });
            throw Thrown("second, from the caller");
        });
        ADD_FAILURE() << "no exception reached the caller";
    } catch (const Thrown& e) {
        EXPECT_STREQ(e.what(), "first, from the helper");
    }
    EXPECT_FALSE(spread.timedOut) << "the helper took no item";
    EXPECT_FALSE(nestedSpread.timedOut) << "the worker did not come to the nested job";
}

namespace {

// Starts the workers on std::thread, except that start number `failing` (1 = the
// first; 0 = none) throws, as a start does when the process is out of threads or memory.
struct FailingStart {
    int failing;
    std::shared_ptr<std::atomic<int>> starts;
    std::thread operator()(std::function<void()> work) const {
        if (++*starts == failing)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "cannot start a thread");
        return std::thread(std::move(work));
    }
};

}  // namespace

// The workers start at the pool's first use. One that cannot start leaves the pool
// with the threads that did: no hang, no end of the process, every item done once
// on those threads, and one line on standard error.
TEST(ThreadPool, AThreadThatCannotStartLeavesThePoolWithThoseThatDid) {
    constexpr int kParticipants = 8;  // the caller and 7 workers
    constexpr int64_t kItems = 5000;
    const struct {
        const char* what;
        int failing;  // the start that fails, 1-based; 0: none
    } cases[] = {{"the first start fails", 1}, {"a middle one", 4}, {"the last", 7}, {"none", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int expected = c.failing ? c.failing : kParticipants;
        auto starts = std::make_shared<std::atomic<int>>(0);
        std::vector<std::atomic<int>> visits(kItems);
        std::mutex mutex;
        std::set<int> threadIndices;
        auto visit = [&](int thread, int64_t i) -> int32_t {
            ++visits[static_cast<size_t>(i)];
            std::lock_guard<std::mutex> lock(mutex);
            threadIndices.insert(thread);
            return 0;
        };
        testing::internal::CaptureStderr();
        {
            skeln::ThreadPool pool(kParticipants, FailingStart{c.failing, starts});
            EXPECT_EQ(pool.parallelFor(1, visit), 0);
            EXPECT_EQ(starts->load(), 0) << "a thread started for a job of one item";
            EXPECT_EQ(pool.parallelFor(kItems - 1, [&](int thread, int64_t i) { return visit(thread, i + 1); }), 0);
            EXPECT_EQ(starts->load(), c.failing ? c.failing : kParticipants - 1) << "a start after one failed";
            EXPECT_EQ(pool.participants(), expected);
            EXPECT_EQ(pool.parallelFor(kItems, [](int, int64_t i) { return i == 4000 ? 7 : 0; }), 7);
        }  // the workers that started are joined
        const std::string said = testing::internal::GetCapturedStderr();
        for (size_t i = 0; i < visits.size(); ++i) ASSERT_EQ(visits[i].load(), 1) << "item " << i;
        ASSERT_FALSE(threadIndices.empty());
        EXPECT_LT(*threadIndices.rbegin(), expected);
        if (c.failing) {
            EXPECT_NE(said.find("only " + std::to_string(expected) + " of 8 threads could start"), std::string::npos)
                << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        } else {
            EXPECT_EQ(said, "");
        }
    }
}

namespace {

size_t threadsOfThisProcess() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
    return n;
}

}  // namespace

// A command that iterates nothing starts no worker: the host's pools start their
// threads at their first use, so a process short of threads can still load the
// plug-in and read its panel.
TEST(ThreadPool, AHostStartsNoWorkerThreadForACommandThatIteratesNothing) {
    const size_t before = threadsOfThisProcess();
    skeln::Host host(SKELN_PLUGIN_PATH);
    std::string about;
    EXPECT_EQ(host.about(&about), 0);
    EXPECT_FALSE(about.empty());
    EXPECT_EQ(threadsOfThisProcess(), before);
}
