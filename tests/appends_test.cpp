// Appends to the results file that stay whole when the disk fills up and when
// runs share the file: a run that says it wrote its report wrote it once and
// whole, a run that failed left nothing, and the runs keep to the file's lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "files/output_file.h"
#include "support/launcher.h"
#include "support/pcm.h"
#include "support/run_binary.h"

namespace fs = std::filesystem;
using namespace bandlvl_test;

namespace {

// Each run reads its own name of the reference (a link), which makes its report
// and its JSON line unique.
std::vector<std::string> run_args(int run, const std::string& results, const std::string& json = {})
{
    std::vector<std::string> args = {"-i", "r" + std::to_string(run) + ".pcm", "-o", "e.pcm", "-t", results,
                                     "-r", "8000", "-k", "0"};
    if (!json.empty()) args.insert(args.end(), {"--json", json});
    return args;
}

// r.pcm and e.pcm in dir, and the links r0.pcm .. r<runs - 1>.pcm to r.pcm.
void write_inputs(const std::string& dir, int runs)
{
    write_pcm(dir + "/r.pcm", tone(1600, 8000, 440, 8000));
    write_pcm(dir + "/e.pcm", tone(1600, 5000, 440, 8000));
    for (int run = 0; run < runs; ++run) fs::create_symlink("r.pcm", dir + "/r" + std::to_string(run) + ".pcm");
}

// Writes the inputs of run 0 into dir and into dir/alone, and gives the report
// of that run alone (into dir/alone/t.txt), or nothing when it failed.
std::string inputs_and_report_alone(const temp_dir& dir)
{
    write_inputs(dir.path().string(), 1);
    fs::create_directory(dir.file("alone"));
    write_inputs(dir.file("alone"), 1);
    if (run_bandlvl(dir.file("alone"), run_args(0, "t.txt")).status != 0) return {};
    return read_bytes(dir.file("alone/t.txt"));
}

// Splits text into the expected reports it is made of, each used at most once;
// false (with where in why) when something else is in it.
bool split_into_reports(const std::string& text, const std::vector<std::string>& reports,
                        std::vector<int>& found, std::string& why)
{
    found.assign(reports.size(), 0);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t which = reports.size();
        for (std::size_t r = 0; r < reports.size(); ++r) {
            if (text.compare(at, reports[r].size(), reports[r]) == 0) {
                which = r;
                break;
            }
        }
        if (which == reports.size()) {
            why = "no whole report at byte " + std::to_string(at) + ": " + text.substr(at, 120);
            return false;
        }
        ++found[which];
        at += reports[which].size();
    }
    return true;
}

// A small tmpfs mounted for the test, unmounted with the object.
class small_tmpfs {
public:
    small_tmpfs(const std::string& path, const char* size) : path_(path)
    {
        fs::create_directory(path_);
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            error_ = std::strerror(errno);
    }
    ~small_tmpfs()
    {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

// Another process that fills the disk to the last byte, then frees a random
// part of what it took, again and again, until it is stopped.
class filler_process {
public:
    explicit filler_process(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        pid_ = ::fork();
        if (pid_ == 0) fill(fd);
        ::close(fd);
    }
    ~filler_process() { stop(); }
    bool started() const { return pid_ > 0; }
    void stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    // In the child, which only writes, truncates and sleeps.
    [[noreturn]] static void fill(int fd)
    {
        char block[512];
        std::memset(block, 'x', sizeof block);
        unsigned random = 7;
        for (;;) {
            while (::write(fd, block, sizeof block) > 0) {
            }
            random = random * 1103515245u + 12345u;
            const off_t size = ::lseek(fd, 0, SEEK_END);
            const off_t freed = off_t((random >> 8) % 24000);
            if (::ftruncate(fd, size > freed ? size - freed : 0) != 0) ::_exit(1);
            ::lseek(fd, 0, SEEK_END);
            random = random * 1103515245u + 12345u;
            const timespec pause{0, long((random >> 8) % 5000) * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }

    pid_t pid_ = -1;
};

// Runs race for the last space of a small file system while another writer
// keeps taking and freeing space beside them. Some reports or JSON lines do not
// fit: those runs fail with the write error and take back what reached either
// file. Every run that ends with status 0 has its report and its JSON line in
// the files once and whole, and nothing else is there: no fragment of a failed
// report, no report of a run whose JSON line failed, and no report cut away by
// another run's take-back.
TEST(Appends, AFillingDiskLeavesWholeReportsOnly)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs needs root";
    temp_dir dir;
    small_tmpfs disk(dir.file("disk"), "2m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    const int runs_per_round = 36;
    const int max_rounds = 12;
    write_inputs(dir.path().string(), runs_per_round * max_rounds);
    // Each report and JSON line alone, from a run on the ordinary file system.
    std::vector<std::string> reports, json_lines;
    fs::create_directory(dir.file("alone"));
    write_inputs(dir.file("alone"), runs_per_round * max_rounds);
    fs::create_directory(dir.file("alone/disk"));
    for (int run = 0; run < runs_per_round * max_rounds; ++run) {
        ::unlink(dir.file("alone/disk/t.txt").c_str());
        ::unlink(dir.file("alone/disk/j.json").c_str());
        ASSERT_EQ(run_bandlvl(dir.file("alone"), run_args(run, "disk/t.txt", "disk/j.json")).status, 0);
        reports.push_back(read_bytes(dir.file("alone/disk/t.txt")));
        json_lines.push_back(read_bytes(dir.file("alone/disk/j.json")));
        ASSERT_GT(reports.back().size(), 1000u);
    }

        filler_process filler(dir.file("disk/filler"));
    ASSERT_TRUE(filler.started());

    std::vector<int> status(reports.size(), -1);
    int succeeded = 0;
    int failed = 0;
    int rounds = 0;
    for (; rounds < max_rounds && (rounds < 5 || succeeded == 0 || failed == 0); ++rounds) {
        std::vector<std::future<run_result>> runs;
        for (int k = 0; k < runs_per_round; ++k) {
            const int run = rounds * runs_per_round + k;
            runs.push_back(std::async(std::launch::async, [&, run] {
                return run_bandlvl(dir.path().string(), run_args(run, "disk/t.txt", "disk/j.json"));
            }));
        }
        for (int k = 0; k < runs_per_round; ++k) {
            const int run = rounds * runs_per_round + k;
            const run_result r = runs[std::size_t(k)].get();
            status[std::size_t(run)] = r.status;
            if (r.status == 0) {
                ++succeeded;
            } else {
                ++failed;
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(r.stdout_text.find("Error writing results text file: disk/t.txt !!\n") != std::string::npos ||
                            r.stdout_text.find("Error writing JSON file: disk/j.json !!\n") != std::string::npos)
                    << r.stdout_text;
            }
        }
    }
    filler.stop();
    RecordProperty("runs_succeeded", succeeded);
    RecordProperty("runs_failed", failed);
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(failed, 0) << "the disk never ran out of space in " << rounds << " rounds";

    for (const auto& [file, texts] : {std::pair{"disk/t.txt", &reports}, std::pair{"disk/j.json", &json_lines}}) {
        SCOPED_TRACE(file);
        std::vector<int> found;
        std::string why;
        ASSERT_TRUE(split_into_reports(read_bytes(dir.file(file)), *texts, found, why)) << why;
        for (std::size_t run = 0; run < texts->size(); ++run) {
            const int expected = status[run] == 0 ? 1 : 0;
            EXPECT_EQ(found[run], expected) << "run " << run << " ended with status " << status[run];
        }
    }
}

// A run waits for the lock on the results file: while another process holds
// it, the run does not append, and its report comes after what the holder
// appended. The holder's lock belongs to its open file description, so that
// reading the file through another descriptor (and closing it) keeps the lock,
// which a process's record lock would lose at that close.
TEST(Appends, RunsWaitForTheLockOnTheResultsFile)
{
    temp_dir dir;
    const std::string report = inputs_and_report_alone(dir);
    ASSERT_FALSE(report.empty());

    const int fd = ::open(dir.file("t.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &whole), 0);
    auto run = std::async(std::launch::async, [&] { return run_bandlvl(dir.path().string(), run_args(0, "t.txt")); });
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_EQ(read_bytes(dir.file("t.txt")), "");
    const std::string holder = "appended by the holder of the lock\n";
    ASSERT_EQ(::write(fd, holder.data(), holder.size()), ssize_t(holder.size()));
    whole.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &whole), 0);
    EXPECT_EQ(run.get().status, 0);
    ::close(fd);
    EXPECT_EQ(read_bytes(dir.file("t.txt")), holder + report);
}

// A run whose JSON line cannot be written fails, and takes its report back out
// of the results file, so that a retry does not leave it there twice.
TEST(Appends, AFailedJsonLineTakesTheReportBack)
{
    temp_dir dir;
    write_inputs(dir.path().string(), 1);
    const std::string earlier = "an earlier report\n";
    for (const bool compact : {false, true}) {
        write_bytes(dir.file("t.txt"), earlier);
        std::vector<std::string> args = run_args(0, "t.txt", "/dev/full");
        if (compact) args.push_back("-m");
        const run_result r = run_bandlvl(dir.path().string(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.stdout_text.find("\n Done.\n\nError writing JSON file: /dev/full !!\n"), std::string::npos) << r.stdout_text;
        EXPECT_EQ(read_bytes(dir.file("t.txt")), earlier);
    }
}

// The JSON file may be the results file itself (here through a link, so that
// the echoed command lines match): the JSON line follows the report, and a
// JSON line cut short takes the report back with it.
TEST(Appends, JsonLineIntoTheResultsFileItself)
{
    temp_dir dir;
    write_inputs(dir.path().string(), 1);
    fs::create_directory(dir.file("alone"));
    write_inputs(dir.file("alone"), 1);
    ASSERT_EQ(run_bandlvl(dir.file("alone"), run_args(0, "t.txt", "j.json")).status, 0);
    const std::string report = read_bytes(dir.file("alone/t.txt"));
    const std::string line = read_bytes(dir.file("alone/j.json"));
    ASSERT_FALSE(report.empty());
    ASSERT_FALSE(line.empty());

    const std::string earlier = "an earlier report\n";
    write_bytes(dir.file("t.txt"), earlier);
    fs::create_symlink("t.txt", dir.file("j.json"));
    EXPECT_EQ(run_bandlvl(dir.path().string(), run_args(0, "t.txt", "j.json")).status, 0);
    EXPECT_EQ(read_bytes(dir.file("t.txt")), earlier + report + line);

    write_bytes(dir.file("t.txt"), earlier);
    run_setup cut;
    cut.file_size_limit = static_cast<long>(earlier.size() + report.size() + line.size() / 2);
    const run_result r = run_bandlvl(dir.path().string(), run_args(0, "t.txt", "j.json"), cut);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.stdout_text.find("\n Done.\n\nError writing JSON file: j.json !!\n"), std::string::npos) << r.stdout_text;
    EXPECT_EQ(read_bytes(dir.file("t.txt")), earlier);
}

// On a file system without record locks (here the binary's lock calls fail
// with each error number that says so) a run does not wait for a lock: its
// single append keeps the report whole, and one warning line says that the
// appends are not locked. Nothing is cut off again without the lock (the cut
// could take another run's report with it): a failed JSON line leaves the
// report, a report cut short by a full disk leaves its part, and the failed
// run says what may remain.
TEST(Appends, WithoutLocksTheSingleAppendRemains)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library cannot come before the address sanitizer's runtime";
#endif
    temp_dir dir;
    const std::string report = inputs_and_report_alone(dir);
    ASSERT_FALSE(report.empty());
    run_setup no_locks;
    no_locks.preload = BANDLVL_NO_LOCKS;
    const std::string earlier = "an earlier report\n";
    const std::string warning = "bandlvl: warning: the file system of t.txt has no locks: appends to it are not "
                                "locked against other runs\n";
    const std::string may_remain = "bandlvl: what this run appended to t.txt may remain there: without locks it was "
                                   "not cut off again, as the cut could take another run's report with it\n";
    for (const int error : {EOPNOTSUPP, ENOLCK, ENOSYS}) {
        SCOPED_TRACE(std::strerror(error));
        ASSERT_EQ(::setenv("BANDLVL_LOCK_ERRNO", std::to_string(error).c_str(), 1), 0);

        // The test's own lock, which the run cannot see.
        write_bytes(dir.file("t.txt"), earlier);
        const int fd = ::open(dir.file("t.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, F_SETLK, &whole), 0);
        auto run = std::async(std::launch::async,
                              [&] { return run_bandlvl(dir.path().string(), run_args(0, "t.txt"), no_locks); });
        const bool waited = run.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
        ::close(fd);  // releases the lock, so that a run that waited for it ends
        EXPECT_FALSE(waited) << "the run waited for the lock";
        const run_result done = run.get();
        EXPECT_EQ(done.status, 0);
        EXPECT_EQ(done.stderr_text, warning);
        EXPECT_EQ(read_bytes(dir.file("t.txt")), earlier + report);

        write_bytes(dir.file("t.txt"), earlier);
        const run_result failed = run_bandlvl(dir.path().string(), run_args(0, "t.txt", "/dev/full"), no_locks);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.stderr_text, "bandlvl: warning: the file system of t.txt and /dev/full has no locks: appends "
                                      "to it are not locked against other runs\n" + may_remain);
        std::string report_with_json = report;
        report_with_json.insert(report.find(" \n"), " --json /dev/full");
        EXPECT_EQ(read_bytes(dir.file("t.txt")), earlier + report_with_json);

        write_bytes(dir.file("t.txt"), earlier);
        run_setup cut = no_locks;
        cut.file_size_limit = static_cast<long>(earlier.size() + 10);
        const run_result short_write = run_bandlvl(dir.path().string(), run_args(0, "t.txt"), cut);
        EXPECT_EQ(short_write.status, 1);
        EXPECT_EQ(short_write.stderr_text, warning + may_remain);
        EXPECT_EQ(read_bytes(dir.file("t.txt")), earlier + report.substr(0, 10));
    }
    ::unsetenv("BANDLVL_LOCK_ERRNO");
}

// An append holds the file's lock only while it writes, unless the writer
// asks to hold it to the close (as a run does with its results file, until its
// JSON line is written): a writer that appends many texts (a corpus table)
// never keeps other writers waiting between them. Seen through an open file
// description lock, which conflicts with this process's own record locks.
TEST(OutputFile, AppendsHoldTheLockOnlyWhenAsked)
{
    temp_dir dir;
    const std::string path = dir.file("t.txt");
    write_bytes(path, "");
    const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    const auto locked = [probe] {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        EXPECT_EQ(::fcntl(probe, F_OFD_GETLK, &whole), 0);
        return whole.l_type != F_UNLCK;
    };
    bandlvl::output_file file;
    ASSERT_TRUE(file.open(path));
    EXPECT_TRUE(file.write("one\n"));
    EXPECT_FALSE(locked());
    file.hold_lock_until_close();
    EXPECT_TRUE(file.write("two\n"));
    EXPECT_TRUE(locked());
    EXPECT_TRUE(file.take_back());
    EXPECT_TRUE(locked());
    EXPECT_EQ(read_bytes(path), "one\n");
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(locked());
    ::close(probe);
}

}  // namespace
