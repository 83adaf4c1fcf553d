// Runs the real bandlvl executable in a folder and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace bandlvl_test {

struct run_result {
    int status = -1;     // exit status, or -1 when it did not exit normally
    std::string stdout_text;
};

// Runs the binary with argv[0] "bandlvl" and the given arguments, in folder dir,
// with standard input from /dev/null.
run_result run_bandlvl(const std::string& dir, const std::vector<std::string>& args);

}  // namespace bandlvl_test
