// Whole runs in one process, as the fuzz targets make them: nothing of a run
// survives into the next, so the same run gives the same console text and the
// same report however many runs, failing or not, came before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/console.h"
#include "app/run.h"
#include "support/pcm.h"

using namespace bandlvl;
using namespace bandlvl_test;

namespace {

struct in_process_run {
    int status;
    std::string console;
    std::string appended;  // what the run added to the results file
};

TEST(InProcess, RunsLeaveNothingBehind)
{
    temp_dir dir;
    write_pcm(dir.file("r.pcm"), tone(4000, 8000, 440, 16000));
    write_pcm(dir.file("e.pcm"), tone(4000, 5000, 440, 16000));
    write_pcm(dir.file("v.pcm"), std::vector<std::int16_t>(11, 1));
    write_pcm(dir.file("short.pcm"), std::vector<std::int16_t>(100, 3));
    write_bytes(dir.file("t.txt"), "");
    const auto run_once = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"bandlvl", "-i", dir.file("r.pcm"), "-o", dir.file("e.pcm"),
                                      "-t", dir.file("t.txt"), "-r", "16000"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string before = read_bytes(dir.file("t.txt"));
        string_console out;
        const int status = run(args, out);
        return in_process_run{status, out.text(), read_bytes(dir.file("t.txt")).substr(before.size())};
    };
    // Runs that differ in every setting the run derives: lengths, band set,
    // layout, VAD, and failures part-way.
    const std::vector<std::vector<std::string>> runs = {
        {"-k", "0", "-l", "512", "-f", "160", "--json", dir.file("j.json")},
        {"-m", "-k", "2", "-b", "3", "-c", "9"},
        {"-v", dir.file("v.pcm"), "-k", "0", "-f", "320", "-l", "100"},
        {"-i", dir.file("short.pcm"), "-l", "1024"},
        {"-k", "3", "--frames", dir.file("f.csv")},
        {"-k", "7"},
    };
    std::vector<in_process_run> first;
    for (const auto& extra : runs) first.push_back(run_once(extra));
    ASSERT_EQ(first[0].status, 0);
    ASSERT_EQ(first[2].status, 1);  // 12 frames, 11 VAD flags
    ASSERT_EQ(first[3].status, 1);  // the pre-read runs short
    // Again, in the opposite order.
    for (std::size_t i = runs.size(); i-- > 0;) {
        SCOPED_TRACE(i);
        const in_process_run again = run_once(runs[i]);
        EXPECT_EQ(again.status, first[i].status);
        EXPECT_EQ(again.console, first[i].console);
        EXPECT_EQ(again.appended, first[i].appended);
    }
}

}  // namespace
