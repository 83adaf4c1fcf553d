// What the binary says on standard error beside its console text: one line
// for every refused command line, naming what was refused and why, while
// standard output keeps its exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/failure.h"
#include "support/pcm.h"
#include "support/run_binary.h"

using namespace bandlvl_test;

namespace {

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Diagnostics, EveryRefusedCommandLineSaysWhyOnStandardError)
{
    temp_dir dir;
    write_pcm(dir.file("r.pcm"), tone(1600, 8000, 440, 8000));
    write_pcm(dir.file("e.pcm"), tone(1600, 5000, 440, 8000));
    const std::string usage = bandlvl::usage_text;
    const std::string rate = "Incorrect sampling frequency specified.\n\n" + usage;
    const std::vector<std::string> files = {"-i", "r.pcm", "-o", "e.pcm", "-t", "t.txt"};
    const auto with_files = [&](std::vector<std::string> rest) {
        std::vector<std::string> args = files;
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    };
    struct refusal {
        std::vector<std::string> args;
        std::string stdout_tail;  // the end of standard output, as before
        std::string why;          // standard error, after "bandlvl: "
        int status;
    };
    const refusal cases[] = {
        {{}, usage, "too few arguments (0); -i, -o, -t and -r with their values are needed", 2},
        {{"-i", "r.pcm", "-o"}, usage, "too few arguments (3); -i, -o, -t and -r with their values are needed", 2},
        {with_files({"8000"}), usage, "unexpected argument '8000' where an option was expected", 2},
        {with_files({""}), usage, "unexpected argument '' where an option was expected", 2},
        {with_files({"-"}), usage, "a lone - where an option was expected", 2},
        {with_files({"-x", "1", "-r", "8000"}), usage, "unknown option -x", 2},
        {with_files({"-r", "8000", "--jsn", "j.json"}), usage, "unknown option --jsn; did you mean --json?", 2},
        {with_files({"-r", "8000", "--frame", "f.csv"}), usage, "unknown option --frame; did you mean --frames?", 2},
        {with_files({"-r", "8000", "--json=j.json"}), usage,
         "unknown option --json=j.json; give the value as the next argument: --json j.json", 2},
        {with_files({"-r", "8000", "--colour"}), usage, "unknown option --colour", 2},
        {with_files({"-r", "8000", "--json"}), usage, "--json needs a file name as the next argument", 2},
        {with_files({"-r", "8000", "--frames", ""}), usage, "--frames needs a file name as the next argument", 2},
        {with_files({"-r"}), usage, "option -r needs a value", 2},
        {with_files({"-r", "8000", "-f"}), usage, "option -f needs a value", 2},
        {{"-i", "", "-o", "e.pcm", "-t", "t.txt", "-r", "8000"}, usage, "option -i needs a file name, not an empty value", 2},
        {{"-i", "r.pcm", "-o", "e.pcm", "-t", "", "-r", "8000"}, usage, "option -t needs a file name, not an empty value", 2},
        {{"-i", "r.pcm", "-o", "e.pcm", "-r", "8000"}, usage, "missing mandatory option -t (results text file)", 2},
        {{"-o", "e.pcm", "-k", "1", "-m"}, usage,
         "missing mandatory options -i (reference file), -t (results text file), -r (sampling frequency)", 2},
        {with_files({"-m"}), usage, "missing mandatory option -r (sampling frequency)", 2},
        {with_files({"-r", "-8000"}), usage,
         "sampling frequency -8000 Hz is negative; supported are 8000, 16000, 32000 and 48000 Hz", 2},
        {with_files({"-r", "44100"}), rate, "unsupported sampling frequency 44100 Hz; supported are 8000, 16000, 32000 and 48000 Hz", 2},
        {with_files({"-r", "8000.5"}), rate, "unsupported sampling frequency 8000.5 Hz; supported are 8000, 16000, 32000 and 48000 Hz", 2},
        {with_files({"-r", "fast"}), rate, "unsupported sampling frequency 0 Hz; supported are 8000, 16000, 32000 and 48000 Hz", 2},
        {with_files({"-r", "8000", "-f", "-3"}), usage, "option -f: frame length -3 is outside 1..4096", 2},
        {with_files({"-r", "8000", "-f", "40000"}), usage, "option -f: frame length -25536 is outside 1..4096", 2},
        {with_files({"-r", "8000", "-l", "-1"}), usage, "option -l: window length -1 is outside 1..4096", 2},
        {with_files({"-r", "8000", "-b", "25"}), usage, "option -b: start band 25 is outside 0..24", 2},
        {with_files({"-r", "8000", "-c", "-1"}), usage, "option -c: stop band -1 is outside 0..24", 2},
        {with_files({"-r", "8000", "-k", "4"}), "Invalid Set Chosen: 4\n", "option -k: band set 4 is outside 0..3", 2},
        {with_files({"-k", "-1", "-r", "8000"}), "Invalid Set Chosen: -1\n", "option -k: band set -1 is outside 0..3", 2},
    };
    for (const refusal& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += "'" + a + "' ";
        SCOPED_TRACE(name);
        const run_result r = run_bandlvl(dir.path().string(), c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(ends_with(r.stdout_text, c.stdout_tail)) << r.stdout_text;
        EXPECT_EQ(r.stdout_text.find("bandlvl: "), std::string::npos);
        EXPECT_EQ(r.stderr_text, "bandlvl: " + c.why + "\n");
    }

    // An accepted command line says nothing there.
    const run_result ok = run_bandlvl(dir.path().string(), with_files({"-r", "8000"}));
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.stderr_text, "");
}

}  // namespace
