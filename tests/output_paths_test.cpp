// Outputs that name an input or another output: the command line is refused
// before anything is written, and every file stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/pcm.h"
#include "support/run_binary.h"
#include "support/runs_fixture.h"

namespace fs = std::filesystem;
using namespace bandlvl_test;

namespace {

class OutputPaths : public runs_fixture {
protected:
    void SetUp() override
    {
        runs_fixture::SetUp();
        write_pcm(dir.file("v.pcm"), std::vector<std::int16_t>(10, 1));
        write_pcm(dir.file("m.pcm"), std::vector<std::int16_t>(1600, 1));
        fs::create_symlink("r.pcm", dir.file("link.pcm"));
        fs::create_directory(dir.file("sub"));
    }
    std::vector<std::string> contents() const
    {
        std::vector<std::string> bytes;
        for (const char* name : {"r.pcm", "e.pcm", "t.txt", "v.pcm", "m.pcm"}) bytes.push_back(read_bytes(dir.file(name)));
        return bytes;
    }
};

TEST_F(OutputPaths, AnOutputThatIsAnInputOrAnotherOutputIsRefused)
{
    struct refused_case {
        std::vector<std::string> args;  // after -i r.pcm -o e.pcm -r 8000
        std::string names;              // the two files the message names
    };
    const refused_case cases[] = {
        {{"-t", "t.txt", "--frames", "t.txt"}, "--frames t.txt is -t t.txt"},
        {{"-t", "t.txt", "--frames", "r.pcm"}, "--frames r.pcm is -i r.pcm"},
        {{"-t", "t.txt", "--json", "e.pcm"}, "--json e.pcm is -o e.pcm"},
        {{"-t", "link.pcm"}, "-t link.pcm is -i r.pcm"},
        {{"-t", "t.txt", "-v", "v.pcm", "--frames", "v.pcm"}, "--frames v.pcm is -v v.pcm"},
        {{"-t", "t.txt", "-s", "m.pcm", "--json", "sub/../m.pcm"}, "--json sub/../m.pcm is -s m.pcm"},
        // neither there yet: compared by their resolved paths
        {{"-t", "t.txt", "--frames", "new.out", "--json", "sub/../new.out"}, "--json sub/../new.out is --frames new.out"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.names);
        const std::vector<std::string> before = contents();
        std::vector<std::string> args = {"-i", "r.pcm", "-o", "e.pcm", "-r", "8000"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run_with(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.stderr_text, "bandlvl: " + c.names + ": no output may be an input or another output\n");
        EXPECT_EQ(contents(), before);
        EXPECT_FALSE(fs::exists(dir.file("new.out")));
    }
    // Still allowed: the JSON file that is the results file, and devices
    // named twice.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--json", "t.txt"},
                                                  {"--json", "/dev/null", "--frames", "/dev/null"}}) {
        SCOPED_TRACE(extra[1] + " " + extra.back());
        EXPECT_EQ(run(extra).status, 0);
    }
}

}  // namespace
