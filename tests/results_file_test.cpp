// Whole runs of the binary: the results file is appended to, never damaged by
// a failing run, and shared safely by parallel runs; read and write errors are
// reported with their status.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fifo.h"
#include "support/pcm.h"
#include "support/run_binary.h"
#include "support/runs_fixture.h"

using namespace bandlvl_test;

namespace {

class Runs : public runs_fixture {};

TEST_F(Runs, ReportsAreAppendedAfterEarlierContent)
{
    const run_result first = run({"-m"});
    ASSERT_EQ(first.status, 0);
    const std::string one = results();
    ASSERT_EQ(one.rfind(earlier, 0), 0u);
    const std::string compact = one.substr(earlier.size());
    EXPECT_EQ(compact.back(), '\n');
    EXPECT_EQ(compact.find('\n'), compact.size() - 1);

    ASSERT_EQ(run({}).status, 0);
    const std::string two = results();
    EXPECT_EQ(two.rfind(one, 0), 0u);
    EXPECT_EQ(two.substr(one.size()).rfind("bandlvl -i r.pcm -o e.pcm -t t.txt -r 8000 \nFor all Frames\n", 0), 0u);
}

// Every failure after the results file was opened leaves its content as it was.
TEST_F(Runs, FailingRunsLeaveTheResultsFileUntouched)
{
    write_pcm(dir.file("short.pcm"), std::vector<std::int16_t>(20, 7));
    write_pcm(dir.file("vad.pcm"), std::vector<std::int16_t>(9, 1));     // 10 frames need 10 flags
    write_pcm(dir.file("mask.pcm"), std::vector<std::int16_t>(1599, 1)); // and 1600 mask values
    struct failing {
        std::vector<std::string> extra;
        std::string tail;  // the end of the console text
        int status;
    };
    const failing cases[] = {
        {{"-v", "vad.pcm"}, "Warning: execution terminated caused by missing data in the VAD file:\n", 1},
        {{"-s", "mask.pcm"},
         "Warning: execution terminated caused by missing data in the mask file:\n"
         "         the mask file must have the same length as the Noise suppressed output!",
         1},
        {{"-i", "short.pcm", "-l", "256"},
         "Warning: execution terminated caused by missing data in the original signal file!", 1},
        {{"-o", "short.pcm", "-l", "256"},
         "Warning: execution terminated caused by missing data in the processed signal file!", 1},
        {{"-i", "/proc/self/mem"}, "Error reading reference input file: /proc/self/mem !!\n", 1},
        {{"-o", "/proc/self/mem"}, "Error reading evaluated input file: /proc/self/mem !!\n", 1},
        {{"-v", "/proc/self/mem"}, "Error reading VAD input file: /proc/self/mem !!\n", 1},
        {{"-s", "/proc/self/mem"}, "Error reading mask input file: /proc/self/mem !!\n", 1},
        {{"-i", "/proc/self/mem", "-l", "256"}, "Error reading reference input file: /proc/self/mem !!\n", 1},
        {{"-k", "9"}, "Invalid Set Chosen: 9\n", 2},
        {{"-i", "missing.pcm"}, "Error opening reference input file: missing.pcm !!\n", 1},
        {{"-r", "11025"}, "Incorrect sampling frequency specified.\n\n", 2},
    };
    for (const failing& c : cases) {
        SCOPED_TRACE(c.extra[0] + " " + c.extra[1]);
        const run_result r = run(c.extra);
        EXPECT_EQ(r.status, c.status);
        const std::string& text = r.stdout_text;
        if (c.tail.find("Incorrect") == 0) {
            EXPECT_NE(text.find(c.tail), std::string::npos);
        } else {
            ASSERT_GE(text.size(), c.tail.size());
            EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail);
        }
        EXPECT_EQ(text.find("Done"), std::string::npos);
        EXPECT_EQ(results(), earlier);
    }
    // The progress line of the frame at which the VAD file ran short comes just
    // before the warning, which overwrites it from its start.
    EXPECT_NE(run({"-v", "vad.pcm"}).stdout_text.find(" Frame:     9\rWarning"), std::string::npos);
}

TEST_F(Runs, AFullDeviceIsAWriteError)
{
    const run_result r = run_bandlvl(dir.path().string(),
                                     {"-i", "r.pcm", "-o", "e.pcm", "-t", "/dev/full", "-r", "8000"});
    EXPECT_EQ(r.status, 1);
    const std::string tail = "\n Done.\n\nError writing results text file: /dev/full !!\n";
    ASSERT_GE(r.stdout_text.size(), tail.size());
    EXPECT_EQ(r.stdout_text.substr(r.stdout_text.size() - tail.size()), tail);
}

TEST_F(Runs, ResultsFileIsCreatedWhenTheOptionIsRead)
{
    const run_result r = run_bandlvl(dir.path().string(),
                                     {"-t", "new.txt", "-i", "r.pcm", "-o", "e.pcm", "-r", "44100"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(std::filesystem::exists(dir.file("new.txt")));
    EXPECT_EQ(read_bytes(dir.file("new.txt")), "");
}

// Many runs appending different reports to one file at once: every report
// arrives whole, none is mixed with another. Half the reports are long (set 0,
// the per-band layout with up to 18 band lines). Each run reads its reference
// through its own named pipe, and the pipes are fed only once every run of the
// round has opened its pipe: all the runs are alive together, start their
// frames at the same moment and append at about the same time.
TEST_F(Runs, ParallelRunsNeverInterleave)
{
    std::vector<std::vector<std::string>> variants;
    for (int k = 0; k < 4; ++k) {
        for (const bool compact : {true, false}) {
            for (const char* band : {"0", "1", "2", "3"}) {
                variants.push_back({"-k", std::to_string(k), "-b", band});
                if (compact) variants.back().push_back("-m");
            }
        }
    }
    for (const char* window : {"160", "200", "256", "400"}) {
        for (int band = 0; band < 8; ++band) variants.push_back({"-k", "0", "-l", window, "-b", std::to_string(band)});
    }
    ASSERT_EQ(variants.size(), 64u);
    const std::string reference = read_bytes(dir.file("r.pcm"));
    const auto input = [](std::size_t v) { return "in" + std::to_string(v); };
    const auto args_of = [&](std::size_t v) {
        std::vector<std::string> args{"-i", input(v), "-o", "e.pcm", "-t", "t.txt", "-r", "8000"};
        args.insert(args.end(), variants[v].begin(), variants[v].end());
        return args;
    };
    const int rounds = 5;
    // Each report alone, for comparison, from a regular file; then the pipe.
    std::map<std::string, int> expected;
    for (std::size_t v = 0; v < variants.size(); ++v) {
        write_bytes(dir.file(input(v)), reference);
        write_bytes(dir.file("t.txt"), "");
        ASSERT_EQ(run_bandlvl(dir.path().string(), args_of(v)).status, 0);
        expected[results()] += rounds;
        std::filesystem::remove(dir.file(input(v)));
        make_fifo(dir.file(input(v)));
    }
    write_bytes(dir.file("t.txt"), "");
    for (int round = 0; round < rounds; ++round) {
        start_gate gate(variants.size());
        std::vector<std::unique_ptr<fifo_feeder>> feeders;
        std::vector<std::future<int>> runs;
        for (std::size_t v = 0; v < variants.size(); ++v) {
            fifo_plan plan;
            plan.bytes = reference;
            plan.chunk = reference.size();
            plan.on_open = [&gate](int) { gate.arrive_and_wait(); };
            feeders.push_back(std::make_unique<fifo_feeder>(dir.file(input(v)), std::move(plan)));
            runs.push_back(std::async(std::launch::async,
                                      [&, v] { return run_bandlvl(dir.path().string(), args_of(v)).status; }));
        }
        for (auto& r : runs) EXPECT_EQ(r.get(), 0);
        for (auto& feeder : feeders) EXPECT_TRUE(feeder->finish());
        EXPECT_TRUE(gate.opened()) << "not every run of round " << round << " was waiting at the start";
    }
    std::string all = results();
    std::size_t at = 0;
    while (at < all.size()) {
        bool matched = false;
        for (auto& [report, left] : expected) {
            if (left > 0 && all.compare(at, report.size(), report) == 0) {
                --left;
                at += report.size();
                matched = true;
                break;
            }
        }
        ASSERT_TRUE(matched) << "garbled report at byte " << at;
    }
    for (const auto& [report, left] : expected) EXPECT_EQ(left, 0) << report;
}
}  // namespace
