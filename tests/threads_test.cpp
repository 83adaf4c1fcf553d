// Several threads for one run and frames measured side by side: the same bits,
// console text and files as one thread, also for runs that end early; the
// --threads option and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/messages.h"
#include "app/run.h"
#include "bandlvl/analysis.h"
#include "measures/level_snr.h"
#include "support/feed_pieces.h"
#include "support/pcm.h"
#include "support/run_binary.h"

using namespace bandlvl;
using namespace bandlvl_test;

namespace {

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Frames with every kind of chain: silence, full scale, an evaluated frame
// equal to the reference, and tones with noise whose sums round often.
TEST(LevelSnrSideBySide, EveryFrameAsMeasuredAlone)
{
    const std::vector<std::int16_t> a = tone(4096 * 4, 12000, 440, 16000);
    const std::vector<std::int16_t> b = noisy_tone(4096 * 4, 9000, 7);
    std::vector<std::vector<float>> refs, evals;
    const auto add_pair = [&](std::size_t at, float ref_scale, float eval_scale, std::size_t shift) {
        std::vector<float> r(4096), e(4096);
        for (std::size_t i = 0; i < 4096; ++i) {
            r[i] = float(std::int16_t(float(a[at + i]) * ref_scale));
            e[i] = float(std::int16_t(float(b[at + i + shift]) * eval_scale));
        }
        refs.push_back(r);
        evals.push_back(e);
    };
    add_pair(0, 1.0f, 1.0f, 0);
    add_pair(100, 0.0f, 0.0f, 0);    // both silent
    add_pair(200, 2.7f, 0.1f, 3);    // near full scale
    add_pair(300, 0.001f, 0.0f, 0);  // below 0 dB: the level is clamped
    add_pair(400, 1.0f, 0.5f, 11);
    refs.push_back(refs[0]);
    evals.push_back(refs[0]);        // identical frames
    for (const int frame_length : {1, 2, 7, 160, 320, 961, 4096}) {
        const auto l_frame = std::int16_t(frame_length);
        SCOPED_TRACE(l_frame);
        for (int count = 0; count <= max_level_lanes; ++count) {
            for (std::size_t first = 0; first + std::size_t(count) <= refs.size(); ++first) {
                const float* r[max_level_lanes];
                const float* e[max_level_lanes];
                for (int j = 0; j < count; ++j) {
                    r[j] = refs[first + std::size_t(j)].data();
                    e[j] = evals[first + std::size_t(j)].data();
                }
                level_snr out[max_level_lanes];
                frame_level_snrs(r, e, count, l_frame, out);
                for (int j = 0; j < count; ++j) {
                    const level_snr alone = frame_level_snr(r[j], e[j], l_frame);
                    EXPECT_EQ(bits(out[j].frame_level), bits(alone.frame_level)) << count << " " << first << " " << j;
                    EXPECT_EQ(bits(out[j].frame_snr), bits(alone.frame_snr)) << count << " " << first << " " << j;
                }
            }
        }
    }
    // The split measure adds exactly what measure_level_snr adds.
    float level_sum = 0.01f, level_snr_sum = 0.0f, sum2 = 0.01f, snr_sum2 = 0.0f;
    for (std::size_t k = 0; k < refs.size(); ++k) {
        const level_snr m = measure_level_snr(refs[k].data(), evals[k].data(), 320, level_sum, level_snr_sum);
        add_level_snr(frame_level_snr(refs[k].data(), evals[k].data(), 320), sum2, snr_sum2);
        EXPECT_EQ(bits(m.frame_level), bits(frame_level_snr(refs[k].data(), evals[k].data(), 320).frame_level));
    }
    EXPECT_EQ(bits(level_sum), bits(sum2));
    EXPECT_EQ(bits(level_snr_sum), bits(snr_sum2));
}

void expect_same(const fed_run& a, const fed_run& b)
{
    EXPECT_EQ(a.error.status, b.error.status);
    EXPECT_EQ(a.result.frames_read, b.result.frames_read);
    EXPECT_EQ(a.result.frames_measured, b.result.frames_measured);
    EXPECT_EQ(a.result.vad_active_frames, b.result.vad_active_frames);
    EXPECT_EQ(bits(a.result.weighted_snr), bits(b.result.weighted_snr));
    EXPECT_EQ(bits(a.result.lsd_bin_mean), bits(b.result.lsd_bin_mean));
    EXPECT_EQ(bits(a.result.lsd_band_mean), bits(b.result.lsd_band_mean));
    ASSERT_EQ(a.result.bands.size(), b.result.bands.size());
    for (std::size_t i = 0; i < a.result.bands.size(); ++i) {
        EXPECT_EQ(bits(a.result.bands[i].sum_ref), bits(b.result.bands[i].sum_ref)) << i;
        EXPECT_EQ(bits(a.result.bands[i].sum_eval), bits(b.result.bands[i].sum_eval)) << i;
        EXPECT_EQ(bits(a.result.bands[i].ratio_db), bits(b.result.bands[i].ratio_db)) << i;
    }
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.frames[i].frame_index, std::int64_t(i));
        EXPECT_EQ(b.frames[i].frame_index, std::int64_t(i));
        EXPECT_EQ(a.frames[i].vad_flag, b.frames[i].vad_flag);
        EXPECT_EQ(a.frames[i].mask_flag, b.frames[i].mask_flag);
        EXPECT_EQ(a.frames[i].measured, b.frames[i].measured);
        EXPECT_EQ(bits(a.frames[i].frame_level), bits(b.frames[i].frame_level));
        EXPECT_EQ(bits(a.frames[i].frame_snr), bits(b.frames[i].frame_snr));
        EXPECT_EQ(bits(a.frames[i].frame_lsd_bin), bits(b.frames[i].frame_lsd_bin));
        EXPECT_EQ(bits(a.frames[i].frame_lsd_band), bits(b.frames[i].frame_lsd_band));
    }
}

analysis_settings with_threads(analysis_settings s, int threads)
{
    s.threads = threads;
    return s;
}

// Every thread count and piece size gives the bits of one thread fed whole,
// with VAD flags and mask values, look-ahead or not, and when the run ends
// early for a missing flag or mask frame.
TEST(AnalyzerThreads, SameBitsForAnyThreadsAndPieces)
{
    struct settings_case {
        const char* name;
        analysis_settings settings;
        std::size_t n_vad, n_mask;  // fed, of the frames' worth (ends the run early when short)
    };
    analysis_settings look_ahead{16000, 160, 256, 0, 0, 24, true, true};
    analysis_settings plain{48000, 0, 0, 0};
    analysis_settings inside{8000, 320, 256, 2, 1, 5, false, true};
    const std::size_t n = 120000;
    const settings_case cases[] = {
        {"look-ahead, VAD and mask", look_ahead, 1000, 1000 * 160},
        {"48000 Hz", plain, 0, 0},
        {"window inside the frame", inside, 0, 1000 * 320},
        {"VAD short", look_ahead, 173, 1000 * 160},
        {"mask short", look_ahead, 1000, 201 * 160 + 17},
    };
    const std::vector<std::int16_t> ref = tone(n, 9000, 440, 16000);
    const std::vector<std::int16_t> eval = noisy_tone(n + 37, 5000, 3);
    std::vector<std::int16_t> vad(1000), mask(1000 * 960);
    for (std::size_t k = 0; k < vad.size(); ++k) vad[k] = std::int16_t(k % 4 == 0 ? 0 : k % 5 == 0 ? -3 : 1);
    for (const settings_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t l_frame = c.settings.l_frame != 0 ? std::size_t(c.settings.l_frame) : std::size_t(c.settings.Fs / 50);
        std::fill(mask.begin(), mask.end(), std::int16_t(1));
        for (std::size_t k = 0; k < 1000; ++k) mask[k * l_frame] = std::int16_t(k % 3 == 1 ? 0 : k % 7 == 2 ? 2 : 1);
        const std::span<const std::int16_t> v = std::span(vad).first(c.n_vad);
        const std::span<const std::int16_t> m = std::span(mask).first(c.n_mask);
        const fed_run one = feed_in_pieces(c.settings, ref, eval, v, m, n + 37);
        ASSERT_GT(one.frames.size(), 100u);
        for (int threads = 1; threads <= 8; ++threads) {
            for (const std::size_t piece : {std::size_t(1), std::size_t(161), std::size_t(4096), n + 37}) {
                if (piece == 1 && threads % 3 != 1) continue;  // slow; one, four and seven threads
                SCOPED_TRACE(testing::Message() << threads << " threads, pieces of " << piece);
                expect_same(feed_in_pieces(with_threads(c.settings, threads), ref, eval, v, m, piece), one);
            }
        }
    }
}

// Started again, moved, flushed part way, destroyed with frames in flight: the
// workers follow the analyzer, and a fresh run on it gives the same bits.
TEST(AnalyzerThreads, RestartsMovesAndEarlyEnds)
{
    const analysis_settings s{16000, 320, 512, 0, 0, 24, false, false, 4};
    const std::vector<std::int16_t> ref = tone(64000, 9000, 440, 16000);
    const std::vector<std::int16_t> eval = noisy_tone(64000, 5000, 5);
    const fed_run one = feed_in_pieces(with_threads(s, 1), ref, eval, {}, {}, 64000);

    std::vector<frame_values> frames;
    analyzer a;
    a.set_frame_sink([&frames](const frame_values& f) { frames.push_back(f); });
    ASSERT_TRUE(a.start(s).ok());
    a.feed(std::span(ref).first(20000), std::span(eval).first(20000));
    a.flush();
    // 20000 samples: 62 whole frames with the window's reach beyond them.
    EXPECT_EQ(frames.size(), 62u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(bits(frames[i].frame_snr), bits(one.frames[i].frame_snr)) << i;
    }
    // Started again in the middle of the run: its frames in flight are dropped.
    a.feed(std::span(ref).subspan(20000, 9000), std::span(eval).subspan(20000, 9000));
    ASSERT_TRUE(a.start(with_threads(s, 3)).ok());
    frames.clear();
    analyzer moved = std::move(a);
    moved.feed(ref, eval);
    fed_run again;
    again.error = moved.finish(again.result);
    again.frames = frames;
    expect_same(again, one);

    // Destroyed with frames in flight and workers waiting.
    for (int threads : {2, 8}) {
        analyzer left;
        ASSERT_TRUE(left.start(with_threads(s, threads)).ok());
        left.feed(std::span(ref).first(30000), std::span(eval).first(30000));
    }
    // Thread counts outside 0 .. 256 are refused; 0 takes one per processor.
    analyzer b;
    const analysis_error refused = b.start(with_threads(s, -1));
    EXPECT_EQ(refused.status, analysis_status::bad_setting);
    EXPECT_EQ(refused.setting, "threads");
    EXPECT_EQ(refused.message, "threads is -1, outside its range 0 .. 256; 0 means one per processor");
    EXPECT_EQ(check_settings(with_threads(s, 257)).setting, "threads");
    EXPECT_TRUE(check_settings(with_threads(s, 256)).ok());
    frames.clear();
    b.set_frame_sink([&frames](const frame_values& f) { frames.push_back(f); });
    ASSERT_TRUE(b.start(with_threads(s, 0)).ok());
    b.feed(ref, eval);
    fed_run every_core;
    every_core.error = b.finish(every_core.result);
    every_core.frames = frames;
    expect_same(every_core, one);
}

// What a run of the binary leaves: status, console text, results file, JSON
// line and frames CSV.
struct binary_run {
    run_result result;
    std::string results, json, frames;
};

binary_run run_in(const temp_dir& dir, std::vector<std::string> args)
{
    for (const char* name : {"t.txt", "j.json", "f.csv"}) std::remove(dir.file(name).c_str());
    args.insert(args.end(), {"-t", "t.txt", "--json", "j.json", "--frames", "f.csv"});
    binary_run r;
    r.result = run_bandlvl(dir.path().string(), args);
    r.results = read_bytes(dir.file("t.txt"));
    r.json = read_bytes(dir.file("j.json"));
    r.frames = read_bytes(dir.file("f.csv"));
    return r;
}

// Runs that end normally and runs that a short file, a read error or a short
// VAD or mask file end early: every thread count prints and writes what one
// thread does, the frames CSV of a failed run included (it holds the blocks
// written before the failure, so the runs are long enough for several).
TEST(BinaryThreads, SameOutputsAndFailuresForAnyThreadCount)
{
    temp_dir dir;
    const std::size_t frames = 3000;  // 8000 Hz, 160-sample frames
    write_pcm(dir.file("r.pcm"), tone(frames * 160, 9000, 440, 8000));
    write_pcm(dir.file("e.pcm"), tone(frames * 160 + 77, 4000, 620, 8000));
    write_pcm(dir.file("e_short.pcm"), tone(1234 * 160 + 99, 4000, 620, 8000));
    write_pcm(dir.file("r_tiny.pcm"), tone(40, 9000, 440, 8000));
    std::vector<std::int16_t> vad(frames);
    for (std::size_t k = 0; k < frames; ++k) vad[k] = std::int16_t(k % 4 == 0 ? 0 : 1);
    write_pcm(dir.file("v.pcm"), vad);
    std::vector<std::int16_t> mask(frames * 160, 1);
    for (std::size_t k = 0; k < frames; k += 3) mask[k * 160] = 0;
    write_pcm(dir.file("m.pcm"), mask);
    const std::vector<std::string> pair = {"-i", "r.pcm", "-o", "e.pcm", "-r", "8000"};
    const auto with = [&pair](std::vector<std::string> extra) {
        std::vector<std::string> args = pair;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // The VAD and mask files run short a batch after the frame whose line
    // sends the frames file's second block of 64 KiB out: that block is in the
    // file only if the frames before the failure reached the frames file,
    // however many were in flight when it came.
    const binary_run complete = run_in(dir, with({"-k", "0", "-v", "v.pcm", "-s", "m.pcm", "-l", "256"}));
    std::size_t block_frame = 0;
    std::size_t at = complete.frames.find('\n') + 1;  // after the header, which starts the first block
    for (std::size_t frame = 0, pending = at, blocks = 0; at < complete.frames.size(); ++frame) {
        const std::size_t end = complete.frames.find('\n', at) + 1;
        pending += end - at;
        at = end;
        if (pending >= 65536) {
            pending = 0;
            if (++blocks == 2) {
                block_frame = frame;
                break;
            }
        }
    }
    ASSERT_GT(block_frame, 1000u);
    vad.resize(block_frame + 11);
    write_pcm(dir.file("v_short.pcm"), vad);
    mask.resize((block_frame + 10) * 160 + 5);
    write_pcm(dir.file("m_short.pcm"), mask);
    struct fault_case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const fault_case cases[] = {
        {"VAD and mask, per-band report", with({"-k", "0", "-v", "v.pcm", "-s", "m.pcm"}), 0},
        {"look-ahead, compact report", with({"-l", "512", "-m", "-k", "2"}), 0},
        {"evaluated file ends within a frame", {"-i", "r.pcm", "-o", "e_short.pcm", "-r", "8000", "-l", "300"}, 0},
        {"reference ends within the look-ahead", {"-i", "r_tiny.pcm", "-o", "e.pcm", "-r", "8000", "-l", "256"}, 1},
        {"read error in the reference", {"-i", "/proc/self/mem", "-o", "e.pcm", "-r", "8000"}, 1},
        {"read error in the evaluated file", {"-i", "r.pcm", "-o", "/proc/self/mem", "-r", "8000", "-l", "256"}, 1},
        {"read error in the VAD file", with({"-v", "/proc/self/mem"}), 1},
        {"read error in the mask file", with({"-v", "v.pcm", "-s", "/proc/self/mem"}), 1},
        {"VAD file short", with({"-k", "0", "-v", "v_short.pcm", "-s", "m.pcm", "-l", "256"}), 1},
        {"mask file short", with({"-k", "0", "-v", "v.pcm", "-s", "m_short.pcm", "-l", "256"}), 1},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        const binary_run one = run_in(dir, c.args);
        EXPECT_EQ(one.result.status, c.status) << one.result.stdout_text.substr(0, 2000);
        if (c.status == 0) {
            EXPECT_NE(one.json, "");
        }
        for (const char* threads : {"1", "2", "3", "8"}) {
            SCOPED_TRACE(threads);
            std::vector<std::string> args = c.args;
            args.insert(args.begin() + 2, {"--threads", threads});
            const binary_run many = run_in(dir, args);
            EXPECT_EQ(many.result.status, one.result.status);
            EXPECT_EQ(many.result.stdout_text, one.result.stdout_text);
            EXPECT_EQ(many.results, one.results);
            EXPECT_EQ(many.json, one.json);
            EXPECT_EQ(many.frames, one.frames);
        }
    }
}

// --threads takes 0 .. 256; anything else prints the usage text, ends with
// status 2 and says why on standard error. It is not repeated in the report.
TEST(ThreadsOption, ValuesAndRefusals)
{
    temp_dir dir;
    write_pcm(dir.file("r.pcm"), tone(3200, 9000, 440, 8000));
    write_pcm(dir.file("e.pcm"), tone(3200, 4000, 440, 8000));
    const auto run_with = [&dir](std::vector<std::string> extra, string_console& out) {
        std::vector<std::string> args{"bandlvl", "-i", dir.file("r.pcm"), "-o", dir.file("e.pcm"), "-t",
                                      dir.file("t.txt"), "-r", "8000"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, out);
    };
    string_console plain;
    ASSERT_EQ(run_with({}, plain), 0);
    const std::string report = read_bytes(dir.file("t.txt"));
    for (const char* value : {"0", "1", "7", "256", "007"}) {
        SCOPED_TRACE(value);
        std::remove(dir.file("t.txt").c_str());
        string_console out;
        EXPECT_EQ(run_with({"--threads", value}, out), 0);
        EXPECT_EQ(out.text(), plain.text());
        EXPECT_EQ(out.errors(), "");
        EXPECT_EQ(read_bytes(dir.file("t.txt")), report);
    }
    struct refusal {
        std::vector<std::string> extra;
        std::string why;
    };
    const std::string range = "bandlvl: --threads takes a whole number from 0 (one per processor) to 256, not ";
    const refusal refusals[] = {
        {{"--threads", "257"}, range + "'257'\n"},
        {{"--threads", "-1"}, range + "'-1'\n"},
        {{"--threads", "two"}, range + "'two'\n"},
        {{"--threads", "4x"}, range + "'4x'\n"},
        {{"--threads", ""}, range + "''\n"},
        {{"--threads", "99999999999"}, range + "'99999999999'\n"},
        {{"--threads"}, "bandlvl: --threads needs a number of threads\n"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.why);
        std::remove(dir.file("t.txt").c_str());
        string_console out;
        EXPECT_EQ(run_with(r.extra, out), 2);
        EXPECT_EQ(out.text(), std::string(banner_text) + usage_text);
        EXPECT_EQ(out.errors(), r.why);
        EXPECT_EQ(read_bytes(dir.file("t.txt")), "");
    }
}

}  // namespace
