// The analysis API: the command line's numbers bit for bit, the same bits for
// any piece sizes, and its refusals and errors with the command line's texts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "bandlvl/analysis.h"
#include "bandlvl/files.h"
#include "support/feed_pieces.h"
#include "support/pcm.h"
#include "support/run_binary.h"

using namespace bandlvl;
using namespace bandlvl_test;
using nlohmann::json;

namespace {

// A reference, and an evaluated signal that is the reference attenuated with
// an added tone and a different length.
struct signal_pair {
    std::vector<std::int16_t> reference;
    std::vector<std::int16_t> evaluated;
};

// The evaluated signal is n + length_difference samples long, which must lie between 0 and n +
// 4096, the length of the added tone. Past the reference's end the attenuated share is zero, so
// with n = 11000 and a difference of 77 the last 77 samples hold the added tone alone.
signal_pair make_pair(std::size_t n, float Fs, std::ptrdiff_t length_difference)
{
    signal_pair p;
    p.reference = tone(n, 8000, 440, Fs);
    const std::vector<std::int16_t> other = tone(n + 4096, 1500, 3100, Fs);
    const std::size_t n_eval = std::size_t(std::ptrdiff_t(n) + length_difference);
    p.evaluated.resize(n_eval);
    for (std::size_t i = 0; i < n_eval; ++i)
        p.evaluated[i] = std::int16_t(std::lround(0.6 * (i < n ? p.reference[i] : 0) + other[i]));
    return p;
}

// Flags with zeros, negatives and other non-zero values; mask frames that
// start with 1, 0, 2 and -1.
std::vector<std::int16_t> vad_flags(std::size_t frames)
{
    std::vector<std::int16_t> v(frames);
    // The test for 4 comes first, so the first ten flags are 0, 1, 1, 1, 0, -3, 1, 1, 0, 1, and
    // frame 20, a multiple of both 4 and 5, gets 0.
    for (std::size_t k = 0; k < frames; ++k) v[k] = std::int16_t(k % 4 == 0 ? 0 : k % 5 == 0 ? -3 : 1);
    return v;
}

// Only the first value of a frame varies and the rest stay 1, so a reader that took the frame's
// flag from another place would see different flags. The first ten frames start with 1, 0, 2, 1,
// 0, -1, 1, 0, 1, 2.
std::vector<std::int16_t> mask_values(std::size_t frames, std::size_t l_frame)
{
    std::vector<std::int16_t> m(frames * l_frame, 1);
    for (std::size_t k = 0; k < frames; ++k) m[k * l_frame] = std::int16_t(k % 3 == 1 ? 0 : k % 7 == 2 ? 2 : k % 11 == 5 ? -1 : 1);
    return m;
}

// Compared as patterns, a NaN equals the same NaN and -0.0 differs from 0.0; neither holds for ==.
std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Every value of two results, compared by bit pattern.
void expect_same_bits(const analysis_result& a, const analysis_result& b)
{
    // The settings stored in the results are not compared, since some callers compare runs that
    // differ on purpose in delay and thread count.
    EXPECT_EQ(a.setup.l_frame, b.setup.l_frame);
    EXPECT_EQ(a.setup.l_fft, b.setup.l_fft);
    EXPECT_EQ(a.setup.n_fft, b.setup.n_fft);
    EXPECT_EQ(a.frames_read, b.frames_read);
    EXPECT_EQ(a.frames_measured, b.frames_measured);
    EXPECT_EQ(a.vad_active_frames, b.vad_active_frames);
    EXPECT_EQ(bits(a.weighted_snr), bits(b.weighted_snr));
    EXPECT_EQ(bits(a.lsd_bin_mean), bits(b.lsd_bin_mean));
    EXPECT_EQ(bits(a.lsd_band_mean), bits(b.lsd_band_mean));
    // A failed ASSERT ends only this helper, not the test that called it; here it keeps the loop
    // from reading past the end of the shorter list.
    ASSERT_EQ(a.bands.size(), b.bands.size());
    for (std::size_t i = 0; i < a.bands.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.bands[i].band, b.bands[i].band);
        EXPECT_EQ(bits(a.bands[i].lower_hz), bits(b.bands[i].lower_hz));
        EXPECT_EQ(bits(a.bands[i].upper_hz), bits(b.bands[i].upper_hz));
        EXPECT_EQ(bits(a.bands[i].ratio_db), bits(b.bands[i].ratio_db));
        EXPECT_EQ(bits(a.bands[i].ratio_percent), bits(b.bands[i].ratio_percent));
        EXPECT_EQ(bits(a.bands[i].sum_ref), bits(b.bands[i].sum_ref));
        EXPECT_EQ(bits(a.bands[i].sum_eval), bits(b.bands[i].sum_eval));
    }
}

// A value of the JSON line: singles and doubles read back to their bits, and
// null for one that is not finite.
void expect_json_single(const json& value, float x)
{
    // JSON has no number for infinities and NaN, so which of them x is cannot be checked against
    // the line.
    if (!std::isfinite(x)) {
        EXPECT_TRUE(value.is_null());
        return;
    }
    // The value is read as a double, and narrowing it gives back the single that the line's digits
    // stand for.
    EXPECT_EQ(bits(float(value.get<double>())), bits(x));
}

void expect_json_double(const json& value, double x)
{
    if (!std::isfinite(x)) {
        EXPECT_TRUE(value.is_null());
        return;
    }
    // No narrowing here: the digits must bring back all 64 bits.
    EXPECT_EQ(bits(value.get<double>()), bits(x));
}

// Every value of a result against the command line's JSON line, by bit pattern.
void expect_json_line_bits(const json& line, const analysis_result& r)
{
    // The line must be an object that holds these keys, because operator[] on a const json cannot
    // add a missing one. The tests therefore check that command_line_json did not return null
    // before they come here.
    EXPECT_EQ(line["l_frame"], r.setup.l_frame);
    EXPECT_EQ(line["l_fft"], r.setup.l_fft);
    EXPECT_EQ(line["n_fft"], r.setup.n_fft);
    EXPECT_EQ(line["frames_read"], r.frames_read);
    EXPECT_EQ(line["frames_measured"], r.frames_measured);
    EXPECT_EQ(line["vad_active_frames"], r.vad_active_frames);
    expect_json_single(line["weighted_snr"], r.weighted_snr);
    expect_json_single(line["lsd_bin_mean"], r.lsd_bin_mean);
    expect_json_single(line["lsd_band_mean"], r.lsd_band_mean);
    const json& bands = line["bands"];
    ASSERT_EQ(bands.size(), r.bands.size());
    for (std::size_t i = 0; i < r.bands.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bands[i]["band"], r.bands[i].band);
        expect_json_double(bands[i]["lower_hz"], r.bands[i].lower_hz);
        expect_json_double(bands[i]["upper_hz"], r.bands[i].upper_hz);
        expect_json_double(bands[i]["ratio_db"], r.bands[i].ratio_db);
        expect_json_double(bands[i]["ratio_percent"], r.bands[i].ratio_percent);
        expect_json_double(bands[i]["sum_ref"], r.bands[i].sum_ref);
        expect_json_double(bands[i]["sum_eval"], r.bands[i].sum_eval);
    }
}

// The JSON line of the command line's run with settings s on the pair (and the
// VAD flags and mask when s uses them); null when the run fails.
json command_line_json(const analysis_settings& s, const signal_pair& p, const std::vector<std::int16_t>& vad,
                       const std::vector<std::int16_t>& mask)
{
    // The input files go into a directory of this run's own. The arguments name them relative to
    // it, and the same directory is passed to run_bandlvl.
    temp_dir dir;
    write_pcm(dir.file("r.pcm"), p.reference);
    write_pcm(dir.file("e.pcm"), p.evaluated);
    // The band set and both band limits are passed even at their defaults, and the rate loses any
    // fraction. s.threads and s.extended_rates are not passed on, so a case that depends on them
    // needs its option added here.
    std::vector<std::string> args{"-i", "r.pcm", "-o", "e.pcm", "-t", "t.txt", "-r", std::to_string(int(s.Fs)),
                                  "-k", std::to_string(s.band_set), "-b", std::to_string(s.start_band),
                                  "-c", std::to_string(s.stop_band), "--json", "j.json", "--quiet"};
    // Left out at zero, so that the tool fills in its own default and the test compares it with
    // the one the API picks.
    if (s.l_frame != 0) args.insert(args.end(), {"-f", std::to_string(s.l_frame)});
    if (s.l_fft != 0) args.insert(args.end(), {"-l", std::to_string(s.l_fft)});
    if (s.delay != 0) args.insert(args.end(), {"--delay", std::to_string(s.delay)});
    if (s.use_vad) {
        write_pcm(dir.file("v.pcm"), vad);
        args.insert(args.end(), {"-v", "v.pcm"});
    }
    if (s.use_mask) {
        write_pcm(dir.file("m.pcm"), mask);
        args.insert(args.end(), {"-s", "m.pcm"});
    }
    const run_result run = run_bandlvl(dir.path().string(), args);
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded with
    // EXPECT and a null value tells the caller to stop. The tool's output is added to the failure
    // message.
    EXPECT_EQ(run.status, 0) << run.stdout_text;
    if (run.status != 0) return nullptr;
    return json::parse(read_bytes(dir.file("j.json")));
}

struct api_case {
    // Becomes the last part of the test's name, so it holds letters and digits only and must occur
    // once in the table.
    const char* name;
    analysis_settings settings;
    std::size_t samples;  // of the reference
    // How many samples the evaluated signal has beyond the reference; negative when it has fewer.
    std::ptrdiff_t length_difference;
};

analysis_settings settings(float Fs, std::int16_t l_frame = 0, std::int16_t l_fft = 0, std::int32_t band_set = 1,
                           std::int16_t start_band = 0, std::int16_t stop_band = 24, bool vad = false,
                           bool mask = false)
{
    // Filled by position, so the order here must follow the order of the fields in
    // analysis_settings. The fields after the mask flag, such as delay, threads and
    // extended_rates, keep their defaults.
    return {Fs, l_frame, l_fft, band_set, start_band, stop_band, vad, mask};
}

// s is a copy, so the call can wrap a settings(...) value right inside a table.
analysis_settings extended(analysis_settings s)
{
    s.extended_rates = true;
    return s;
}

// A frame length of 0 stands for Fs/50 and a window of 0 for the frame length, so at 16000 Hz both
// become 320 samples. The last number of a row makes the evaluated signal longer or shorter:
// R32000Set2 has 20000 reference and 19500 evaluated samples.
const api_case api_cases[] = {
    {"R8000Set0", settings(8000, 0, 0, 0), 8000, 0},
    {"R16000Set1", settings(16000), 11000, 77},
    {"R32000Set2", settings(32000, 0, 0, 2), 20000, -500},
    {"R48000Set3", settings(48000, 0, 0, 3), 30000, 1},
    {"R48000Set0", settings(48000, 0, 0, 0), 30000, 0},
    {"LookAhead", settings(16000, 160, 256, 0), 9000, 13},
    {"OddLookAhead", settings(8000, 160, 255, 0), 6000, -7},
    {"WindowInsideFrame", settings(16000, 320, 256, 0), 9000, 0},
    {"RaisedWindow", settings(8000, 160, 128, 0), 6000, 0},
    {"RaisedFromTiny", settings(16000, 80, 7, 1), 5000, 3},
    {"LongestWindow", settings(48000, 960, 4096, 0), 24000, 0},
    {"StartAndStopBands", settings(16000, 0, 512, 0, 3, 17), 9000, 0},
    {"StopBelowStart", settings(16000, 0, 0, 0, 9, 4), 9000, 0},
    {"Vad", settings(16000, 0, 0, 0, 0, 24, true), 12000, 0},
    {"Mask", settings(16000, 0, 0, 2, 0, 24, false, true), 12000, 0},
    {"VadMaskLookAhead", settings(32000, 400, 1024, 0, 2, 20, true, true), 20000, -3},
    {"NoWholeFrame", settings(16000, 0, 1024), 700, 0},
};

// GoogleTest finds this overload through the namespace of api_case and prints the name in its
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const api_case& c, std::ostream* out) { *out << c.name; }

// The fixture has no state of its own; it only carries one api_case into each run of the test.
class AnalyzerAgainstCommandLine : public testing::TestWithParam<api_case> {};

TEST_P(AnalyzerAgainstCommandLine, SameBitsAsTheJsonLine)
{
    const api_case& c = GetParam();
    const analysis_settings& s = c.settings;
    const signal_pair p = make_pair(c.samples, s.Fs, c.length_difference);
    // The same default as the analyzer's, needed here because the mask is laid out in whole
    // frames: 48000 Hz gives 960 samples.
    const std::int16_t l_frame = s.l_frame != 0 ? s.l_frame : std::int16_t(s.Fs / 50);
    // Two frames more than the reference can fill, so that flags and mask do not run out first.
    // For 12000 samples in frames of 320 that is 37 + 2 = 39.
    const std::size_t frames = c.samples / std::size_t(l_frame) + 2;
    const std::vector<std::int16_t> vad = vad_flags(frames);
    const std::vector<std::int16_t> mask = mask_values(frames, std::size_t(l_frame));

    const json line = command_line_json(s, p, vad, mask);
    ASSERT_FALSE(line.is_null());

    analysis_result r;
    // Flags and mask are passed under the same conditions as command_line_json writes their files,
    // so both runs get the same input.
    ASSERT_TRUE(analyze(s, p.reference, p.evaluated, r, s.use_vad ? std::span(vad) : std::span<const std::int16_t>(),
                        s.use_mask ? std::span(mask) : std::span<const std::int16_t>())
                    .ok());
    expect_json_line_bits(line, r);
}

// The generator replaces the row's index in the test name, which gives names such as
// Cases/AnalyzerAgainstCommandLine.SameBitsAsTheJsonLine/Vad that can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, AnalyzerAgainstCommandLine, testing::ValuesIn(api_cases),
                         [](const testing::TestParamInfo<api_case>& param) { return std::string(param.param.name); });

// Unpacks the pair for the shared helper and leaves its last argument, the evaluated samples to
// feed ahead of the rest, at its default.
fed_run feed_in_pieces(const analysis_settings& s, const signal_pair& p, const std::vector<std::int16_t>& vad,
                       const std::vector<std::int16_t>& mask, std::size_t piece)
{
    return bandlvl_test::feed_in_pieces(s, p.reference, p.evaluated, vad, mask, piece);
}

void expect_same_frames(const std::vector<frame_values>& a, const std::vector<frame_values>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        // Checked against the position as well as against the other run, so that two runs with the
        // same frame missing or out of order still fail.
        EXPECT_EQ(a[i].frame_index, std::int64_t(i));
        EXPECT_EQ(a[i].frame_index, b[i].frame_index);
        EXPECT_EQ(a[i].vad_flag, b[i].vad_flag);
        EXPECT_EQ(a[i].mask_flag, b[i].mask_flag);
        EXPECT_EQ(a[i].measured, b[i].measured);
        EXPECT_EQ(bits(a[i].frame_level), bits(b[i].frame_level));
        EXPECT_EQ(bits(a[i].frame_snr), bits(b[i].frame_snr));
        EXPECT_EQ(bits(a[i].frame_lsd_bin), bits(b[i].frame_lsd_bin));
        EXPECT_EQ(bits(a[i].frame_lsd_band), bits(b[i].frame_lsd_band));
    }
}

TEST(Analyzer, AnyPieceSizesGiveTheSameBits)
{
    const analysis_settings cases[] = {
        settings(16000, 160, 256, 0, 0, 24, true, true),  // look-ahead, VAD and mask
        settings(8000, 160, 128, 0),                      // raised window
        settings(16000, 320, 256, 2, 1, 5, false, true),  // window inside the frame
    };
    for (const analysis_settings& s : cases) {
        SCOPED_TRACE(testing::Message() << s.Fs << " " << s.l_frame << " " << s.l_fft);
        const signal_pair p = make_pair(9000, s.Fs, 41);
        // 9041 evaluated samples hold 56 frames of 160, so 60 flags and mask frames are enough for
        // each case. The cases state their frame length, so s.l_frame can be used without working
        // out a default.
        const std::vector<std::int16_t> vad = vad_flags(60);
        const std::vector<std::int16_t> mask = mask_values(60, std::size_t(s.l_frame));
        // The evaluated signal is 41 samples longer than the reference, so its size as the piece
        // size feeds both signals in one go.
        const fed_run whole = feed_in_pieces(s, p, vad, mask, p.evaluated.size());
        ASSERT_TRUE(whole.error.ok());
        // Keeps the comparisons below from passing on results that measured next to nothing.
        ASSERT_GT(whole.result.frames_measured, 10);
        // Sizes 1 and 7 cut frames at changing places, 160 is a whole frame in the first two cases
        // and half of one in the third, and 4096 spans many frames.
        for (const std::size_t piece : {1, 7, 160, 4096}) {
            SCOPED_TRACE(piece);
            const fed_run pieces = feed_in_pieces(s, p, vad, mask, piece);
            ASSERT_TRUE(pieces.error.ok());
            expect_same_bits(pieces.result, whole.result);
            expect_same_frames(pieces.frames, whole.frames);
        }
        // One signal far ahead of the other: held until the other comes.
        analyzer a;
        ASSERT_TRUE(a.start(s).ok());
        std::vector<frame_values> frames;
        // Set after start and before the first samples, so that the list begins with frame 0.
        a.set_frame_sink([&frames](const frame_values& f) { frames.push_back(f); });
        a.feed_vad(vad);
        a.feed_mask(mask);
        a.feed_reference(p.reference);
        // 9041 samples make 1291 pieces of 7 and a last one of 4; the minimum keeps subspan within
        // the signal.
        for (std::size_t at = 0; at < p.evaluated.size(); at += 7)
            a.feed_evaluated(std::span(p.evaluated).subspan(at, std::min<std::size_t>(7, p.evaluated.size() - at)));
        analysis_result ahead;
        ASSERT_TRUE(a.finish(ahead).ok());
        expect_same_bits(ahead, whole.result);
        expect_same_frames(frames, whole.frames);

        // The same signals once more through analyze, which must agree with the runs fed by hand.
        analysis_result at_once;
        ASSERT_TRUE(analyze(s, p.reference, p.evaluated, at_once, s.use_vad ? std::span(vad) : std::span<const std::int16_t>(),
                            s.use_mask ? std::span(mask) : std::span<const std::int16_t>())
                        .ok());
        expect_same_bits(at_once, whole.result);
    }
}

// One analyzer does three runs. The middle one has another rate, frame length and band set and
// swaps the two signals, so that anything it left behind would change the third run, which repeats
// the first.
TEST(Analyzer, StartedAgainGivesAFreshRun)
{
    const analysis_settings s = settings(16000, 160, 512, 0);
    const signal_pair p = make_pair(8000, s.Fs, 0);
    analysis_result first, again, other;
    analyzer a;
    ASSERT_TRUE(a.start(s).ok());
    a.feed(p.reference, p.evaluated);
    ASSERT_TRUE(a.finish(first).ok());
    ASSERT_TRUE(a.start(settings(8000, 0, 0, 3)).ok());
    a.feed(p.evaluated, p.reference);
    ASSERT_TRUE(a.finish(other).ok());
    ASSERT_TRUE(a.start(s).ok());
    // 5000 samples are 31.25 frames of 160, so the cut falls inside a frame and the repeated run
    // also has to join a frame from two calls.
    a.feed(std::span(p.reference).first(5000), std::span(p.evaluated).first(5000));
    a.feed(std::span(p.reference).subspan(5000), std::span(p.evaluated).subspan(5000));
    ASSERT_TRUE(a.finish(again).ok());
    expect_same_bits(again, first);
    EXPECT_EQ(a.setup().look_ahead, 176);  // (512 - 160) / 2 ahead of each frame
}

TEST(Analyzer, RefusedSettingsNameTheSettingAndItsRange)
{
    struct refusal {
        analysis_settings settings;
        const char* setting;
        const char* message;
    };
    // The texts are compared whole, so a change of wording has to be made here too. 44100 Hz gets
    // a hint about extended_rates, while 0 and 44100.5 Hz get only the list of rates. With
    // extended_rates set, that list is longer and the longest window falls to 2048 samples at
    // 44100 and 11025 Hz.
    const refusal refusals[] = {
        {settings(44100), "Fs",
         "Fs is 44100 Hz, not one of the supported rates 8000, 16000, 32000, 48000 Hz; 44100 Hz is an extended rate, "
         "measured with extended_rates"},
        {settings(0), "Fs", "Fs is 0 Hz, not one of the supported rates 8000, 16000, 32000, 48000 Hz"},
        {settings(44100.5f), "Fs", "Fs is 44100.5 Hz, not one of the supported rates 8000, 16000, 32000, 48000 Hz"},
        {extended(settings(96000)), "Fs",
         "Fs is 96000 Hz, not one of the supported rates 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, "
         "48000 Hz"},
        // The window as used: l_fft, else l_frame.
        {extended(settings(44100, 0, 2049)), "l_fft",
         "l_fft is 2049, outside its range 1 .. 2048 at 44100 Hz: the bin frequencies of a 4096-point transform are "
         "not exact in single precision"},
        {extended(settings(11025, 4096)), "l_fft",
         "l_fft is 4096, outside its range 1 .. 2048 at 11025 Hz: the bin frequencies of a 4096-point transform are "
         "not exact in single precision"},
        {settings(16000, -3), "l_frame", "l_frame is -3, outside its range 0 .. 4096; 0 means Fs/50 (20 ms)"},
        {settings(16000, 4097), "l_frame", "l_frame is 4097, outside its range 0 .. 4096; 0 means Fs/50 (20 ms)"},
        {settings(16000, 0, -1), "l_fft", "l_fft is -1, outside its range 0 .. 4096; 0 means l_frame"},
        {settings(16000, 0, 0, 4), "band_set", "band_set is 4, outside its range 0 .. 3"},
        {settings(16000, 0, 0, -1), "band_set", "band_set is -1, outside its range 0 .. 3"},
        {settings(16000, 0, 0, 1, 25), "start_band", "start_band is 25, outside its range 0 .. 24"},
        {settings(16000, 0, 0, 1, 0, -1), "stop_band", "stop_band is -1, outside its range 0 .. 24"},
    };
    // Each refusal is expected twice with the same text: from check_settings, and from start on a
    // new analyzer. error_message must pass the text of a bad setting on unchanged.
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.message);
        const analysis_error checked = check_settings(r.settings);
        EXPECT_EQ(checked.status, analysis_status::bad_setting);
        EXPECT_EQ(checked.setting, r.setting);
        EXPECT_EQ(checked.message, r.message);
        EXPECT_EQ(error_message(checked), r.message);
        analyzer a;
        const analysis_error started = a.start(r.settings);
        EXPECT_EQ(started.status, analysis_status::bad_setting);
        EXPECT_EQ(started.message, r.message);
    }
    // The ends of the ranges are accepted: 4096 and 1 for frame and window, and a start band of 24
    // with a stop band of 0, since the stop band may lie below the start band. At 22050 Hz a frame
    // of 4096 passes because the limit applies to the window, here 2048. The extended rates also
    // include the ordinary 8000 Hz.
    for (const analysis_settings& good :
         {settings(8000), settings(48000, 4096, 4096, 3, 24, 0), settings(32000, 1, 1, 0), extended(settings(8000)),
          extended(settings(22050, 4096, 2048)), extended(settings(24000, 4096, 4096)), extended(settings(11025, 1, 1))})
        EXPECT_TRUE(check_settings(good).ok());
}

TEST(Analyzer, MissingDataEndsWithTheCommandLinesMessage)
{
    // 160-sample frames, a 256-sample window: 48 samples of look-ahead.
    const analysis_settings s = settings(16000, 160, 256, 1, 0, 24, true, true);
    // 2000 samples leave room for the cases that ask for more than the 1648, up to 1800.
    const signal_pair p = make_pair(2000, s.Fs, 0);  // 1648 samples: exactly 10 frames
    const std::vector<std::int16_t> vad = vad_flags(10);
    const std::vector<std::int16_t> mask = mask_values(10, 160);
    struct missing {
        const char* name;
        // How many leading samples, flags and mask values the case hands over; none may exceed
        // what was built above.
        std::size_t n_ref, n_eval, n_vad, n_mask;
        analysis_status status;
        const char* text;
    };
    // The limits are met from both sides. 47 samples are one short of the look-ahead and fail,
    // while 48 fill it and end without a frame and without an error. When both signals are too
    // short, the reference is the one reported. 1000 mask values hold 6 whole frames: with 5 flags
    // the flags run out first, with 9 the mask does.
    const missing cases[] = {
        {"complete", 1648, 1648, 10, 1600, analysis_status::ok, ""},
        {"a partial frame more", 1700, 1800, 10, 1600, analysis_status::ok, ""},
        {"reference within the look-ahead", 47, 1648, 10, 1600, analysis_status::missing_reference,
         "Warning: execution terminated caused by missing data in the original signal file!"},
        {"both within the look-ahead", 10, 20, 10, 1600, analysis_status::missing_reference,
         "Warning: execution terminated caused by missing data in the original signal file!"},
        {"evaluated within the look-ahead", 1648, 47, 10, 1600, analysis_status::missing_evaluated,
         "Warning: execution terminated caused by missing data in the processed signal file!"},
        {"look-ahead but no frame", 48, 200, 0, 0, analysis_status::ok, ""},
        {"a flag short", 1648, 1648, 9, 1600, analysis_status::missing_vad,
         "Warning: execution terminated caused by missing data in the VAD file:\n"},
        {"flags shorter than the mask", 1648, 1648, 5, 1000, analysis_status::missing_vad,
         "Warning: execution terminated caused by missing data in the VAD file:\n"},
        {"mask shorter than the flags", 1648, 1648, 9, 1000, analysis_status::missing_mask,
         "Warning: execution terminated caused by missing data in the mask file:\n"
         "         the mask file must have the same length as the Noise suppressed output!"},
        {"a mask value short", 1648, 1648, 10, 1599, analysis_status::missing_mask,
         "Warning: execution terminated caused by missing data in the mask file:\n"
         "         the mask file must have the same length as the Noise suppressed output!"},
    };
    for (const missing& c : cases) {
        SCOPED_TRACE(c.name);
        analysis_result r;
        const analysis_error e = analyze(s, std::span(p.reference).first(c.n_ref), std::span(p.evaluated).first(c.n_eval), r,
                                         std::span(vad).first(c.n_vad), std::span(mask).first(c.n_mask));
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(error_message(e), c.text);
        if (e.ok()) {
            // In the rows that succeed, n_vad is also the number of whole frames the signals hold:
            // 10, 10 and 0.
            EXPECT_EQ(r.frames_read, c.n_vad);
        }
    }
}

// A delayed evaluated signal measured with its delay gives the bits of the
// aligned one, however it is fed; the reference's VAD flags and mask stay.
TEST(Analyzer, DelayGivesTheAlignedSignalsBits)
{
    const analysis_settings cases[] = {
        settings(16000, 160, 256, 0, 0, 24, true, true),  // look-ahead, VAD and mask
        settings(16000, 320, 256, 2, 1, 5, false, true),  // window inside the frame
    };
    // s is a copy, since its delay and thread count change from run to run.
    for (analysis_settings s : cases) {
        const signal_pair p = make_pair(9000, s.Fs, 41);
        const std::vector<std::int16_t> vad = vad_flags(60);
        const std::vector<std::int16_t> mask = mask_values(60, std::size_t(s.l_frame));
        // Shorter than a frame, exactly one frame of 160, several frames, and both signs; 37, 441
        // and -53 do not fall on a frame boundary.
        for (const std::int64_t delay : {1, 37, 160, 441, 800, -53, -1000}) {
            SCOPED_TRACE(testing::Message() << s.l_frame << " " << s.l_fft << ", delay " << delay);
            const auto shift = std::size_t(delay > 0 ? delay : -delay);
            // The evaluated signal delay samples late (or early), and aligned again by hand.
            signal_pair delayed{p.reference, std::vector<std::int16_t>(shift, 0)};
            signal_pair aligned = p;
            // With a delay of 37 the delayed signal is 37 zeros and then the evaluated samples,
            // 9078 in all. With -53 it starts at evaluated sample 53, which leaves 8988.
            if (delay > 0) {
                delayed.evaluated.insert(delayed.evaluated.end(), p.evaluated.begin(), p.evaluated.end());
            } else {
                delayed.evaluated.assign(p.evaluated.begin() + std::ptrdiff_t(shift), p.evaluated.end());
                // The samples cut from the early signal are lost to the analyzer, which puts zeros
                // in their place, so the hand-aligned signal must have zeros there too.
                std::fill(aligned.evaluated.begin(), aligned.evaluated.begin() + std::ptrdiff_t(shift), std::int16_t(0));
            }
            // s still holds the delay of the previous round, and the expected run must have none.
            s.delay = 0;
            const fed_run expected = feed_in_pieces(s, aligned, vad, mask, aligned.evaluated.size());
            ASSERT_TRUE(expected.error.ok());
            s.delay = delay;
            // The last size hands over the whole delayed signal in one piece.
            for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(160), std::size_t(4096),
                                            delayed.evaluated.size()}) {
                SCOPED_TRACE(piece);
                // One measuring thread, and three (the frames handed to workers).
                s.threads = piece == 160 ? 3 : 1;
                const fed_run run = feed_in_pieces(s, delayed, vad, mask, piece);
                ASSERT_TRUE(run.error.ok()) << run.error.message;
                // Checked on its own, because expect_same_bits does not look at the settings.
                EXPECT_EQ(run.result.settings.delay, delay);
                expect_same_bits(run.result, expected.result);
                expect_same_frames(run.frames, expected.frames);
            }
            // Back to one thread, so that the next expected run is measured without workers.
            s.threads = 1;
        }
    }
}

TEST(Analyzer, DelayThatLeavesNoEvaluatedSampleIsRefused)
{
    analysis_settings s = settings(16000, 320);
    // The window defaults to the frame length, so there is no look-ahead and 3200 samples are
    // exactly 10 frames of 320.
    const signal_pair p = make_pair(3200, s.Fs, 0);  // 10 frames
    struct example {
        std::int64_t delay;
        std::size_t n_eval;
        analysis_status status;
        const char* message;
    };
    // Each limit is tried at the last refused value and one sample inside it: 3199 of 3200 samples
    // skipped leave one, and 3199 zeros before the signal leave room for one in the 10 frames. In
    // the last row the evaluated signal is empty, and the message counts 0 frames although the
    // reference is passed whole.
    const example examples[] = {
        {3200, 3200, analysis_status::delay_too_long,
         "the delay of 3200 samples skips the whole evaluated signal (3200 samples)"},
        {3199, 3200, analysis_status::ok, ""},  // one sample left: no frame, but no refusal
        {-3200, 3200, analysis_status::delay_too_long,
         "the delay of -3200 samples puts more zeros before the evaluated signal than the 10 frames of the "
         "reference hold (3200 samples)"},
        {-3199, 3200, analysis_status::ok, ""},
        {-100, 0, analysis_status::delay_too_long,
         "the delay of -100 samples puts more zeros before the evaluated signal than the 0 frames of the "
         "reference hold (0 samples)"},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(e.delay);
        s.delay = e.delay;
        analysis_result r;
        const analysis_error error = analyze(s, p.reference, std::span(p.evaluated).first(e.n_eval), r);
        EXPECT_EQ(error.status, e.status);
        EXPECT_EQ(error_message(error), e.message);
    }
    // Refused from the settings alone, before there is a signal to compare with, hence bad_setting
    // and not delay_too_long. INT64_MIN is among them because it has no positive counterpart:
    // negating it to get the length of the delay would overflow.
    for (const std::int64_t delay : {std::int64_t(1) << 62, -(std::int64_t(1) << 62), INT64_MIN}) {
        s.delay = delay;
        const analysis_error error = check_settings(s);
        EXPECT_EQ(error.status, analysis_status::bad_setting);
        EXPECT_EQ(error.setting, "delay");
    }
}

// The lockstep feed and analyze take both signals from their first samples
// and apply the delay as the command line's --delay does: in pieces of any
// size, on one thread or three, they give the bits of its JSON line, and the
// frames of each signal fed on its own. A caller that feeds the delay's
// evaluated samples first, as the rule used to ask, gets the same: the delay
// is not applied twice.
TEST(Analyzer, DelayedFeedAndAnalyzeGiveTheCommandLinesBits)
{
    struct delay_case {
        analysis_settings settings;
        std::int64_t delay;
    };
    // Both signs, with delays below and beyond a frame: 160 samples are half a frame of 320, and
    // 800 are two and a half.
    const delay_case cases[] = {
        {settings(16000, 160, 256, 0, 0, 24, true, true), 1},  // look-ahead, VAD and mask
        {settings(16000, 160, 256, 0, 0, 24, true, true), 37},
        {settings(16000, 160, 256, 0, 0, 24, true, true), 441},
        {settings(16000, 160, 256, 0, 0, 24, true, true), 12000},  // beyond a block of analyze and the held room
        {settings(16000), 160},
        {settings(16000), 5000},
        {settings(48000, 960, 4096, 0), 3000},  // the longest window
        {settings(16000, 320, 256, 2, 1, 5, false, true), 800},  // window inside the frame
        {settings(16000, 160, 256, 0, 0, 24, true, true), -53},
        {settings(16000), -1000},
    };
    for (const delay_case& c : cases) {
        analysis_settings s = c.settings;
        s.delay = c.delay;
        SCOPED_TRACE(testing::Message() << s.Fs << " " << s.l_frame << " " << s.l_fft << ", delay " << s.delay);
        // The evaluated signal about delay samples late (or early).
        signal_pair p = make_pair(30000, s.Fs, 41);
        // The filler is -7 rather than zero, so it does not look like the zeros of a negative
        // delay and would change the sums if it were measured. A delay of 5000 makes the evaluated
        // signal 30041 + 5000 samples long.
        if (c.delay > 0) p.evaluated.insert(p.evaluated.begin(), std::size_t(c.delay), std::int16_t(-7));
        if (c.delay < 0) p.evaluated.erase(p.evaluated.begin(), p.evaluated.begin() + std::ptrdiff_t(-c.delay));
        const std::int16_t l_frame = s.l_frame != 0 ? s.l_frame : std::int16_t(s.Fs / 50);
        // Counted from the reference, since flags and mask follow its frames: 30000 samples in
        // frames of 160 give 187 + 2 = 189.
        const std::size_t frames = p.reference.size() / std::size_t(l_frame) + 2;
        // Left empty when the settings do not use them, so that the same vectors can go to each of
        // the runs below without a condition.
        const std::vector<std::int16_t> vad = s.use_vad ? vad_flags(frames) : std::vector<std::int16_t>();
        const std::vector<std::int16_t> mask =
            s.use_mask ? mask_values(frames, std::size_t(l_frame)) : std::vector<std::int16_t>();

        const json line = command_line_json(s, p, vad, mask);
        ASSERT_FALSE(line.is_null());
        // Shows that enough is left to measure after the longest delay, before other runs are
        // compared with this line.
        ASSERT_GT(line["frames_measured"].get<std::int64_t>(), 10);

        analysis_result whole;
        // The evaluated signal goes in from its first sample, the filler included; analyze itself
        // has to skip the delay.
        ASSERT_TRUE(analyze(s, p.reference, p.evaluated, whole, vad, mask).ok());
        expect_json_line_bits(line, whole);

        // Each signal fed on its own, all at once: the frame records to match.
        fed_run alone;
        {
            // The block ends the analyzer before the frames are used, as its sink holds a
            // reference to alone.
            analyzer a;
            ASSERT_TRUE(a.start(s).ok());
            a.set_frame_sink([&alone](const frame_values& f) { alone.frames.push_back(f); });
            a.feed_vad(vad);
            a.feed_mask(mask);
            a.feed_reference(p.reference);
            a.feed_evaluated(p.evaluated);
            ASSERT_TRUE(a.finish(alone.result).ok());
        }
        expect_json_line_bits(line, alone.result);

        for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(160), std::size_t(4096)}) {
            SCOPED_TRACE(piece);
            // Workers are tried at one piece size only; the result must not depend on them.
            s.threads = piece == 160 ? 3 : 1;
            const fed_run pieces = feed_in_pieces(s, p, vad, mask, piece);
            ASSERT_TRUE(pieces.error.ok()) << pieces.error.message;
            expect_json_line_bits(line, pieces.result);
            expect_same_frames(pieces.frames, alone.frames);
        }
        s.threads = 1;

        // A negative delay has no samples to skip, so there is nothing to feed ahead.
        if (c.delay > 0) {
            // The delay's samples first, then pieces that meet in time.
            const std::span<const std::int16_t> late(p.evaluated);
            // The two parts together are the whole evaluated signal: with a delay of 441, its
            // first 441 samples go in alone and the rest then moves in step with the reference.
            const fed_run first = bandlvl_test::feed_in_pieces(s, p.reference, late.subspan(std::size_t(c.delay)), vad,
                                                               mask, 160, late.first(std::size_t(c.delay)));
            ASSERT_TRUE(first.error.ok()) << first.error.message;
            expect_json_line_bits(line, first.result);
            expect_same_frames(first.frames, alone.frames);
        }
    }
}

// Every buffer of the run lives off the stack: the tool runs in a 64 KiB
// stack, with the largest transform and every output.
TEST(SmallStack, RunsInSixtyFourKibibytes)
{
    temp_dir dir;
    const signal_pair p = make_pair(20000, 48000, 0);
    write_pcm(dir.file("r.pcm"), p.reference);
    write_pcm(dir.file("e.pcm"), p.evaluated);
    // Without -f a frame is 48000 / 50 = 960 samples, so 20000 samples hold at most 20 frames and
    // 30 flags are enough.
    write_pcm(dir.file("v.pcm"), vad_flags(30));
    run_setup small;
    small.stack_limit = 64 * 1024;
    const std::vector<std::string> args{"-i", "r.pcm", "-o", "e.pcm", "-t", "t.txt", "-r", "48000", "-k", "0",
                                        "-l", "4096", "-v", "v.pcm", "--json", "j.json", "--frames", "f.csv"};
    const run_result limited = run_bandlvl(dir.path().string(), args, small);
    // A stack overflow would end the process by a signal, so this is looked at apart from the exit
    // status.
    EXPECT_EQ(limited.signal, 0);
    ASSERT_EQ(limited.status, 0) << limited.stdout_text;
    // Read before the next run, because each run appends its report to the same file.
    const std::string report = read_bytes(dir.file("t.txt"));
    EXPECT_NE(report.find("Ener Ratio"), std::string::npos);
    // The same run with the usual stack gives the same report, and so do
    // worker threads, whose stacks are as small.
    const run_result usual = run_bandlvl(dir.path().string(), args);
    ASSERT_EQ(usual.status, 0);
    // Both runs have the same arguments, so even the command line at the top of the report must
    // match.
    EXPECT_EQ(read_bytes(dir.file("t.txt")), report + report);
#if defined(__SANITIZE_THREAD__)
    // The skip leaves the test here, after the runs without workers have been checked; only the
    // threaded run is left out.
    GTEST_SKIP() << "under ThreadSanitizer a worker's 64 KiB stack also holds the sanitizer's state of the thread";
#endif
    std::vector<std::string> threaded = args;
    threaded.insert(threaded.end(), {"--threads", "4"});
    const run_result workers = run_bandlvl(dir.path().string(), threaded, small);
    EXPECT_EQ(workers.signal, 0);
    ASSERT_EQ(workers.status, 0) << workers.stdout_text;
    // The third report must match although this run has two more arguments, so the test also
    // requires that the thread count does not show in the report's text.
    EXPECT_EQ(read_bytes(dir.file("t.txt")), report + report + report);
}

}  // namespace
