// What the analyzer allocates once it is started: nothing while it is fed
// within the room start reserved, and nothing more than start in analyze,
// whatever the delay. A program of its own, since it replaces operator new.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "bandlvl/analysis.h"
#include "support/counted_new.h"

namespace {

using namespace bandlvl;
using bandlvl_test::allocations_of;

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

}  // namespace
