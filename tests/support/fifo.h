// Named pipes fed from a thread, as a slow producer would feed the tool.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace bandlvl_test {

// Makes a named pipe at path (throws on failure).
void make_fifo(const std::string& path);

struct fifo_plan {
    std::string bytes;                          // everything the pipe delivers, then its end
    std::size_t chunk = 7;                      // bytes per write
    std::chrono::microseconds pause{100};       // after each write
    std::function<void(int)> on_open;           // with the descriptor, once the reader has opened the pipe
    std::function<void(std::size_t)> on_chunk;  // after each write, with the bytes written so far
};

// Opens the named pipe for writing from a thread as soon as a reader opens it,
// and writes the plan's bytes. It gives up when the reader goes away, or at
// finish() when no reader came; the destructor finishes.
class fifo_feeder {
public:
    fifo_feeder(std::string path, fifo_plan plan);
    ~fifo_feeder();
    fifo_feeder(const fifo_feeder&) = delete;
    fifo_feeder& operator=(const fifo_feeder&) = delete;

    // Waits for the thread; true when every byte was written.
    bool finish();

private:
    void feed();

    std::string path_;
    fifo_plan plan_;
    bool complete_ = false;
    std::atomic<bool> opened_{false};  // the feeder's open has returned
    std::thread thread_;
};

// Holds threads back until a given number of them have arrived.
class start_gate {
public:
    explicit start_gate(std::size_t count) : left_(count) {}
    // Counts the calling thread in and waits until all have come, or thirty
    // seconds have passed.
    void arrive_and_wait();
    // True when all have come.
    bool opened();

private:
    std::mutex mutex_;
    std::condition_variable all_in_;
    std::size_t left_;
};

}  // namespace bandlvl_test
