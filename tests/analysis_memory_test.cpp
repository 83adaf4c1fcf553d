// What the analyzer allocates once it is started: nothing while it is fed
// within the room start reserved, and nothing more than start in analyze,
// whatever the delay; what start allocates, whatever the thread count; and a
// run whose worker threads or their buffers cannot be had. A program of its
// own, since it replaces operator new.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/frame_ring.h"
#include "bandlvl/analysis.h"
#include "support/counted_new.h"

namespace {

using namespace bandlvl;
using bandlvl_test::allocations_of;
using bandlvl_test::bytes_of;
using bandlvl_test::with_large_allocations_failing_from;

std::vector<std::int16_t> signal(std::size_t n, unsigned seed)
{
    std::vector<std::int16_t> x(n);
    std::uint32_t state = seed;
    for (std::int16_t& v : x) {
        state = state * 1664525u + 1013904223u;
        v = std::int16_t(int(state >> 20) - 2048);
    }
    return x;
}

TEST(AnalyzerMemory, DelayedPiecesWithinTheReservedRoomAllocateNothing)
{
    const std::vector<std::int16_t> reference = signal(100 * 4096, 1);
    const std::vector<std::int16_t> evaluated = signal(100 * 4096, 2);
    for (const std::int64_t delay : {std::int64_t(0), std::int64_t(37), std::int64_t(100000), std::int64_t(-100000)}) {
        SCOPED_TRACE(delay);
        analysis_settings s;
        s.l_fft = 512;  // a look-ahead too
        s.delay = delay;
        analyzer a;
        ASSERT_TRUE(a.start(s).ok());
        const auto fed = allocations_of([&] {
            for (std::size_t at = 0; at < reference.size(); at += 4096)
                a.feed(std::span(reference).subspan(at, 4096), std::span(evaluated).subspan(at, 4096));
            a.flush();
        });
        EXPECT_EQ(fed.first, 0);
        analysis_result r;
        ASSERT_TRUE(a.finish(r).ok());
        EXPECT_GT(r.frames_measured, 500);
    }
}

TEST(AnalyzerMemory, AnalyzeHoldsNothingWhateverTheDelay)
{
    const std::vector<std::int16_t> reference = signal(1000000, 3);
    const std::vector<std::int16_t> evaluated = signal(1000000, 4);
    // Beyond the room start reserves for a streaming caller, too.
    for (const std::int64_t delay : {std::int64_t(100000), std::int64_t(600000), std::int64_t(-600000)}) {
        SCOPED_TRACE(delay);
        analysis_settings s;
        s.delay = delay;
        const auto started = allocations_of([&] {
            analyzer a;
            ASSERT_TRUE(a.start(s).ok());
        });
        analysis_result r;
        const auto analyzed = allocations_of([&] { ASSERT_TRUE(analyze(s, reference, evaluated, r).ok()); });
        EXPECT_EQ(analyzed.second, started.second);
        EXPECT_GT(r.frames_measured, 1000);
    }
}

// The figure analysis.h gives: start allocates at most 9 MiB, whatever the
// thread count (the frames in flight and the threads' work arrays within 8
// MiB, the rest a fixed part), for the shortest and the longest windows.
TEST(AnalyzerMemory, StartStaysWithinItsFigureForAnyThreadCount)
{
    constexpr long long figure = 9ll << 20;
    analysis_settings short_frames;  // 320 samples at 16000 Hz
    analysis_settings longest{48000, 4096, 4096};
    analysis_settings delayed = short_frames;  // with the most room for held samples
    delayed.delay = -(std::int64_t(1) << 20);
    for (const analysis_settings& base : {short_frames, longest, delayed}) {
        long long one_thread = 0;
        for (const int threads : {1, 2, 4, 12, 64, 256}) {
            SCOPED_TRACE(testing::Message() << base.l_fft << "-sample windows, delay " << base.delay << ", "
                                            << threads << " threads");
            analysis_settings s = base;
            s.threads = threads;
            analyzer a;
            const long long bytes = bytes_of([&] { ASSERT_TRUE(a.start(s).ok()); });
            EXPECT_LE(bytes, figure);
            if (threads == 1) one_thread = bytes;
            EXPECT_LE(bytes - one_thread, static_cast<long long>(ring_budget_bytes));
        }
    }
}

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

void expect_same(const analysis_result& a, const analysis_result& b)
{
    EXPECT_EQ(a.frames_measured, b.frames_measured);
    EXPECT_EQ(bits(a.weighted_snr), bits(b.weighted_snr));
    EXPECT_EQ(bits(a.lsd_bin_mean), bits(b.lsd_bin_mean));
    EXPECT_EQ(bits(a.lsd_band_mean), bits(b.lsd_band_mean));
    ASSERT_EQ(a.bands.size(), b.bands.size());
    for (std::size_t i = 0; i < a.bands.size(); ++i) {
        EXPECT_EQ(bits(a.bands[i].sum_ref), bits(b.bands[i].sum_ref)) << i;
        EXPECT_EQ(bits(a.bands[i].sum_eval), bits(b.bands[i].sum_eval)) << i;
    }
}

// Worker threads that the system will not start from the n-th on: the n
// before them are started, each attempt once.
struct failing_starts {
    static inline int allowed = 0;
    static inline int attempts = 0;
    static inline bool as_bad_alloc = false;
    static std::thread start(std::function<void()> body)
    {
        if (++attempts > allowed) {
            if (as_bad_alloc) throw std::bad_alloc();
            throw std::system_error(EAGAIN, std::generic_category(), "no thread");
        }
        return std::thread(std::move(body));
    }
};

// A worker whose thread or buffers cannot be had leaves the run with fewer
// threads, down to the calling thread alone, and the same bits; only a buffer
// that the calling thread itself needs fails the start.
TEST(AnalyzerThreadsThatCannotStart, FewerThreadsGiveTheSameBits)
{
    const std::vector<std::int16_t> reference = signal(200 * 1024, 5);
    const std::vector<std::int16_t> evaluated = signal(200 * 1024, 6);
    analysis_settings s{48000, 1024, 4096};  // work arrays of 64 KiB or more
    s.use_vad = false;
    analysis_result one;
    ASSERT_TRUE(analyze(s, reference, evaluated, one).ok());
    ASSERT_GT(one.frames_measured, 150);
    s.threads = 6;

    for (const bool as_bad_alloc : {false, true}) {
        for (const int allowed : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << allowed << " workers started, then " << (as_bad_alloc ? "bad_alloc" : "system_error"));
            failing_starts::allowed = allowed;
            failing_starts::attempts = 0;
            failing_starts::as_bad_alloc = as_bad_alloc;
            start_worker = failing_starts::start;
            analysis_result r;
            const analysis_error e = analyze(s, reference, evaluated, r);
            start_worker = [](std::function<void()> body) { return std::thread(std::move(body)); };
            ASSERT_TRUE(e.ok());
            EXPECT_EQ(failing_starts::attempts, allowed + 1);
            expect_same(r, one);
        }
    }

    // Every large allocation in turn fails, and all after it.
    int fewer_threads = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "large allocations failing from the " << n << "th");
        analysis_result r;
        bool ok = false;
        bool refused = false;
        const long asked = with_large_allocations_failing_from(n, [&] {
            try {
                ok = analyze(s, reference, evaluated, r).ok();
            } catch (const std::bad_alloc&) {
                refused = true;
            }
        });
        if (asked < n) break;  // none failed: the sweep is done
        EXPECT_TRUE(ok || refused);
        if (ok) {
            expect_same(r, one);
            ++fewer_threads;
        }
        ASSERT_LT(n, 100);
    }
    // The five workers' arrays, at least.
    EXPECT_GE(fewer_threads, 5);
}

}  // namespace
