// fifo_feeder.
#include "support/fifo.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace bandlvl_test {

void make_fifo(const std::string& path)
{
    if (::mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed: " + path);
}

fifo_feeder::fifo_feeder(std::string path, fifo_plan plan) : path_(std::move(path)), plan_(std::move(plan))
{
    // A reader that goes away must fail the write here, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([this] { feed(); });
}

fifo_feeder::~fifo_feeder() { finish(); }

bool fifo_feeder::finish()
{
    if (!thread_.joinable()) return complete_;
    if (!opened_.load()) {
        // No reader came: open the pipe for reading here, which ends the
        // feeder's wait, and close it again once the feeder has the pipe open,
        // so that its first write fails and it gives up.
        const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (reader >= 0 && !opened_.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (reader >= 0) ::close(reader);
    }
    thread_.join();
    return complete_;
}

void fifo_feeder::feed()
{
    // The open waits in the kernel until a reader has the pipe open (or
    // finish() opens it). Waiting there, not in a loop of tries, keeps this
    // thread out of the program's own code while the test forks the tool: an
    // emulator (qemu-user) can deadlock a child forked while another thread
    // runs guest code.
    int fd;
    while ((fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    opened_.store(true);
    if (fd < 0) return;
    if (plan_.on_open) plan_.on_open(fd);
    std::size_t done = 0;
    while (done < plan_.bytes.size()) {
        const std::size_t n = std::min(plan_.chunk, plan_.bytes.size() - done);
        const ssize_t written = ::write(fd, plan_.bytes.data() + done, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
        if (plan_.on_chunk) plan_.on_chunk(done);
        if (plan_.pause.count() > 0) std::this_thread::sleep_for(plan_.pause);
    }
    ::close(fd);
    complete_ = done == plan_.bytes.size();
}

void start_gate::arrive_and_wait()
{
    std::unique_lock lock(mutex_);
    if (left_ > 0 && --left_ == 0) all_in_.notify_all();
    all_in_.wait_for(lock, std::chrono::seconds(30), [this] { return left_ == 0; });
}

bool start_gate::opened()
{
    std::lock_guard lock(mutex_);
    return left_ == 0;
}

}  // namespace bandlvl_test
