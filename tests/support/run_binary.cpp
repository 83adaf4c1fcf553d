// run_bandlvl: fork, exec and a pipe for standard output.
#include "support/run_binary.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace bandlvl_test {

run_result run_bandlvl(const std::string& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv_text{"bandlvl"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out_pipe[2];
    if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execv(BANDLVL_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    run_result result;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(out_pipe[0], chunk, sizeof chunk);
        if (n > 0) {
            result.stdout_text.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out_pipe[0]);
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    return result;
}

}  // namespace bandlvl_test
