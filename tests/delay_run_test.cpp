// --delay and --align through the real binary: a delayed pair measured with
// the true delay, given or estimated, gives the report of the aligned pair.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/run.h"
#include "files/input_file.h"
#if BANDLVL_WITH_SNDFILE
#include <sndfile.h>
#endif
#include "support/fifo.h"
#include "support/launcher.h"
#include "support/delay_signals.h"
#include "support/pcm.h"
#include "support/run_binary.h"

using namespace bandlvl_test;
using nlohmann::json;

namespace {

const std::int64_t run_delays[] = {1, 37, 160, 441, 800, -53};

class DelayRuns : public testing::Test {
protected:
    run_result run(const std::string& ref, const std::string& processed, const std::string& name,
                   std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args{"-i", ref, "-o", processed, "-t", name + ".txt", "-r", "16000",
                                      "-k", "0", "--json", name + ".json"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_bandlvl(dir.path().string(), args);
    }
    std::string file(const std::string& name) const { return read_bytes(dir.file(name)); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir.file(name)); }
    void write(const std::string& name, const std::vector<std::int16_t>& samples) const
    {
        write_pcm(dir.file(name), samples);
    }
    // The report without its first line (the command line, which names the files).
    std::string report_body(const std::string& name) const
    {
        const std::string text = file(name + ".txt");
        return text.substr(text.find('\n') + 1);
    }
    json json_line(const std::string& name) const { return json::parse(file(name + ".json")); }
    // The same run in this process, with the folder's paths in full: its
    // console text and its last diagnostic line apart.
    struct in_process_run {
        int status;
        std::string text, errors;
    };
    in_process_run run_here(const std::string& ref, const std::string& processed, const std::string& name,
                            const std::vector<std::string>& extra) const
    {
        std::vector<std::string> args{"bandlvl", "-i", dir.file(ref), "-o", dir.file(processed), "-t",
                                      dir.file(name + ".txt"), "-r", "16000", "--json", dir.file(name + ".json")};
        args.insert(args.end(), extra.begin(), extra.end());
        bandlvl::string_console out;
        const int status = bandlvl::run(args, out);
        // The last diagnostic line only (a warning about the files' lengths may come first).
        std::string errors = out.errors();
        const std::size_t last = errors.size() > 1 ? errors.rfind('\n', errors.size() - 2) : std::string::npos;
        if (last != std::string::npos) errors.erase(0, last + 1);
        return {status, out.text(), errors};
    }

    temp_dir dir;
};

// The measured values of a JSON line: without the file names and the delay.
json values_of(json line)
{
    for (const char* key : {"reference", "evaluated", "results", "delay_samples", "delay_estimated", "delay_peak"})
        line.erase(key);
    return line;
}

std::vector<std::int16_t> zeros_then(std::size_t n, const std::vector<std::int16_t>& x)
{
    std::vector<std::int16_t> y(n, 0);
    y.insert(y.end(), x.begin(), x.end());
    return y;
}

TEST_F(DelayRuns, GivenAndEstimatedDelayGiveTheAlignedReport)
{
    const std::vector<std::int16_t> source = read_pcm(example_file("reference.pcm"));
    const std::vector<std::int16_t> noisered = read_pcm(example_file("processed.pcm"));
    struct kind {
        const char* name;
        std::vector<std::int16_t> copy;  // the undelayed processed signal
        bool noisy;                      // 20 dB of noise added to the delayed file
        bool identity;
    };
    const kind kinds[] = {
        {"identical", source, false, true},
        {"low-passed", low_passed(source), false, false},
        {"identical, 20 dB noise", source, true, false},
        {"sox noisered", noisered, false, false},
    };
    for (const kind& k : kinds) {
        for (const std::int64_t delay : run_delays) {
            SCOPED_TRACE(testing::Message() << k.name << ", delay " << delay);
            const auto shift = std::size_t(delay > 0 ? delay : -delay);
            // delay > 0: the processed file starts with delay samples more; delay
            // < 0: the reference does, and the processed signal leads it.
            const std::vector<std::int16_t> ref = delay > 0 ? source : zeros_then(shift, source);
            std::vector<std::int16_t> processed = delay > 0 ? zeros_then(shift, k.copy) : k.copy;
            if (k.noisy) processed = with_noise(processed, 20.0, unsigned(shift));
            // The aligned file, cut or padded here as the options describe.
            const std::vector<std::int16_t> aligned =
                delay > 0 ? std::vector<std::int16_t>(processed.begin() + std::ptrdiff_t(shift), processed.end())
                          : zeros_then(shift, processed);
            write("ref.pcm", ref);
            write("delayed.pcm", processed);
            write("aligned.pcm", aligned);
            for (const char* name : {"a.txt", "a.json", "g.txt", "g.json", "e.txt", "e.json"})
                std::filesystem::remove(dir.file(name));

            ASSERT_EQ(run("ref.pcm", "aligned.pcm", "a").status, 0);
            const run_result given = run("ref.pcm", "delayed.pcm", "g", {"--delay", std::to_string(delay)});
            const run_result estimated = run("ref.pcm", "delayed.pcm", "e", {"--align"});
            ASSERT_EQ(given.status, 0) << given.stdout_text;
            ASSERT_EQ(estimated.status, 0) << estimated.stdout_text;
            EXPECT_EQ(report_body("g"), report_body("a"));
            EXPECT_EQ(report_body("e"), report_body("a"));
            const json a = json_line("a"), g = json_line("g"), e = json_line("e");
            EXPECT_EQ(values_of(g), values_of(a));
            EXPECT_EQ(values_of(e), values_of(a));
            EXPECT_FALSE(a.contains("delay_samples"));
            EXPECT_EQ(g["delay_samples"], delay);
            EXPECT_EQ(g["delay_estimated"], false);
            EXPECT_TRUE(g["delay_peak"].is_null());
            EXPECT_EQ(e["delay_samples"], delay);
            EXPECT_EQ(e["delay_estimated"], true);
            EXPECT_GE(double(e["delay_peak"]), 0.8);
            EXPECT_NE(given.stdout_text.find("Delay = " + std::to_string(delay) + " samples\n\n"), std::string::npos);
            const std::string echo = "Delay = " + std::to_string(delay) + " samples, estimated (peak ";
            const std::size_t at = estimated.stdout_text.find(echo);
            ASSERT_NE(at, std::string::npos);
            char peak[16];
            std::snprintf(peak, sizeof peak, "%.3f)\n\n", double(e["delay_peak"]));
            EXPECT_EQ(estimated.stdout_text.substr(at + echo.size(), std::strlen(peak)), peak);
            if (k.identity) {
                for (const json& band : a["bands"]) EXPECT_EQ(band["sum_eval"], band["sum_ref"]);
                EXPECT_EQ(a["lsd_bin_mean"], 0.0);
                EXPECT_EQ(a["lsd_band_mean"], 0.0);
                EXPECT_GT(double(a["weighted_snr"]), 90.0);
            }
        }
    }
}

// The frame grid, the VAD flags and the mask stay the reference's; the frames
// file tells where each frame lies in the processed file.
TEST_F(DelayRuns, VadMaskAndFramesStayOnTheReference)
{
    const std::vector<std::int16_t> source = read_pcm(example_file("reference.pcm"));
    const std::vector<std::int16_t> noisered = read_pcm(example_file("processed.pcm"));
    std::vector<std::int16_t> mask(source.size(), 1);
    for (std::size_t f = 0; f * 320 < mask.size(); f += 5) mask[f * 320] = 0;
    write("ref.pcm", source);
    write("mask.pcm", mask);
    // The example's VAD flags, one per 10 ms frame.
    std::vector<std::int16_t> vad;
    for (const std::int16_t flag : read_pcm(example_file("vad.pcm"))) vad.insert(vad.end(), 2, flag);
    vad.push_back(0);
    write("vad.pcm", vad);
    for (const std::int64_t delay : {441, -53}) {
        SCOPED_TRACE(delay);
        const auto shift = std::size_t(delay > 0 ? delay : -delay);
        const std::vector<std::int16_t> delayed =
            delay > 0 ? zeros_then(shift, noisered)
                      : std::vector<std::int16_t>(noisered.begin() + std::ptrdiff_t(shift), noisered.end());
        const std::vector<std::int16_t> aligned =
            delay > 0 ? noisered : zeros_then(shift, delayed);
        write("delayed.pcm", delayed);
        write("aligned.pcm", aligned);
        std::filesystem::remove(dir.file("a.txt"));
        std::filesystem::remove(dir.file("a.json"));
        const std::vector<std::string> extra{"-v", "vad.pcm", "-s", "mask.pcm", "-f", "160", "-l", "512"};
        std::vector<std::string> with_frames = extra;
        with_frames.insert(with_frames.end(), {"--frames", "a.csv"});
        ASSERT_EQ(run("ref.pcm", "aligned.pcm", "a", with_frames).status, 0);
        for (const std::vector<std::string>& option :
             {std::vector<std::string>{"--delay", std::to_string(delay)}, {"--align", "100"},
              {"--align", "100", "--threads", "4"}}) {
            std::vector<std::string> args = extra;
            args.insert(args.end(), option.begin(), option.end());
            args.insert(args.end(), {"--frames", "d.csv"});
            std::filesystem::remove(dir.file("d.txt"));
            std::filesystem::remove(dir.file("d.json"));
            ASSERT_EQ(run("ref.pcm", "delayed.pcm", "d", args).status, 0) << option[0];
            EXPECT_EQ(report_body("d"), report_body("a"));
            EXPECT_EQ(values_of(json_line("d")), values_of(json_line("a")));
            EXPECT_EQ(json_line("d")["delay_samples"], delay);

            // The same lines with one more column: the start in the processed file.
            const std::vector<std::string> plain = lines_of(file("a.csv"));
            const std::vector<std::string> delayed_lines = lines_of(file("d.csv"));
            ASSERT_EQ(delayed_lines.size(), plain.size());
            EXPECT_EQ(delayed_lines[0],
                      "frame,start_s,evaluated_start_s,vad_flag,mask_flag,measured,frame_level,frame_snr,"
                      "frame_lsd_bin,frame_lsd_band");
            for (std::size_t i = 1; i < plain.size(); ++i) {
                const std::string& line = delayed_lines[i];
                const std::size_t second = line.find(',', line.find(',') + 1);
                const std::size_t third = line.find(',', second + 1);
                EXPECT_EQ(line.substr(0, second) + line.substr(third), plain[i]);
                const double start_s = double(i - 1) * 0.01;
                EXPECT_NEAR(std::stod(line.substr(second + 1, third - second - 1)), start_s + double(delay) / 16000.0,
                            1e-9);
            }
        }
    }
}

// An estimate that cannot be trusted ends the run before anything is written.
TEST_F(DelayRuns, UntrustedEstimateWritesNothing)
{
    struct example {
        const char* name;
        std::vector<std::int16_t> ref, processed;
        const char* found;  // in the message
    };
    const example examples[] = {
        {"unrelated noise", noise_signal(32000, 1e6, 1), noise_signal(32000, 1e6, 2), "below 0.30"},
        {"silent processed", read_pcm(example_file("reference.pcm")), std::vector<std::int16_t>(32000, 0), "silent"},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(e.name);
        write("ref.pcm", e.ref);
        write("proc.pcm", e.processed);
        write_bytes(dir.file("u.txt"), "an earlier report\n");
        const run_result r = run("ref.pcm", "proc.pcm", "u", {"--align", "--frames", "u.csv"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(file("u.txt"), "an earlier report\n");
        EXPECT_FALSE(exists("u.json"));
        EXPECT_FALSE(exists("u.csv"));
        EXPECT_EQ(r.stdout_text.find("Error"), std::string::npos);
        // The message, one line on standard error.
        const in_process_run here = run_here("ref.pcm", "proc.pcm", "u", {"--align"});
        EXPECT_EQ(here.status, 1);
        const std::string start =
            "Error estimating the delay of " + dir.file("proc.pcm") + " against " + dir.file("ref.pcm") + ": ";
        EXPECT_EQ(here.errors.rfind(start, 0), 0u) << here.errors;
        EXPECT_EQ(here.errors.find('\n'), here.errors.size() - 1);
        EXPECT_NE(here.errors.find(e.found), std::string::npos) << here.errors;
        EXPECT_NE(here.errors.find("--delay"), std::string::npos) << here.errors;
        EXPECT_EQ(here.text.find("Error"), std::string::npos);
        EXPECT_EQ(file("u.txt"), "an earlier report\n");
    }
}

TEST_F(DelayRuns, RefusedValues)
{
    write("ref.pcm", noise_signal(4000, 1e6, 3));
    write("proc.pcm", noise_signal(3000, 1e6, 3));
    struct example {
        std::vector<std::string> extra;
        int status;
        const char* message;  // on standard error; "bandlvl: ...": the usage text with its reason
    };
    const example examples[] = {
        {{"--delay", "5", "--align"}, 2, "bandlvl: --delay and --align cannot both be given\n"},
        {{"--align", "20", "--delay", "5"}, 2, "bandlvl: --delay and --align cannot both be given\n"},
        {{"--delay"}, 2, "bandlvl: --delay needs a number of samples\n"},
        {{"--delay", "1.5"}, 2, "bandlvl: --delay takes a whole number of samples, not '1.5'\n"},
        {{"--delay", "ten"}, 2, "bandlvl: --delay takes a whole number of samples, not 'ten'\n"},
        {{"--delay", ""}, 2, "bandlvl: --delay takes a whole number of samples, not ''\n"},
        {{"--align", "6000"}, 2, "Error in --align: the search range must lie above 0 and at most 5000 ms, not 6000 ms !!\n"},
        {{"--align", "0"}, 2, "Error in --align: the search range must lie above 0 and at most 5000 ms, not 0 ms !!\n"},
        {{"--align", "-20"}, 2, "Error in --align: the search range must lie above 0 and at most 5000 ms, not -20 ms !!\n"},
        {{"--delay", "3001"}, 1,
         "Error in --delay: the delay of 3001 samples skips the whole evaluated signal (3000 samples) in @proc.pcm !!\n"},
        {{"--delay", "3000"}, 1,
         "Error in --delay: the delay of 3000 samples skips the whole evaluated signal (3000 samples) in @proc.pcm !!\n"},
        {{"--delay", "-3840"}, 1,
         "Error in --delay: the delay of -3840 samples puts more zeros before the evaluated signal than the 12 frames "
         "of the reference hold (3840 samples) in @ref.pcm !!\n"},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(e.extra[0] + " " + (e.extra.size() > 1 ? e.extra[1] : ""));
        write_bytes(dir.file("x.txt"), "an earlier report\n");
        const run_result r = run("ref.pcm", "proc.pcm", "x", e.extra);
        EXPECT_EQ(r.status, e.status);
        EXPECT_EQ(file("x.txt"), "an earlier report\n");
        EXPECT_EQ(file("x.json"), "");
        const bool usage = std::string(e.message).rfind("bandlvl: ", 0) == 0;
        EXPECT_EQ(r.stdout_text.find("Usage : bandlvl") != std::string::npos, usage) << r.stdout_text;
        // The message on standard error, with the file it speaks of ("@" for the folder).
        std::string message = e.message;
        if (const std::size_t at = message.find('@'); at != std::string::npos)
            message.replace(at, 1, dir.path().string() + "/");
        const in_process_run here = run_here("ref.pcm", "proc.pcm", "x", e.extra);
        EXPECT_EQ(here.status, e.status);
        EXPECT_EQ(here.errors, message);
        if (!usage) {
            EXPECT_EQ(here.text.find("Error"), std::string::npos);
        }
        EXPECT_EQ(file("x.txt"), "an earlier report\n");
    }
    // The longest delays that leave an evaluated sample in a frame (or, here,
    // no whole frame), and an --align without value before a short option.
    EXPECT_EQ(run("ref.pcm", "proc.pcm", "x", {"--delay", "2999"}).status, 0);
    EXPECT_EQ(json_line("x")["frames_read"], 0);
    std::filesystem::remove(dir.file("x.json"));
    EXPECT_EQ(run("ref.pcm", "proc.pcm", "x", {"--delay", "-3839"}).status, 0);
    EXPECT_EQ(json_line("x")["frames_read"], 12);
    std::filesystem::remove(dir.file("x.json"));
    const run_result r = run_bandlvl(dir.path().string(), {"-i", "ref.pcm", "--align", "-o", "ref.pcm", "-t", "x.txt", "-r", "16000", "--json", "x.json"});
    EXPECT_EQ(r.status, 0) << r.stdout_text;
    EXPECT_EQ(lines_of(file("x.json")).size(), 1u);
}

// The example pair 8003 samples late (500.19 ms) with the default range: the
// peak lies at the range's edge, so the run is refused with the full message
// (the same bits on every processor); a range a little wider measures it.
TEST_F(DelayRuns, PeakAtTheEdgeOfTheRangeIsRefused)
{
    write("ref.pcm", read_pcm(example_file("reference.pcm")));
    write("late.pcm", shifted(read_pcm(example_file("processed.pcm")), 8003));
    write_bytes(dir.file("e.txt"), "an earlier report\n");
    const in_process_run here = run_here("ref.pcm", "late.pcm", "e", {"--align"});
    EXPECT_EQ(here.status, 1);
    EXPECT_EQ(here.errors, "Error estimating the delay of " + dir.file("late.pcm") + " against " + dir.file("ref.pcm") +
                               ": the normalised cross-correlation peaks at 0.546 at 8000 samples, the edge of the "
                               "searched range of +-8000 samples, so the delay may lie outside it: widen the range; "
                               "give the delay with --delay N !!\n");
    EXPECT_EQ(file("e.txt"), "an earlier report\n");
    EXPECT_FALSE(exists("e.json"));
    EXPECT_EQ(run("ref.pcm", "late.pcm", "e", {"--align", "501"}).status, 0);
    EXPECT_EQ(json_line("e")["delay_samples"], 8003);
}

// The estimate reads regular files in pieces and then measures them from
// their starts again; a pipe, read once, is kept in memory for it. Both give
// the bits of the delay given, for headerless files (which seek by offset),
// sound files whose decoder seeks exactly and lossy ones (which are read
// again from their start up to the sample asked for).
TEST_F(DelayRuns, FilesAndPipesAlignToTheSameBits)
{
    // Under qemu-user (7.2) the child this test forks to start the tool has
    // hung, now and then on a loaded machine, in the emulator before it ran a
    // line of its own (arm64 and s390x alike); the other tests' forks never
    // did. The same pipes and formats are read natively; the estimate's bits
    // on each processor are the other delay tests'.
    if (launcher_words[0])
        GTEST_SKIP() << "under an emulator, a child forked here can hang before it starts the tool";
    const std::vector<std::int16_t> source = read_pcm(example_file("reference.pcm"));
    const std::vector<std::int16_t> processed = zeros_then(441, low_passed(read_pcm(example_file("processed.pcm"))));
    struct format {
        const char* suffix;
        int sndfile_format;  // 0: headerless
        bool through_pipe;   // also read from a named pipe
    };
    std::vector<format> formats{{".pcm", 0, true}};
#if BANDLVL_WITH_SNDFILE
    formats.push_back({".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true});
    formats.push_back({".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false});
    formats.push_back({".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false});
#endif
    for (const format& f : formats) {
        SCOPED_TRACE(f.suffix);
        const std::string ref = std::string("ref") + f.suffix, late = std::string("late") + f.suffix;
        if (f.sndfile_format == 0) {
            write(ref, source);
            write(late, processed);
        } else {
#if BANDLVL_WITH_SNDFILE
            SF_INFO info{};
            info.samplerate = 16000;
            info.channels = 1;
            info.format = f.sndfile_format;
            if (!sf_format_check(&info)) {
                std::printf("this libsndfile cannot write %s: skipped\n", f.suffix);
                continue;
            }
            for (const auto& [name, samples] : {std::pair{ref, &source}, std::pair{late, &processed}}) {
                SF_INFO written = info;
                SNDFILE* out = sf_open(dir.file(name).c_str(), SFM_WRITE, &written);
                ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
                ASSERT_EQ(sf_write_short(out, samples->data(), sf_count_t(samples->size())),
                          sf_count_t(samples->size()));
                sf_close(out);
            }
#endif
        }
        for (const char* name : {"g.txt", "g.json", "e.txt", "e.json", "p.txt", "p.json"})
            std::filesystem::remove(dir.file(name));
        ASSERT_EQ(run(ref, late, "e", {"--align"}).status, 0);
        ASSERT_EQ(json_line("e")["delay_samples"], 441);
        ASSERT_EQ(run(ref, late, "g", {"--delay", "441"}).status, 0);
        EXPECT_EQ(report_body("e"), report_body("g"));
        EXPECT_EQ(values_of(json_line("e")), values_of(json_line("g")));
        if (!f.through_pipe) continue;
        // The processed file, then both, through named pipes.
        for (const bool both : {false, true}) {
            SCOPED_TRACE(both ? "both from pipes" : "processed from a pipe");
            std::vector<std::unique_ptr<fifo_feeder>> feeders;
            std::vector<std::pair<std::string, std::string>> piped{{late, "pipe_late" + std::string(f.suffix)}};
            if (both) piped.push_back({ref, "pipe_ref" + std::string(f.suffix)});
            for (const auto& [from, to] : piped) {
                std::filesystem::remove(dir.file(to));
                make_fifo(dir.file(to));
                fifo_plan plan;
                plan.bytes = file(from);
                plan.chunk = 4096;
                plan.pause = std::chrono::microseconds(0);
                feeders.push_back(std::make_unique<fifo_feeder>(dir.file(to), std::move(plan)));
            }
            std::filesystem::remove(dir.file("p.txt"));
            std::filesystem::remove(dir.file("p.json"));
            const run_result r = run(both ? piped[1].second : ref, piped[0].second, "p", {"--align"});
            for (auto& feeder : feeders) EXPECT_TRUE(feeder->finish());
            ASSERT_EQ(r.status, 0) << r.stdout_text;
            EXPECT_EQ(report_body("p"), report_body("e"));
            EXPECT_EQ(values_of(json_line("p")), values_of(json_line("e")));
            EXPECT_EQ(json_line("p")["delay_peak"], json_line("e")["delay_peak"]);
        }
    }
}

// A ten-minute pair at 48000 Hz is aligned in a few MiB: the estimate reads the
// files in pieces instead of holding their leading minute (115 MB of samples
// and transforms before), and the result is the given delay's to the bit.
TEST_F(DelayRuns, LongPairAlignsInBoundedMemory)
{
    const std::int64_t rate = 48000, length = 10 * 60 * rate, delay = 1234;
    {
        // Low-passed noise; the processed file is it delay samples late, at
        // half the level with noise 20 dB down.
        std::mt19937 random(19);
        std::normal_distribution<double> normal(0.0, 3000.0);
        std::ofstream ref(dir.file("long_ref.pcm"), std::ios::binary), late(dir.file("long_late.pcm"), std::ios::binary);
        std::vector<double> past(std::size_t(delay), 0.0);
        std::vector<char> ref_bytes, late_bytes;
        double smooth = 0.0;
        const auto put = [](std::vector<char>& bytes, double value) {
            const auto v = std::uint16_t(std::int16_t(std::clamp(std::lround(value), -32768L, 32767L)));
            bytes.push_back(char(v & 0xff));
            bytes.push_back(char(v >> 8));
        };
        for (std::int64_t n = 0; n < length; ++n) {
            smooth = 0.7 * smooth + 0.3 * normal(random);
            double& held = past[std::size_t(n % delay)];
            put(ref_bytes, smooth);
            put(late_bytes, 0.5 * held + 0.05 * normal(random));
            held = smooth;
            if (ref_bytes.size() >= (1 << 16) || n + 1 == length) {
                ref.write(ref_bytes.data(), std::streamsize(ref_bytes.size()));
                late.write(late_bytes.data(), std::streamsize(late_bytes.size()));
                ref_bytes.clear();
                late_bytes.clear();
            }
        }
        ASSERT_TRUE(ref.good() && late.good());
    }
    const auto args = [](const char* name, std::vector<std::string> extra) {
        std::vector<std::string> a{"-i", "long_ref.pcm", "-o", "long_late.pcm", "-t", std::string(name) + ".txt",
                                   "-r", "48000", "--json", std::string(name) + ".json"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // The largest resident size of any child so far, in KiB: this test's runs
    // are its largest, each run larger than the one before shows.
    const auto peak_of_children = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return std::int64_t(usage.ru_maxrss);
    };
    ASSERT_EQ(run_bandlvl(dir.path().string(), args("g", {"--delay", std::to_string(delay)})).status, 0);
    // (Both unread under AddressSanitizer.)
    [[maybe_unused]] const std::int64_t given_peak = peak_of_children();
    const run_result estimated = run_bandlvl(dir.path().string(), args("e", {"--align"}));
    [[maybe_unused]] const std::int64_t aligned_peak = peak_of_children();
    ASSERT_EQ(estimated.status, 0) << estimated.stdout_text;
    EXPECT_EQ(json_line("e")["delay_samples"], delay);
    EXPECT_EQ(report_body("e"), report_body("g"));
    EXPECT_EQ(values_of(json_line("e")), values_of(json_line("g")));
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer's shadow and quarantine make resident sizes meaningless.)
    // The estimate adds its buffers and plans, about 6 MiB (with the leading
    // minutes of both files held it was 17 MiB); the whole stays far below the
    // 115 MB the leading minutes and their transforms once took.
    EXPECT_LT(aligned_peak - given_peak, 8 * 1024) << "KiB more for --align than for --delay";
    if (launcher_words[0] == nullptr) {  // an emulator's own memory is counted too
        EXPECT_LT(aligned_peak, 32 * 1024) << "KiB at the peak of bandlvl --align";
    }
#endif
}

}  // namespace
