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
    if (thread_.joinable()) thread_.join();
    return complete_;
}

void fifo_feeder::feed()
{
    // Opening without blocking fails until a reader has the pipe open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int fd;
    while ((fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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
