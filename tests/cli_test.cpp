// Whole runs of the binary: the results file is appended to, never damaged by
// a failing run, and shared safely by parallel runs; read and write errors are
// reported with their status.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "support/pcm.h"
#include "support/run_binary.h"

using namespace bandlvl_test;

namespace {

// Sine plus a ripple of a tenth of its amplitude, with i * i % 977 as the phase, so each call
// gives the same samples. The peak stays within 1.1 * amplitude, 8800 for the 8000 used here; an
// amplitude above about 29788 could leave the 16-bit range in the cast.
std::vector<std::int16_t> tone(std::size_t n, double amplitude, double hz, double Fs)
{
    std::vector<std::int16_t> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / Fs) +
                                        0.1 * amplitude * std::sin(double(i * i % 977))));
    return x;
}

class Runs : public testing::Test {
protected:
    // Runs before each test on a fixture of its own, so a test may overwrite t.txt or add files
    // without touching another. The failing cases count on the 1600 samples written here.
    void SetUp() override
    {
        write_pcm(dir.file("r.pcm"), tone(1600, 8000, 440, 8000));
        write_pcm(dir.file("e.pcm"), tone(1600, 5000, 440, 8000));
        write_bytes(dir.file("t.txt"), earlier);
    }
    // The extra options follow the defaults, so a test replaces an input by giving its option
    // again: with {"-i", "short.pcm"} the line holds two -i options, and the expected failure
    // comes from the later one.
    run_result run(std::vector<std::string> extra)
    {
        std::vector<std::string> args{"-i", "r.pcm", "-o", "e.pcm", "-t", "t.txt", "-r", "8000"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_bandlvl(dir.path().string(), args);
    }
    std::string results() const { return read_bytes(dir.file("t.txt")); }

    temp_dir dir;
    const std::string earlier = "an earlier report\n";
};

TEST_F(Runs, ReportsAreAppendedAfterEarlierContent)
{
    const run_result first = run({"-m"});
    ASSERT_EQ(first.status, 0);
    const std::string one = results();
    // rfind from position 0 can match only at the start, so this is a prefix test. It has to stop
    // the test, because the substr below relies on those bytes.
    ASSERT_EQ(one.rfind(earlier, 0), 0u);
    const std::string compact = one.substr(earlier.size());
    EXPECT_EQ(compact.back(), '\n');
    // The first line feed is also the last byte, so the -m report is exactly one line.
    EXPECT_EQ(compact.find('\n'), compact.size() - 1);

    ASSERT_EQ(run({}).status, 0);
    const std::string two = results();
    EXPECT_EQ(two.rfind(one, 0), 0u);
    // Without -m the report opens with the command line, a space after its last argument. A change
    // to the defaults in run() has to be made here too.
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
    // On Linux /proc/self/mem opens but a read at offset 0 fails, which sets read errors apart
    // from the open error of missing.pcm. Refused option values end with status 2, file trouble
    // with 1.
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
            // Sizes are unsigned: with a shorter output the subtraction would wrap and substr
            // would throw, so the test stops here first.
            ASSERT_GE(text.size(), c.tail.size());
            EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail);
        }
        EXPECT_EQ(text.find("Done"), std::string::npos);
        // The cases share one t.txt, so a case that changed it would make the later ones fail here
        // too.
        EXPECT_EQ(results(), earlier);
    }
    // The progress line of the frame at which the VAD file ran short comes just
    // before the warning, which overwrites it from its start.
    EXPECT_NE(run({"-v", "vad.pcm"}).stdout_text.find(" Frame:     9\rWarning"), std::string::npos);
}

TEST_F(Runs, AFullDeviceIsAWriteError)
{
    // On Linux /dev/full can be opened, but writes to it fail for lack of space. The expected text
    // has Done ahead of the error, so the status must be 1 even though the measurement finished.
    const run_result r = run_bandlvl(dir.path().string(),
                                     {"-i", "r.pcm", "-o", "e.pcm", "-t", "/dev/full", "-r", "8000"});
    EXPECT_EQ(r.status, 1);
    const std::string tail = "\n Done.\n\nError writing results text file: /dev/full !!\n";
    ASSERT_GE(r.stdout_text.size(), tail.size());
    EXPECT_EQ(r.stdout_text.substr(r.stdout_text.size() - tail.size()), tail);
}

TEST_F(Runs, ResultsFileIsCreatedWhenTheOptionIsRead)
{
    // -t stands before the sampling rate that is refused, so the file has to exist although the
    // run ends with status 2.
    const run_result r = run_bandlvl(dir.path().string(),
                                     {"-t", "new.txt", "-i", "r.pcm", "-o", "e.pcm", "-r", "44100"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(std::filesystem::exists(dir.file("new.txt")));
    EXPECT_EQ(read_bytes(dir.file("new.txt")), "");
}

// Many runs appending different reports to one file at once: every report
// arrives whole, none is mixed with another.
TEST_F(Runs, ParallelRunsNeverInterleave)
{
    // Drops the earlier text, since the check at the end reads the file as reports from byte 0.
    write_bytes(dir.file("t.txt"), "");
    std::vector<std::vector<std::string>> variants;
    for (int k = 0; k < 4; ++k) {
        for (const bool compact : {true, false}) {
            for (const char* band : {"0", "1", "2", "3"}) {
                variants.push_back({"-k", std::to_string(k), "-b", band});
                if (compact) variants.back().push_back("-m");
            }
        }
    }
    ASSERT_EQ(variants.size(), 32u);
    // Each report alone, for comparison.
    std::map<std::string, int> expected;
    for (std::size_t v = 0; v < variants.size(); ++v) {
        std::vector<std::string> args{"-i", "r.pcm", "-o", "e.pcm", "-t", "alone" + std::to_string(v), "-r", "8000"};
        args.insert(args.end(), variants[v].begin(), variants[v].end());
        ASSERT_EQ(run_bandlvl(dir.path().string(), args).status, 0);
    }
    const int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::future<int>> runs;
        for (std::size_t v = 0; v < variants.size(); ++v) {
            // v is captured by value because the loop changes it while the threads run. The rest
            // is by reference, which holds because the futures are collected before the round
            // ends.
            runs.push_back(std::async(std::launch::async, [&, v] {
                std::vector<std::string> args{"-i", "r.pcm", "-o", "e.pcm", "-t", "t.txt", "-r", "8000"};
                args.insert(args.end(), variants[v].begin(), variants[v].end());
                return run_bandlvl(dir.path().string(), args).status;
            }));
        }
        for (auto& r : runs) EXPECT_EQ(r.get(), 0);
    }
    // The alone-runs name their own results file on their command line, so
    // compare each parallel report with its alone twin after renaming.
    for (std::size_t v = 0; v < variants.size(); ++v) {
        std::string report = read_bytes(dir.file("alone" + std::to_string(v)));
        const std::string name = "alone" + std::to_string(v) + " ";
        if (const auto at = report.find(name); at != std::string::npos) report.replace(at, name.size(), "t.txt ");
        // Variants that give the same text share one entry and add up: two of them would be
        // expected 10 times, not 5.
        expected[report] += rounds;
    }
    std::string all = results();
    std::size_t at = 0;
    // Takes the file apart from front to back: at each position a report still owed must match
    // whole, which uses up one copy and moves past it. If none fits, the test stops, as the
    // position would no longer advance. 32 variants in 5 rounds make 160 reports.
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
