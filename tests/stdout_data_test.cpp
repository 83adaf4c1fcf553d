// --json - and --frames -: the data on standard output and nothing else, the
// console text on standard error, the same bytes as the files would get.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pcm.h"
#include "support/run_binary.h"
#include "support/runs_fixture.h"

using namespace bandlvl_test;

namespace {

class StdoutData : public runs_fixture {};

TEST_F(StdoutData, JsonAndFramesOnStandardOutput)
{
    const run_result to_files = run({"-k", "0", "--json", "j.json", "--frames", "f.csv"});
    ASSERT_EQ(to_files.status, 0);
    const std::string report = results().substr(earlier.size());
    const std::string json = read_bytes(dir.file("j.json"));
    const std::string frames = read_bytes(dir.file("f.csv"));
    ASSERT_FALSE(json.empty());
    ASSERT_FALSE(frames.empty());

    struct data_case {
        std::vector<std::string> extra;
        std::string data;       // standard output, whole
        std::string json_file;  // what j.json then holds
    };
    const data_case cases[] = {
        {{"--json", "-", "--frames", "f.csv"}, json, ""},
        {{"--frames", "-", "--json", "j.json"}, frames, json},
        {{"--frames", "-", "--quiet"}, frames, ""},
    };
    for (const data_case& c : cases) {
        SCOPED_TRACE(c.extra[0]);
        write_bytes(dir.file("t.txt"), "");
        write_bytes(dir.file("j.json"), "");
        std::vector<std::string> extra = {"-k", "0"};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        const run_result r = run(extra);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.stdout_text, c.data);
        // The console text, to its last byte, on standard error instead.
        const bool quiet = c.extra.back() == "--quiet";
        EXPECT_EQ(r.stderr_text.find("Levmeter, V1.0"), quiet ? std::string::npos : 68u) << r.stderr_text;
        EXPECT_EQ(r.stderr_text.find("\n Done.\n\n\n") == std::string::npos, quiet) << r.stderr_text;
        const std::string text = results();
        EXPECT_EQ(text.substr(text.find('\n')), report.substr(report.find('\n')));
        EXPECT_EQ(read_bytes(dir.file("j.json")), c.json_file);
        if (c.extra[0] == "--json") {
            EXPECT_EQ(read_bytes(dir.file("f.csv")), frames);
        }
    }

    // Both cannot share standard output.
    const run_result both = run({"--json", "-", "--frames", "-"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.stderr_text, "bandlvl: --json - and --frames - cannot both write to standard output\n");

    // A JSON line that standard output does not take fails the run, which then
    // takes its report back.
    write_bytes(dir.file("t.txt"), earlier);
    run_setup full;
    full.standard_output = run_setup::output::full;
    const run_result lost = run({"--json", "-"}, full);
    EXPECT_EQ(lost.status, 1);
    EXPECT_NE(lost.stderr_text.find("Error writing JSON file: - !!\n"), std::string::npos) << lost.stderr_text;
    EXPECT_EQ(results(), earlier);

    // --help says where the console text goes.
    const std::string help = run_with({"--help"}).stdout_text;
    EXPECT_NE(help.find("(FILE - for either: standard output, which then carries only that\n"
                        "                   data; the console text goes to standard error)"),
              std::string::npos)
        << help;
}

}  // namespace
