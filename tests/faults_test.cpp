// Faults injected into runs of the real binary: results files that cannot be
// written or opened, inputs that cannot be read, vanish or arrive slowly through
// named pipes, and standard descriptors that are closed, full or broken. Each
// run ends with its exact message and status, and the results file keeps its
// earlier content, followed by the report only when the run says it wrote it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fifo.h"
#include "support/pcm.h"
#include "support/run_binary.h"
#include "support/runs_fixture.h"

namespace fs = std::filesystem;
using namespace bandlvl_test;

namespace {

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& extra)
{
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class Faults : public runs_fixture {
protected:
    // A run with nothing injected; gives what it appended and resets the file.
    run_result undisturbed(const std::vector<std::string>& args, std::string& report) const
    {
        const run_result r = run_with(args);
        const std::string all = results();
        EXPECT_EQ(all.rfind(earlier, 0), 0u);
        report = all.substr(earlier.size());
        write_bytes(dir.file("t.txt"), earlier);
        return r;
    }
};

// A write that the system cuts short (a disk filling up, here a file size
// limit) fails the run, and the part of the report that did reach the file is
// taken back: nothing of it stays behind the earlier content. When the limit
// lets the report in and cuts the JSON line, the report is taken back too.
TEST_F(Faults, WritesCutShortLeaveNothingBehind)
{
    struct cut_case {
        const char* name;
        std::vector<std::string> extra;
        bool report_fits;  // the limit lets the report in and cuts the JSON line
        std::string tail;  // the end of the console text
    };
    const cut_case cases[] = {
        {"per-band report", {"-k", "0"}, false, "\n Done.\n\nError writing results text file: t.txt !!\n"},
        {"compact report", {"-m"}, false, "\n Done.\n\nError writing results text file: t.txt !!\n"},
        {"JSON line after the report", {"--json", "j.json"}, true, "\n Done.\n\nError writing JSON file: j.json !!\n"},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> args = with(base_args, c.extra);
        std::string report;
        ASSERT_EQ(undisturbed(args, report).status, 0);
        ASSERT_GT(report.size(), 20u);
        write_bytes(dir.file("j.json"), "");
        run_setup setup;
        setup.file_size_limit = static_cast<long>(earlier.size() + (c.report_fits ? report.size() : 0) + 10);
        const run_result r = run_with(args, setup);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ends_with(r.stdout_text, c.tail)) << r.stdout_text;
        EXPECT_EQ(results(), earlier);
        EXPECT_EQ(read_bytes(dir.file("j.json")), "");
        write_bytes(dir.file("t.txt"), earlier);
    }
}

// Files the user may not open, and a folder given as the results file. As root,
// permission bits stop nobody, so the binary then runs as the user nobody.
TEST_F(Faults, FilesThatMayNotBeOpened)
{
    write_pcm(dir.file("v.pcm"), std::vector<std::int16_t>(10, 1));
    write_pcm(dir.file("m.pcm"), std::vector<std::int16_t>(1600, 1));
    fs::create_directory(dir.file("folder"));
    const bool root = ::geteuid() == 0;
    run_setup setup;
    if (root) {
        // The folder and its files then belong to nobody, whose bits count.
        setup.user = 65534;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
        // Under a private folder, nobody cannot start the binary (an emulator
        // then fails with a status of its own, which must not pass for the tool's).
        if (const std::string why = why_user_cannot_run(setup.user, dir.path().string()); !why.empty())
            GTEST_SKIP() << "skipped: " << why;
    }
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    struct denied_case {
        const char* file;
        fs::perms perms;
        std::vector<std::string> extra;
        std::string tail;
    };
    const denied_case cases[] = {
        {"t.txt", read_only, {}, "Evaluated file:  e.pcm\nError opening results text file: t.txt !!\n"},
        {"folder", fs::perms::owner_all, {"-t", "folder"}, "Sampling frequency = 8000.00 Hz\n\nError opening results text file: folder !!\n"},
        {"r.pcm", fs::perms::none, {}, "Error opening reference input file: r.pcm !!\n"},
        {"e.pcm", fs::perms::owner_write, {}, "\nReference file:  r.pcm\nError opening evaluated input file: e.pcm !!\n"},
        {"v.pcm", fs::perms::none, {"-v", "v.pcm"}, "Sampling frequency = 8000.00 Hz\n\nError opening VAD input file: v.pcm !!\n"},
        {"m.pcm", fs::perms::owner_write, {"-s", "m.pcm"}, "Sampling frequency = 8000.00 Hz\n\nError opening mask input file: m.pcm !!\n"},
    };
    for (const denied_case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::perms before = fs::status(dir.file(c.file)).permissions();
        fs::permissions(dir.file(c.file), c.perms);
        const run_result r = run(c.extra, setup);
        fs::permissions(dir.file(c.file), before);
        if (root && r.status == setup_failed_status)
            GTEST_SKIP() << "the binary cannot be run as the user nobody here (a folder on its path is private)";
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ends_with(r.stdout_text, c.tail)) << r.stdout_text;
        EXPECT_EQ(results(), earlier);
    }
}

// Standard output closed, full or a pipe nobody reads: the console text is
// lost, but the run ends as it would have, with its report in the results file
// and only there. A closed descriptor 1 must not become the results file.
TEST_F(Faults, StandardOutputThatTakesNothing)
{
    // Long enough (1000 progress lines) that the console text passes through
    // several full buffers of standard output while the results file is open.
    write_pcm(dir.file("rl.pcm"), tone(160000, 8000, 440, 8000));
    write_pcm(dir.file("el.pcm"), tone(160000, 5000, 440, 8000));
    const std::vector<std::string> long_args = {"-i", "rl.pcm", "-o", "el.pcm", "-t", "t.txt", "-r", "8000"};
    const std::vector<std::string> results_first = {"-t", "t.txt", "-i", "rl.pcm", "-o", "el.pcm", "-r", "8000"};
    using output = run_setup::output;
    struct output_case {
        const char* name;
        output standard_output;
        bool close_input_and_error;
        std::vector<std::string> args;
    };
    const output_case cases[] = {
        {"closed", output::closed, false, long_args},
        {"closed, results opened first", output::closed, false, results_first},
        {"all three closed, results opened first", output::closed, true, results_first},
        {"closed, per-band report", output::closed, false, with(results_first, {"-k", "0"})},
        {"closed, refused set", output::closed, false, with(results_first, {"-k", "9"})},
        {"closed, write error", output::closed, true, {"-t", "/dev/full", "-i", "rl.pcm", "-o", "el.pcm", "-r", "8000"}},
        {"full", output::full, false, long_args},
        {"full, refused set", output::full, false, with(long_args, {"-k", "9"})},
        {"broken pipe", output::broken_pipe, false, long_args},
        {"broken pipe, results opened first", output::broken_pipe, true, with(results_first, {"-m"})},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string report;
        const run_result expected = undisturbed(c.args, report);
        run_setup setup;
        setup.standard_output = c.standard_output;
        setup.close_input_and_error = c.close_input_and_error;
        const run_result r = run_with(c.args, setup);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, expected.status);
        EXPECT_EQ(results(), earlier + report);
        write_bytes(dir.file("t.txt"), earlier);
    }
}

// Data asked for on standard output (--json -, --frames -) while it is
// closed would be lost: the run fails before it writes anything (a JSON file
// opened before is left empty), although the start-up put /dev/null on the
// closed descriptor.
TEST_F(Faults, DataForAClosedStandardOutputFailsTheRun)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--json", "-"}, "Error opening JSON file: - !!\n"},
        {{"--frames", "-"}, "Error opening frames file: - !!\n"},
        {{"--frames", "-", "--json", "j.json"}, "Error opening frames file: - !!\n"},
    };
    run_setup closed;
    closed.standard_output = run_setup::output::closed;
    for (const auto& [extra, message] : cases) {
        SCOPED_TRACE(extra[1]);
        const run_result r = run(extra, closed);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ends_with(r.stderr_text, message + "bandlvl: standard output was closed when the run started\n"))
            << r.stderr_text;
        EXPECT_EQ(results(), earlier);
        EXPECT_EQ(fs::exists(dir.file("j.json")) ? read_bytes(dir.file("j.json")) : "", "");
    }
}

// Signal, VAD and mask files that are named pipes fed a few bytes at a time
// give exactly the run that regular files with the same bytes give. An input
// removed once the tool has opened it is still read to its end.
TEST(SlowInputs, NamedPipesReadLikeFiles)
{
    const std::vector<std::string> args = {"-i", "ref", "-o", "eval", "-t", "t.txt", "-r", "8000"};
    const std::string earlier = "an earlier report\n";
    struct pipe_case {
        const char* name;
        std::vector<std::string> extra;
        std::vector<std::string> pipes;  // the inputs given as named pipes
        bool remove_reference_once_open = false;
    };
    const pipe_case cases[] = {
        {"reference", {}, {"ref"}},
        {"evaluated", {"-k", "0"}, {"eval"}},
        {"all four inputs", {"-v", "vad", "-s", "mask", "-k", "0"}, {"ref", "eval", "vad", "mask"}},
        {"with a pre-read", {"-l", "256", "-f", "100", "-k", "2"}, {"ref", "eval"}},
        {"compact, with a mask", {"-m", "-s", "mask"}, {"mask", "ref"}},
        {"a VAD file one flag short", {"-v", "vad_short"}, {"vad_short", "eval"}},
        {"a mask file that ends early", {"-s", "mask_short"}, {"mask_short"}},
        {"the reference removed once open", {"-k", "3"}, {"eval"}, true},
    };
    for (const pipe_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_pcm(dir.file("ref"), tone(1600, 8000, 440, 8000));
        write_pcm(dir.file("eval"), tone(1600, 5000, 440, 8000));
        write_pcm(dir.file("vad"), {1, 0, 1, 1, 5, 1, 0, 1, 1, 1});
        write_pcm(dir.file("vad_short"), {1, 1, 1, 1, 1, 1, 1, 1, 1});
        std::vector<std::int16_t> mask(1600, 1);
        for (std::size_t f = 0; f < 10; f += 3) mask[f * 160] = 0;
        write_pcm(dir.file("mask"), mask);
        mask.resize(1000);
        write_pcm(dir.file("mask_short"), mask);
        write_bytes(dir.file("t.txt"), earlier);
        const std::vector<std::string> run_args = with(args, c.extra);

        const run_result from_files = run_bandlvl(dir.path().string(), run_args);
        const std::string files_results = read_bytes(dir.file("t.txt"));
        write_bytes(dir.file("t.txt"), earlier);

        std::vector<std::unique_ptr<fifo_feeder>> feeders;
        for (const std::string& name : c.pipes) {
            fifo_plan plan;
            plan.bytes = read_bytes(dir.file(name));
            plan.chunk = 7;  // odd: samples arrive split across reads
            plan.pause = std::chrono::microseconds(50);
            if (c.remove_reference_once_open) {
                // -i comes before -o: the reference is open once the pipe is.
                plan.on_open = [&dir](int) { fs::remove(dir.file("ref")); };
            }
            fs::remove(dir.file(name));
            make_fifo(dir.file(name));
            feeders.push_back(std::make_unique<fifo_feeder>(dir.file(name), std::move(plan)));
        }
        const run_result from_pipes = run_bandlvl(dir.path().string(), run_args);
        feeders.clear();
        EXPECT_EQ(from_pipes.status, from_files.status);
        EXPECT_EQ(from_pipes.stdout_text, from_files.stdout_text);
        EXPECT_EQ(read_bytes(dir.file("t.txt")), files_results);
        EXPECT_EQ(fs::exists(dir.file("ref")), !c.remove_reference_once_open);
    }
}

std::string json_field(const std::string& line, const std::string& name)
{
    const std::string key = "\"" + name + "\":";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size();
    return line.substr(start, line.find_first_of(",}", start) - start);
}

// A reference file cut to nothing while the tool reads it: the run ends at the
// last whole frame it still got, as if the file had been that long, and says
// nothing, since a signal's end is its last whole frame.
TEST(SlowInputs, AReferenceCutWhileReadEndsTheRunThere)
{
    temp_dir dir;
    const std::size_t samples = 100000;  // 625 frames
    write_pcm(dir.file("ref"), tone(samples, 8000, 440, 8000));
    write_pcm(dir.file("eval"), tone(samples, 5000, 440, 8000));
    const std::vector<std::string> args = {"-i", "ref", "-o", "eval", "-t", "t.txt", "-r", "8000", "--json", "j.json"};

    // The evaluated signal comes through a pipe of one page, in writes of one
    // page, which the tool reads whole, one at a time. It reads the reference
    // right after the first evaluated block, and asks for a second block only
    // after a dozen frames, so once the third write has gone in, the reference
    // has been read from and the cut falls in the middle of the run.
    fifo_plan plan;
    plan.bytes = read_bytes(dir.file("eval"));
    plan.chunk = 4096;
    plan.pause = std::chrono::microseconds(0);
    plan.on_open = [](int fd) { EXPECT_EQ(::fcntl(fd, F_SETPIPE_SZ, 4096), 4096); };
    plan.on_chunk = [&dir](std::size_t done) {
        if (done == 3 * 4096) fs::resize_file(dir.file("ref"), 0);
    };
    const std::string reference = read_bytes(dir.file("ref"));
    fs::remove(dir.file("eval"));
    make_fifo(dir.file("eval"));
    run_result cut;
    {
        fifo_feeder feeder(dir.file("eval"), std::move(plan));
        cut = run_bandlvl(dir.path().string(), args);
    }
    EXPECT_EQ(cut.status, 0);
    EXPECT_TRUE(ends_with(cut.stdout_text, "\n Done.\n\n\n"));
    const std::string cut_json = read_bytes(dir.file("j.json"));
    const std::string frames_text = json_field(cut_json, "frames_read");
    const long frames = frames_text.empty() ? 0 : std::stol(frames_text);
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 625);

    // The same run on a reference file that is as long as what was read.
    const std::string cut_results = read_bytes(dir.file("t.txt"));
    fs::remove(dir.file("t.txt"));
    fs::remove(dir.file("j.json"));
    fs::remove(dir.file("eval"));
    write_pcm(dir.file("eval"), tone(samples, 5000, 440, 8000));
    write_bytes(dir.file("ref"), reference.substr(0, static_cast<std::size_t>(frames) * 160 * 2));
    const run_result whole = run_bandlvl(dir.path().string(), args);
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(read_bytes(dir.file("t.txt")), cut_results);
    EXPECT_EQ(read_bytes(dir.file("j.json")), cut_json);
}

}  // namespace
