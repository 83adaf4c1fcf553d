// Runs the real bandlvl executable in a folder and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace bandlvl_test {

struct run_result {
    int status = -1;     // exit status, or -1 when it did not exit normally
    int signal = 0;      // the signal that ended it, if one did
    std::string stdout_text;
    std::string stderr_text;  // standard error, unless the setup closes it
};

// What the binary starts with, for fault injection.
struct run_setup {
    enum class output {
        captured,     // a pipe read into stdout_text
        closed,       // descriptor 1 closed
        full,         // /dev/full
        broken_pipe,  // a pipe whose reader has gone
    };
    output standard_output = output::captured;
    bool close_input_and_error = false;  // descriptors 0 and 2 closed, else 0 is /dev/null
    long file_size_limit = -1;           // RLIMIT_FSIZE in bytes, when not negative
    long stack_limit = -1;               // RLIMIT_STACK in bytes, when not negative
    int user = -1;                       // a user (and group) id to run as, when not negative
    std::string preload;                 // a library for LD_PRELOAD, when not empty
};

// Runs the binary with argv[0] "bandlvl" and the given arguments, in folder dir,
// with standard input from /dev/null.
run_result run_bandlvl(const std::string& dir, const std::vector<std::string>& args, const run_setup& setup = {});

// Why user (a user and group id) cannot run the binary as run_bandlvl starts
// it in folder dir, or empty when it can: every folder on the binary's path
// must let the user through, the binary must be executable, and readable too
// under an emulator (which opens it as that user); dir must let the user in.
// Checked in a child process that takes the user's ids.
std::string why_user_cannot_run(int user, const std::string& dir);

// The exit status that run_bandlvl gives when the child could not be set up as
// asked (it never ran the binary).
inline constexpr int setup_failed_status = 126;

}  // namespace bandlvl_test
