// Fixtures of the whole-run tests: a folder with a short reference and
// evaluated signal at 8000 Hz and a results file that holds an earlier report;
// a folder with a one-second noisy tone pair at 16000 Hz.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pcm.h"
#include "support/run_binary.h"

namespace bandlvl_test {

class runs_fixture : public testing::Test {
protected:
    void SetUp() override
    {
        write_pcm(dir.file("r.pcm"), tone(1600, 8000, 440, 8000));
        write_pcm(dir.file("e.pcm"), tone(1600, 5000, 440, 8000));
        write_bytes(dir.file("t.txt"), earlier);
    }
    // The binary on the fixture's files (-i r.pcm -o e.pcm -t t.txt -r 8000) and extra.
    run_result run(const std::vector<std::string>& extra, const run_setup& setup = {}) const
    {
        std::vector<std::string> args = base_args;
        args.insert(args.end(), extra.begin(), extra.end());
        return run_with(args, setup);
    }
    // The binary with args alone.
    run_result run_with(const std::vector<std::string>& args, const run_setup& setup = {}) const
    {
        return run_bandlvl(dir.path().string(), args, setup);
    }
    std::string results() const { return read_bytes(dir.file("t.txt")); }

    temp_dir dir;
    const std::string earlier = "an earlier report\n";
    const std::vector<std::string> base_args = {"-i", "r.pcm", "-o", "e.pcm", "-t", "t.txt", "-r", "8000"};
};

// r.pcm and e.pcm: one second of a noisy 1000 Hz tone at 16000 Hz, the
// evaluated one quieter and with other noise; results go to t.txt.
class tone_pair_fixture : public testing::Test {
protected:
    void SetUp() override
    {
        write_pcm(dir.file("r.pcm"), noisy_tone(16000, 9000, 1));
        write_pcm(dir.file("e.pcm"), noisy_tone(16000, 4000, 2));
    }
    run_result run(const std::vector<std::string>& extra, const std::string& ref = "r.pcm",
                   const std::string& eval = "e.pcm") const
    {
        std::vector<std::string> args{"-i", ref, "-o", eval, "-t", "t.txt", "-r", "16000"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_bandlvl(dir.path().string(), args);
    }
    std::string file(const std::string& name) const { return read_bytes(dir.file(name)); }

    temp_dir dir;
};

}  // namespace bandlvl_test
