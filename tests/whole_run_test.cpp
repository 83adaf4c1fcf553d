// Whole runs of the binary on the committed cases of tests/data/runs, each
// compared byte for byte with outputs computed independently of the tool, and
// the same with --threads 1, 2, 3 and 8 before the case's arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/pcm.h"
#include "support/run_binary.h"

namespace fs = std::filesystem;
using namespace bandlvl_test;

namespace {

const fs::path runs_dir = fs::path(BANDLVL_TEST_DATA) / "runs";

std::vector<std::string> case_names()
{
    std::vector<std::string> names;
    if (fs::is_directory(runs_dir)) {
        for (const auto& entry : fs::directory_iterator(runs_dir)) {
            if (entry.is_directory() && fs::exists(entry.path() / "args"))
                names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> read_lines(const fs::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// An empty or missing case folder would leave the cases below with nothing
// to run, and the suite green.
TEST(WholeRunCases, AreFound)
{
    EXPECT_FALSE(case_names().empty()) << "no whole-run cases in " << runs_dir
                                       << " (python3 tests/oracle/make_runs.py writes them)";
}

// A case, and the --threads value given before its arguments ("" for none).
using run_case = std::tuple<std::string, std::string>;

class WholeRun : public testing::TestWithParam<run_case> {};

TEST_P(WholeRun, MatchesExpectedOutputs)
{
    const auto& [name, threads] = GetParam();
    const fs::path case_dir = runs_dir / name;
    temp_dir dir;
    for (const auto& entry : fs::directory_iterator(case_dir)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("expected_", 0) != 0 && file != "args") fs::copy_file(entry.path(), dir.path() / file);
    }
    std::vector<std::string> args = read_lines(case_dir / "args");
    if (!threads.empty()) args.insert(args.begin(), {"--threads", threads});
    const run_result result = run_bandlvl(dir.path().string(), args);

    EXPECT_EQ(result.status, std::stoi(read_bytes((case_dir / "expected_status").string())));
    EXPECT_EQ(result.stdout_text, read_bytes((case_dir / "expected_stdout").string()));
    EXPECT_EQ(read_bytes(dir.file("results.txt")),
              read_bytes((case_dir / "expected_results").string()));
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeRun,
                         testing::Combine(testing::ValuesIn(case_names()), testing::Values("", "1", "2", "3", "8")),
                         [](const testing::TestParamInfo<run_case>& param) {
                             std::string name = std::get<0>(param.param);
                             std::replace_if(name.begin(), name.end(),
                                             [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             const std::string& threads = std::get<1>(param.param);
                             return threads.empty() ? name : name + "_threads" + threads;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WholeRun);

}  // namespace
