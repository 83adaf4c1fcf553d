// The long options (--help, --version, --quiet, --json, --frames), through
// the real binary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/pcm.h"
#include "support/runs_fixture.h"

using namespace bandlvl_test;
using nlohmann::json;

namespace {

// Runs the built binary with long options and compares its exit status, console text and written
// files with expected values. The tests share LongOptions, whose set-up adds a mask and a VAD file
// to the folder of the tone-pair fixture. run() supplies the input and results arguments itself
// and appends the given ones, while run_bandlvl() takes the whole argument list, which suits tests
// without inputs or with other inputs. Text written by a run is read back with file() and split
// with lines_of(), and format() rebuilds single report values with printf patterns.
std::string format(const char* f, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, f, v);
    return text;
}

class LongOptions : public tone_pair_fixture {
protected:
    void SetUp() override
    {
        // The override replaces the base set-up, so without this call the tone-pair preparation
        // would not run.
        tone_pair_fixture::SetUp();
        std::vector<std::int16_t> mask(16000, 1);
        // The mask has one value per sample, 50 frames of 320, and a single 0 is enough to skip a
        // frame: f = 3 clears only sample 960. The 17 frames 0, 3, ... 48 are skipped, which
        // leaves 33.
        for (std::size_t f = 0; f < 50; f += 3) mask[f * 320] = 0;  // every third frame skipped
        write_pcm(dir.file("mask.pcm"), mask);
        std::vector<std::int16_t> vad(50, 1);
        // The VAD file has one flag per frame. A step of 4 against the mask's step of 3 makes all
        // four combinations of the two flags occur.
        for (std::size_t f = 0; f < 50; f += 4) vad[f] = 0;
        write_pcm(dir.file("vad.pcm"), vad);
    }
};

TEST_F(LongOptions, HelpAndVersionAnywhere)
{
    // --help has to win over an unknown option before it and over a --version after it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-x", "--help", "--version"}, {"-i", "r.pcm", "--help"}}) {
        const run_result r = run_bandlvl(dir.path().string(), args);
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 can match only at the start, so this checks the beginning of the
        // output without fixing the rest.
        EXPECT_EQ(r.stdout_text.rfind("===================================================================\nLevmeter, V1.0\n", 0), 0u);
        EXPECT_NE(r.stdout_text.find("Usage : bandlvl  -i original_file"), std::string::npos);
        for (const char* option : {"-s file", "-k set", "-b band", "-c band", "-w frames", "-m ", "--quiet", "--json FILE", "--frames FILE", "--delay N", "--align [MS]"})
            EXPECT_NE(r.stdout_text.find(option), std::string::npos) << option;
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"--version", "--help", "-q"}}) {
        const run_result r = run_bandlvl(dir.path().string(), args);
        EXPECT_EQ(r.status, 0);
        // The whole output is compared, so a banner or a usage text beside the version would fail.
        EXPECT_EQ(r.stdout_text, "bandlvl 1.0.0\n");
    }
}

TEST_F(LongOptions, QuietKeepsOnlyWarningsAndErrors)
{
    const run_result loud = run({"-m"});
    const std::string loud_report = file("t.txt");
    // The report is kept in memory and the file removed, so that the comparison below can't be met
    // by what the loud run left behind.
    std::remove(dir.file("t.txt").c_str());
    const run_result quiet = run({"-m", "--quiet"});
    EXPECT_EQ(loud.status, 0);
    EXPECT_EQ(quiet.status, 0);
    // The loud run must show frame progress, or the empty output of the quiet run would prove
    // nothing.
    EXPECT_NE(loud.stdout_text.find(" Frame:"), std::string::npos);
    EXPECT_EQ(quiet.stdout_text, "");
    EXPECT_EQ(file("t.txt"), loud_report);

    // 500 lies above the limit of 200, so the warning is printed although --quiet is given, and
    // nothing else is.
    EXPECT_EQ(run({"--quiet", "-w", "500", "-m"}).stdout_text,
              "Warning!!: Worst Case Computation Length Set to Maximum of 200 Frames!\n");
    const run_result refused = run({"--quiet", "-k", "5"});
    EXPECT_EQ(refused.stdout_text, "Invalid Set Chosen: 5\n");
    EXPECT_EQ(refused.status, 2);
    const run_result missing = run_bandlvl(dir.path().string(), {"--quiet", "-i", "none", "-o", "e.pcm", "-t", "t.txt"});
    EXPECT_EQ(missing.stdout_text, "Error opening reference input file: none !!\n");
    const run_result usage = run_bandlvl(dir.path().string(), {"--quiet"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.stdout_text.rfind("Usage : bandlvl", 0), 0u);
}

TEST_F(LongOptions, MalformedAndUnknownLongOptionsAreRefused)
{
    struct refused {
        std::vector<std::string> extra;
        std::string tail;
        int status;
    };
    // Refused command lines end with the last line of the usage text and status 2, file failures
    // with status 1. On Linux /dev/full opens normally but fails when data is written to it, so
    // those runs reach "Done" before the error appears.
    const refused cases[] = {
        {{"--json"}, "    -v VAD_file       - VAD Flag binary file (One 16 Bits Flag per Frame)\n", 2},
        {{"--frames", ""}, "    -v VAD_file       - VAD Flag binary file (One 16 Bits Flag per Frame)\n", 2},
        {{"--colour"}, "    -v VAD_file       - VAD Flag binary file (One 16 Bits Flag per Frame)\n", 2},
        {{"--json", "no/such/dir.json"}, "Error opening JSON file: no/such/dir.json !!\n", 1},
        {{"--frames", "."}, "Error opening frames file: . !!\n", 1},
        {{"--json", "/dev/full"}, "\n Done.\n\nError writing JSON file: /dev/full !!\n", 1},
        {{"--frames", "/dev/full"}, "\n Done.\n\nError writing frames file: /dev/full !!\n", 1},
    };
    for (const refused& c : cases) {
        const run_result r = run(c.extra);
        EXPECT_EQ(r.status, c.status) << c.extra[0];
        // A shorter output would make the unsigned subtraction below wrap round and substr throw,
        // so the test stops here instead.
        ASSERT_GE(r.stdout_text.size(), c.tail.size());
        EXPECT_EQ(r.stdout_text.substr(r.stdout_text.size() - c.tail.size()), c.tail) << c.extra[0];
    }
    // A long option's name as the value of a short option is that value.
    const run_result named = run_bandlvl(dir.path().string(), {"-i", "--json", "-o", "e.pcm", "-t", "t.txt", "-r", "16000"});
    // 46 is the length of the expected line, its newline included.
    EXPECT_EQ(named.stdout_text.substr(named.stdout_text.size() - 46), "Error opening reference input file: --json !!\n");
}

// The JSON line holds the values of both layouts, equal to what the text report
// prints, and the frames CSV adds up to the same sums.
TEST_F(LongOptions, JsonAndFramesAgreeWithTheReports)
{
    // Both runs name the same JSON file and the same report, and each adds to them: two JSON
    // lines, and a long report followed by one compact line. Only this first run writes the CSV.
    ASSERT_EQ(run({"-k", "0", "-v", "vad.pcm", "-s", "mask.pcm", "--json", "j.json", "--frames", "f.csv"}).status, 0);
    ASSERT_EQ(run({"-k", "0", "-v", "vad.pcm", "-s", "mask.pcm", "-m", "--json", "j.json", "--quiet"}).status, 0);
    const std::vector<std::string> report = lines_of(file("t.txt"));
    const std::vector<std::string> json_lines = lines_of(file("j.json"));
    ASSERT_EQ(json_lines.size(), 2u);
    const json first = json::parse(json_lines[0]);
    const json second = json::parse(json_lines[1]);
    EXPECT_EQ(first["compact_output"], false);
    EXPECT_EQ(second["compact_output"], true);
    // The layout changes how values are printed, not how they are computed, so the bands must be
    // equal exactly.
    EXPECT_EQ(first["bands"], second["bands"]);
    EXPECT_EQ(first["weighted_snr"], second["weighted_snr"]);

    EXPECT_EQ(first["reference"], "r.pcm");
    EXPECT_EQ(first["vad"], "vad.pcm");
    EXPECT_EQ(first["Fs"], 16000);
    EXPECT_EQ(first["l_frame"], 320);
    EXPECT_EQ(first["n_fft"], 512);
    EXPECT_EQ(first["band_set"], 0);
    EXPECT_EQ(first["frames_read"], 50);
    EXPECT_EQ(first["frames_measured"], 33);  // frames 0, 3, ... 48 skipped by the mask
    int active = 0;
    // A frame counts as active only if the mask keeps it too. Of the 13 frames with VAD flag 0,
    // five (0, 12, 24, 36, 48) are also masked, so 33 - 8 = 25 remain.
    for (int f = 0; f < 50; ++f) active += f % 3 != 0 && f % 4 != 0;
    EXPECT_EQ(first["vad_active_frames"], active);

    // Band lines of the text report, from the JSON values.
    const json& bands = first["bands"];
    ASSERT_EQ(bands.size(), 22u);
    ASSERT_EQ(report.size(), 2u + 22u + 3u + 1u);  // command line, frames, bands, rule, compact line
    for (std::size_t b = 0; b < bands.size(); ++b) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "Ener Ratio (Out/In) for critical band %2i (%5.0f Hz - %5.0f Hz) =%+10.6f dB (%+7.2f%%)",
                      int(bands[b]["band"]), double(bands[b]["lower_hz"]), double(bands[b]["upper_hz"]),
                      double(bands[b]["ratio_db"]), double(bands[b]["ratio_percent"]));
        EXPECT_EQ(report[2 + b], line);
        // The quotient is rounded to single before the logarithm, as the exact comparison below
        // needs. The added 1e-5 keeps the logarithm finite: a ratio of 0 gives -50 dB.
        const double ratio = float(double(bands[b]["sum_eval"]) / double(bands[b]["sum_ref"]));
        EXPECT_EQ(double(bands[b]["ratio_db"]), 10.0 * std::log10(ratio + 1e-5));
    }
    EXPECT_EQ(report.back(), format("%6.2f,", double(first["weighted_snr"])) + format("\t%f,", double(first["lsd_bin_mean"])) +
                                 format("\t%f", double(first["lsd_band_mean"])));

    // The CSV: a header and a line per frame read; the measured ones add up to
    // the run's sums (accumulated in single precision by the tool).
    const std::vector<std::string> csv = lines_of(file("f.csv"));
    ASSERT_EQ(csv.size(), 51u);
    EXPECT_EQ(csv[0], "frame,start_s,vad_flag,mask_flag,measured,frame_level,frame_snr,frame_lsd_bin,frame_lsd_band");
    // The 0.01 belongs to the expected quotient, like the 0.01 added to the frame count for the
    // mean distance below.
    double level_sum = 0.01, level_snr_sum = 0, lsd_bin_sum = 0;
    int measured = 0;
    for (int f = 0; f < 50; ++f) {
        std::vector<std::string> cells;
        std::istringstream line(csv[std::size_t(f + 1)]);
        for (std::string cell; std::getline(line, cell, ',');) cells.push_back(cell);
        // getline gives no cell after a final comma. A skipped frame, whose last four cells are
        // empty, would yield 8 cells instead of 9.
        if (csv[std::size_t(f + 1)].back() == ',') cells.push_back("");
        ASSERT_EQ(cells.size(), 9u) << csv[std::size_t(f + 1)];
        EXPECT_EQ(cells[0], std::to_string(f));
        // 320 samples at 16000 Hz last 0.02 s, so frame 7 starts at 0.14 s.
        EXPECT_DOUBLE_EQ(std::stod(cells[1]), f * 0.02);
        EXPECT_EQ(cells[2], f % 4 == 0 ? "0" : "1");
        EXPECT_EQ(cells[3], f % 3 == 0 ? "0" : "1");
        EXPECT_EQ(cells[4], f % 3 == 0 ? "0" : "1");
        // Skipped frames have empty measure cells, not zeros; std::stod would throw on them, hence
        // the continue.
        if (f % 3 == 0) {
            for (std::size_t c = 5; c < 9; ++c) EXPECT_EQ(cells[c], "");
            continue;
        }
        ++measured;
        level_sum += std::stod(cells[5]);
        level_snr_sum += std::stod(cells[5]) * std::stod(cells[6]);
        lsd_bin_sum += std::stod(cells[7]);
    }
    EXPECT_EQ(measured, 33);
    EXPECT_NEAR(double(first["weighted_snr"]), level_snr_sum / level_sum, 1e-4);
    EXPECT_NEAR(double(first["lsd_bin_mean"]), lsd_bin_sum / (measured + 0.01), 1e-4);
}

}  // namespace
