// run_bandlvl: fork, exec and pipes for standard output and standard error.
#include "support/run_binary.h"

#include "support/launcher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bandlvl_test {

namespace {

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void start_child(const std::string& dir, std::vector<char*>& argv, const run_setup& setup,
                              const int out_pipe[2], const int err_pipe[2], char* const* envp)
{
    using output = run_setup::output;
    switch (setup.standard_output) {
    case output::captured:
    // Both cases write to a pipe; for broken_pipe the parent closed the read end before the fork,
    // so the first write meets no reader.
    case output::broken_pipe:
        ::dup2(out_pipe[1], 1);
        break;
    case output::closed:
        ::close(1);
        break;
    case output::full: {
        // Writes to /dev/full fail with ENOSPC, as on a full disk.
        const int full_fd = ::open("/dev/full", O_WRONLY);
        if (full_fd < 0 || ::dup2(full_fd, 1) < 0) ::_exit(setup_failed_status);
        ::close(full_fd);
        break;
    }
    }
    // A read end kept open in the child would count as a reader, and a spare write end could
    // outlive descriptor 1. An end of -1 was never made or is already closed.
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    if (out_pipe[1] >= 0) ::close(out_pipe[1]);
    if (err_pipe[1] >= 0) {
        ::dup2(err_pipe[1], 2);
        ::close(err_pipe[0]);
        ::close(err_pipe[1]);
    }
    if (setup.close_input_and_error) {
        ::close(0);
        ::close(2);
    } else {
        // open takes the lowest free descriptor. With standard output closed that can be 1, and
        // closing it after the copy leaves 1 closed again; if it is 0, it is already in place.
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0 && null_fd != 0) {
            ::dup2(null_fd, 0);
            ::close(null_fd);
        }
    }
    // The limits are set before the change of user, because raising a hard limit takes a privilege
    // that setuid can give up.
    if (setup.file_size_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(setup_failed_status);
    }
    if (setup.stack_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(setup.stack_limit), static_cast<rlim_t>(setup.stack_limit)};
        if (::setrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(setup_failed_status);
    }
    if (setup.user >= 0) {
        const auto id = static_cast<uid_t>(setup.user);
        // The order matters: once setuid has dropped root, the groups can no longer be changed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(setup_failed_status);
    }
    // This runs with the new user's ids, so that user must be able to enter dir;
    // why_user_cannot_run checks the same beforehand.
    if (::chdir(dir.c_str()) != 0) ::_exit(setup_failed_status);
    // Ignored signals stay ignored across exec; the binary starts as from a
    // shell, whatever the test program ignores (the pipe feeders ignore SIGPIPE).
    std::signal(SIGPIPE, SIG_DFL);
    // By default a write past file_size_limit raises this signal and ends the process; if it
    // stayed ignored, the write would fail with EFBIG instead.
    std::signal(SIGXFSZ, SIG_DFL);
    if (launcher_words[0] && envp) {
        ::execvpe(launcher_words[0], argv.data(), envp);
    } else if (launcher_words[0]) {
        ::execvp(launcher_words[0], argv.data());
    } else if (envp) {
        ::execve(BANDLVL_BINARY, argv.data(), envp);
    } else {
        ::execv(BANDLVL_BINARY, argv.data());
    }
    ::_exit(setup_failed_status);
}

}  // namespace

std::string why_user_cannot_run(int user, const std::string& dir)
{
    // These values are the child's exit statuses, which the parent turns back into text.
    enum : int { can_run = 0, no_ids, binary_unreachable, binary_unreadable, folder_unreachable };
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    // The ids change only in the child, so the test program keeps its own. _exit skips the exit
    // handlers and buffered output copied from the parent.
    if (pid == 0) {
        const auto id = static_cast<uid_t>(user);
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(no_ids);
        // access() checks with the real ids, now the user's, every folder on the way included.
        if (::access(BANDLVL_BINARY, X_OK) != 0) ::_exit(binary_unreachable);
        if (launcher_words[0] && ::access(BANDLVL_BINARY, R_OK) != 0) ::_exit(binary_unreadable);
        if (::access(dir.c_str(), X_OK) != 0) ::_exit(folder_unreachable);
        ::_exit(can_run);
    }
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    const std::string who = "the user " + std::to_string(user);
    // A child ended by a signal maps to -1, which matches no enumerator and falls to the default.
    switch (WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1) {
    case can_run: return {};
    case no_ids: return "the test cannot take the ids of " + who;
    case binary_unreachable:
        return who + " cannot execute " BANDLVL_BINARY " (a folder on its path is private)";
    case binary_unreadable:
        return who + " cannot read " BANDLVL_BINARY ", which the emulator must open as that user";
    case folder_unreachable: return who + " cannot enter " + dir;
    default: return "the check as " + who + " did not end";
    }
}

run_result run_bandlvl(const std::string& dir, const std::vector<std::string>& args, const run_setup& setup)
{
    // Under an emulator: its words, the binary's path, then the arguments.
    std::vector<std::string> argv_text;
    // launcher_words ends with a null pointer; without an emulator its first word is already null
    // and nothing is added.
    for (const char* const* word = launcher_words; *word; ++word) argv_text.emplace_back(*word);
    // The emulator is a host program: LD_PRELOAD in its environment would load
    // the library into it, so the guest's LD_PRELOAD goes as its -E option.
    const bool preload_by_option = launcher_words[0] && !setup.preload.empty();
    if (preload_by_option) {
        argv_text.emplace_back("-E");
        argv_text.push_back("LD_PRELOAD=" + setup.preload);
    }
    argv_text.emplace_back(launcher_words[0] ? BANDLVL_BINARY : "bandlvl");
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_text, so they are taken only once it is complete; later growth
    // could move the strings.
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    using output = run_setup::output;
    int out_pipe[2] = {-1, -1};
    const bool piped = setup.standard_output == output::captured || setup.standard_output == output::broken_pipe;
    if (piped && ::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    // A broken pipe: its reader is gone before the child writes anything.
    if (setup.standard_output == output::broken_pipe) {
        ::close(out_pipe[0]);
        // The -1 keeps start_child from closing this end again and makes poll skip it.
        out_pipe[0] = -1;
    }
    int err_pipe[2] = {-1, -1};
    if (!setup.close_input_and_error && ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    // Natively, the environment with LD_PRELOAD, made before the fork (the child may only
    // make async-signal-safe calls).
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    if (!setup.preload.empty() && !preload_by_option) {
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("LD_PRELOAD=", 0) != 0) env_text.emplace_back(*e);
        // The loop above left out an inherited LD_PRELOAD, so this is the only one the binary
        // sees.
        env_text.push_back("LD_PRELOAD=" + setup.preload);
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // A null envp makes the child inherit the test program's environment.
    if (pid == 0) start_child(dir, argv, setup, out_pipe, err_pipe, envp.empty() ? nullptr : envp.data());
    // The parent must drop its write ends, or the reads below would never see end of file and the
    // loop would not end.
    if (out_pipe[1] >= 0) ::close(out_pipe[1]);
    if (err_pipe[1] >= 0) ::close(err_pipe[1]);
    run_result result;
    // Both pipes read as they fill, so that neither blocks the child.
    pollfd readers[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* texts[2] = {&result.stdout_text, &result.stderr_text};
    std::vector<char> chunk(65536);
    // Each descriptor turns to -1 at its end of file. With no pipe to read, as with output closed
    // and close_input_and_error set, the loop is skipped.
    while (readers[0].fd >= 0 || readers[1].fd >= 0) {
        if (::poll(readers, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // Any event counts, not just POLLIN: a hang-up without data also needs the read, which
            // then returns 0 and closes the pipe.
            if (readers[k].fd < 0 || readers[k].revents == 0) continue;
            const ssize_t n = ::read(readers[k].fd, chunk.data(), chunk.size());
            if (n > 0) {
                texts[k]->append(chunk.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(readers[k].fd);
                readers[k].fd = -1;
            }
        }
    }
    // Only a poll failure other than EINTR leaves a descriptor open here.
    for (const pollfd& r : readers)
        if (r.fd >= 0) ::close(r.fd);
    int wait_status = 0;
    // Waiting comes after the pipes are drained, since a child blocked on a full pipe would never
    // exit. It also reaps the child.
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // Just one of the two applies: a child ended by SIGPIPE keeps status -1 and gets signal
    // SIGPIPE, while a normal exit leaves signal at 0.
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
    return result;
}

}  // namespace bandlvl_test
