// What the binary says on standard error beside its console text: one line
// for every refused command line, naming what was refused and why (control
// characters of the arguments escaped, so that it stays one line); a warning
// for a run that measured no frame and for signal files whose lengths differ.
// Standard output and the report keep their exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/messages.h"
#include "files/input_file.h"
#include "support/pcm.h"
#include "support/run_binary.h"

using namespace bandlvl_test;

namespace {

// The size is compared first because the subtraction is unsigned: with a tail longer than the text
// it would wrap to a huge position.
bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs the binary once per refused command line and compares standard error as a whole, so a
// second message or an unescaped control character fails the case just as a wrong reason does.
TEST(Diagnostics, EveryRefusedCommandLineSaysWhyOnStandardError)
{
    temp_dir dir;
    write_pcm(dir.file("r.pcm"), tone(1600, 8000, 440, 8000));
    write_pcm(dir.file("e.pcm"), tone(1600, 5000, 440, 8000));
    const std::string usage = bandlvl::usage_text;
    // For a rate that is not supported, standard output carries this sentence before the usage
    // text.
    const std::string rate = "Incorrect sampling frequency specified.\n\n" + usage;
    const std::vector<std::string> files = {"-i", "r.pcm", "-o", "e.pcm", "-t", "t.txt"};
    // Puts valid file options in front of the given ones, so what is refused lies in the rest. It
    // works on a copy and leaves files as it was.
    const auto with_files = [&](std::vector<std::string> rest) {
        std::vector<std::string> args = files;
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    };
    // Standard output is compared only at its end, since other text may come before it, while the
    // reason has to match in full.
    struct refusal {
        std::vector<std::string> args;
        std::string stdout_tail;  // the end of standard output, as before
        std::string why;          // standard error, after "bandlvl: "
        int status;
    };
    // The expected texts show values as the program reads them. A rate of "fast" is reported as 0
    // Hz, and a frame length of 40000 as 40000 - 65536 = -25536, the value left in 16 bits.
    // Suggestions ignore case, so --Delay leads to --delay. For the band set "7\n" standard output
    // repeats the line break as given, while standard error shows it escaped and stays on one
    // line.
    const refusal cases[] = {
        {{}, usage, "too few arguments (0); -i, -o, -t and -r with their values are needed", 2},
        {{"-i", "r.pcm", "-o"}, usage, "too few arguments (3); -i, -o, -t and -r with their values are needed", 2},
        {with_files({"8000"}), usage, "unexpected argument '8000' where an option was expected", 2},
        {with_files({""}), usage, "unexpected argument '' where an option was expected", 2},
        {with_files({"-"}), usage, "a lone - where an option was expected", 2},
        {with_files({"-x", "1", "-r", "8000"}), usage, "unknown option -x", 2},
        {with_files({"-x\nnext", "1", "-r", "8000"}), usage, "unknown option -x\\nnext", 2},
        {with_files({"8000\t\x01"}), usage, "unexpected argument '8000\\t\\x01' where an option was expected", 2},
        {with_files({"-r", "8000", "--jsn", "j.json"}), usage, "unknown option --jsn; did you mean --json?", 2},
        {with_files({"-r", "8000", "--frame", "f.csv"}), usage, "unknown option --frame; did you mean --frames?", 2},
        {with_files({"-r", "8000", "--json=j.json"}), usage,
         "unknown option --json=j.json; give the value as the next argument: --json j.json", 2},
        {with_files({"-r", "8000", "--colour"}), usage, "unknown option --colour", 2},
        {with_files({"-r", "8000", "--dely", "5"}), usage, "unknown option --dely; did you mean --delay?", 2},
        {with_files({"-r", "8000", "--Delay", "5"}), usage, "unknown option --Delay; did you mean --delay?", 2},
        {with_files({"-r", "8000", "--dely=5"}), usage, "unknown option --dely=5; did you mean --delay?", 2},
        {with_files({"-r", "8000", "--delay=5"}), usage,
         "unknown option --delay=5; give the value as the next argument: --delay 5", 2},
        {with_files({"-r", "8000", "--delay=-5"}), usage,
         "unknown option --delay=-5; give the value as the next argument: --delay -5", 2},
        {with_files({"-r", "8000", "--alig"}), usage, "unknown option --alig; did you mean --align?", 2},
        {with_files({"-r", "8000", "--aling", "300"}), usage, "unknown option --aling; did you mean --align?", 2},
        {with_files({"-r", "8000", "--align=300"}), usage,
         "unknown option --align=300; give the value as the next argument: --align 300", 2},
        {with_files({"-r", "8000", "--thread", "2"}), usage, "unknown option --thread; did you mean --threads?", 2},
        {with_files({"-r", "8000", "--threads=2"}), usage,
         "unknown option --threads=2; give the value as the next argument: --threads 2", 2},
        {with_files({"-r", "8000", "--quiet=1"}), usage, "unknown option --quiet=1; --quiet takes no value", 2},
        {with_files({"-r", "8000", "--raw=yes"}), usage, "unknown option --raw=yes; --raw takes no value", 2},
        {with_files({"-r", "8000", "--"}), usage, "unknown option --", 2},
        {with_files({"-r", "8000", "--json"}), usage, "--json needs a file name as the next argument", 2},
        {with_files({"-r", "8000", "--frames", ""}), usage, "--frames needs a file name as the next argument", 2},
        {with_files({"-r"}), usage, "option -r needs a value", 2},
        {with_files({"-r", "8000", "-f"}), usage, "option -f needs a value", 2},
        {{"-i", "", "-o", "e.pcm", "-t", "t.txt", "-r", "8000"}, usage, "option -i needs a file name, not an empty value", 2},
        {{"-i", "r.pcm", "-o", "e.pcm", "-t", "", "-r", "8000"}, usage, "option -t needs a file name, not an empty value", 2},
        {{"-i", "r.pcm", "-o", "e.pcm", "-r", "8000"}, usage, "missing mandatory option -t (results text file)", 2},
        {{"-o", "e.pcm", "-k", "1", "-m"}, usage,
         "missing mandatory options -i (reference file), -t (results text file), -r (sampling frequency)", 2},
        {with_files({"-m"}), usage, "missing mandatory option -r (sampling frequency)", 2},
        {with_files({"-r", "-8000"}), usage, "Fs is -8000 Hz, not one of the supported rates 8000, 16000, 32000, 48000 Hz", 2},
        {with_files({"-r", "44100"}), rate,
         "Fs is 44100 Hz, not one of the supported rates 8000, 16000, 32000, 48000 Hz; 44100 Hz is an extended rate, "
         "measured with --extended-rates",
         2},
        {with_files({"-r", "8000.5"}), rate, "Fs is 8000.5 Hz, not one of the supported rates 8000, 16000, 32000, 48000 Hz", 2},
        {with_files({"-r", "fast"}), rate, "Fs is 0 Hz, not one of the supported rates 8000, 16000, 32000, 48000 Hz", 2},
        {with_files({"--extended-rates", "-r", "96000"}), rate,
         "Fs is 96000 Hz, not one of the supported rates 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 Hz",
         2},
        {with_files({"-r", "8000", "-f", "-3"}), usage, "option -f: frame length -3 is outside 1..4096", 2},
        {with_files({"-r", "8000", "-f", "40000"}), usage, "option -f: frame length -25536 is outside 1..4096", 2},
        {with_files({"-r", "8000", "-l", "-1"}), usage, "option -l: window length -1 is outside 1..4096", 2},
        {with_files({"-r", "8000", "-b", "25"}), usage, "option -b: start band 25 is outside 0..24", 2},
        {with_files({"-r", "8000", "-c", "-1"}), usage, "option -c: stop band -1 is outside 0..24", 2},
        {with_files({"-r", "8000", "-k", "4"}), "Invalid Set Chosen: 4\n", "option -k: band set 4 is outside 0..3", 2},
        {with_files({"-k", "-1", "-r", "8000"}), "Invalid Set Chosen: -1\n", "option -k: band set -1 is outside 0..3", 2},
        {with_files({"-k", "7\n", "-r", "8000"}), "Invalid Set Chosen: 7\n\n", "option -k: band set 7\\n is outside 0..3", 2},
    };
    for (const refusal& c : cases) {
        std::string name;
        // Quotes each argument so that an empty one can still be seen in the trace of a failure.
        for (const std::string& a : c.args) name += "'" + a + "' ";
        SCOPED_TRACE(name);
        // Runs in the temporary directory, so the bare file names in the arguments are found there
        // and also appear bare in the messages.
        const run_result r = run_bandlvl(dir.path().string(), c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(ends_with(r.stdout_text, c.stdout_tail)) << r.stdout_text;
        // The reason must not turn up on standard output as well, where scripts may read the
        // console text.
        EXPECT_EQ(r.stdout_text.find("bandlvl: "), std::string::npos);
        EXPECT_EQ(r.stderr_text, "bandlvl: " + c.why + "\n");
    }

    // An accepted command line says nothing there.
    const run_result ok = run_bandlvl(dir.path().string(), with_files({"-r", "8000"}));
    EXPECT_EQ(ok.status, 0);
    // An empty standard error matters as much as the refusals: a caller can then take any text
    // there as a sign of trouble.
    EXPECT_EQ(ok.stderr_text, "");
}

// A run in which no frame was measured writes the report of a run without
// frames, as before, and says on standard error which files and why.
TEST(Diagnostics, ARunWithoutMeasuredFramesSaysWhy)
{
    temp_dir dir;
    write_pcm(dir.file("r.pcm"), tone(1600, 8000, 440, 8000));
    write_pcm(dir.file("e.pcm"), tone(1600, 5000, 440, 8000));
    write_pcm(dir.file("empty.pcm"), {});
    // At 8000 Hz the default frame is 160 samples, so 100 samples do not fill a single one.
    write_pcm(dir.file("short.pcm"), tone(100, 5000, 440, 8000));
    // 200 samples do hold a frame of 160, so this pair runs dry only with the longer window given
    // in its case below.
    write_pcm(dir.file("r200.pcm"), tone(200, 8000, 440, 8000));
    write_pcm(dir.file("e200.pcm"), tone(200, 5000, 440, 8000));
    // As a mask these zeros cover all 1600 samples and select none of the frames.
    write_pcm(dir.file("zeros.pcm"), std::vector<std::int16_t>(1600, 0));
    // A WAV header with no samples behind it.
    std::string header = "RIFF";
    // Appends the lowest byte first, the order WAV files use, whatever the byte order of the
    // machine running the test.
    const auto le32 = [&header](unsigned v) { for (int b = 0; b < 4; ++b) header += char((v >> (8 * b)) & 0xff); };
    const auto le16 = [&header](unsigned v) { header += char(v & 0xff); header += char(v >> 8); };
    // The RIFF size counts what follows it: 36 bytes of header and no sample data.
    le32(36);
    header += "WAVEfmt ";
    // A format chunk of 16 bytes: PCM, one channel, 8000 Hz, 16000 bytes per second, 2 bytes per
    // sample frame, 16 bits. The rate agrees with the -r 8000 of the run.
    le32(16); le16(1); le16(1); le32(8000); le32(16000); le16(2); le16(16);
    header += "data";
    le32(0);
    write_bytes(dir.file("header.wav"), header);

    const std::string lengths_e = "bandlvl: warning: r.pcm holds 1600 samples (0.200 s) and ";
    struct empty_run {
        std::vector<std::string> args;
        std::string errors;  // standard error, whole
        // The WAV case can only run in a build with sound file support; without it the row is
        // skipped.
        bool needs_sound_files;
    };
    // With a window of 256 and frames of 160, (256 - 160) / 2 = 48 samples are read ahead, and 200
    // - 48 = 152 is less than a frame. That pair has equal lengths and so gets no length warning.
    // The mask case reads 1600 / 160 = 10 frames and measures none. Where both warnings apply, the
    // one about the lengths comes first.
    const empty_run cases[] = {
        {{"-i", "empty.pcm", "-o", "e.pcm"},
         "bandlvl: warning: empty.pcm holds 0 samples (0.000 s) and e.pcm 1600 samples (0.200 s): they differ by more than one frame\n"
         "bandlvl: warning: no frame was measured in empty.pcm against e.pcm: empty.pcm holds 0 samples, fewer than one frame of 160\n",
         false},
        {{"-i", "r.pcm", "-o", "short.pcm"},
         lengths_e + "short.pcm 100 samples (0.013 s): they differ by more than one frame\n"
         "bandlvl: warning: no frame was measured in r.pcm against short.pcm: short.pcm holds 100 samples, fewer than one frame of 160\n",
         false},
        {{"-i", "r200.pcm", "-o", "e200.pcm", "-l", "256"},
         "bandlvl: warning: no frame was measured in r200.pcm against e200.pcm: r200.pcm holds 200 samples, fewer than one frame of 160 after the 48 samples read ahead\n",
         false},
        {{"-i", "r.pcm", "-o", "e.pcm", "-s", "zeros.pcm"},
         "bandlvl: warning: no frame was measured in r.pcm against e.pcm: the mask file zeros.pcm selects none of the 10 frames read (a frame is measured when its first mask value is 1)\n",
         false},
        {{"-i", "header.wav", "-o", "e.pcm"},
         "bandlvl: warning: header.wav holds 0 samples (0.000 s) and e.pcm 1600 samples (0.200 s): they differ by more than one frame\n"
         "bandlvl: warning: no frame was measured in header.wav against e.pcm: header.wav holds 0 samples, fewer than one frame of 160\n",
         true},
    };
    for (const empty_run& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[3]);
        if (c.needs_sound_files && !BANDLVL_WITH_SNDFILE) continue;
        // Both report forms are tried because they express an empty run differently: the compact
        // one writes a line of zeros, the full one its heading with no rows.
        for (const bool compact : {true, false}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-t", "t.txt", "-r", "8000", "--json", "j.json"});
            if (compact) args.push_back("-m");
            ::unlink(dir.file("t.txt").c_str());
            ::unlink(dir.file("j.json").c_str());
            // Both output files were removed just before, so what is read below was written by
            // this run and is not left over from the previous one.
            const run_result r = run_bandlvl(dir.path().string(), args);
            // A run without frames is still a completed run: status 0 and the usual closing text,
            // with only the warning to tell it apart.
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(ends_with(r.stdout_text, "\n Done.\n\n\n")) << r.stdout_text;
            EXPECT_EQ(r.stdout_text.find("warning"), std::string::npos);
            EXPECT_EQ(r.stderr_text, c.errors);
            // The full report opens with the command line, so the expected text is rebuilt from
            // the same arguments, each with a space before it and one more space at the end.
            std::string echo = "bandlvl";
            for (const std::string& a : args) echo += " " + a;
            EXPECT_EQ(read_bytes(dir.file("t.txt")),
                      compact ? "  0.00,\t0.000000,\t0.000000\n"
                              : echo + " \nFor all Frames\n\n" + std::string(110, '-') + "\n\n");
            EXPECT_NE(read_bytes(dir.file("j.json")).find("\"frames_measured\":0,"), std::string::npos);
        }
    }
}

// Signal files whose lengths differ by more than one frame give one warning
// with both lengths; the report is the one of the shorter length, as before.
TEST(Diagnostics, SignalLengthsThatDifferByMoreThanOneFrame)
{
    temp_dir dir;
    const std::vector<std::int16_t> reference = tone(1600, 8000, 440, 8000);
    // 1761 is 1600 + 161, one sample more than a whole frame of 160 beyond the reference, the
    // smallest surplus that must be reported.
    const std::vector<std::int16_t> evaluated = tone(1761, 5000, 440, 8000);
    write_pcm(dir.file("r.pcm"), reference);
    // The evaluated files are cut from one tone, so their first 1600 samples are the same and only
    // the length can make a difference.
    write_pcm(dir.file("e.pcm"), std::vector<std::int16_t>(evaluated.begin(), evaluated.begin() + 1600));
    write_pcm(dir.file("e1760.pcm"), std::vector<std::int16_t>(evaluated.begin(), evaluated.begin() + 1760));
    write_pcm(dir.file("e1761.pcm"), evaluated);
    // 1439 is 1600 - 161, the same step past one frame on the short side.
    write_pcm(dir.file("r1439.pcm"), std::vector<std::int16_t>(reference.begin(), reference.begin() + 1439));
    // With a delay the evaluated length less the delay is what faces the
    // reference: a processed file one delay longer is no mismatch.
    struct length_case {
        std::string ref, eval, errors;
        // The empty default lets rows without a delay leave the field out.
        std::vector<std::string> delay{};
    };
    // The length compared is the evaluated one less the delay. 1761 - 1 = 1760 is exactly one
    // frame over 1600 and passes, as does 1600 + 160 for a delay of -160. 1600 - 161 = 1439 and
    // 1600 + 161 = 1761 are one sample too far and give the warning. Without a delay the message
    // leaves out the part about the length after it.
    const length_case cases[] = {
        {"r.pcm", "e.pcm", ""},
        {"r.pcm", "e1760.pcm", ""},
        {"r.pcm", "e1761.pcm",
         "bandlvl: warning: r.pcm holds 1600 samples (0.200 s) and e1761.pcm 1761 samples (0.220 s): they differ by more than one frame\n"},
        {"e1761.pcm", "r.pcm",
         "bandlvl: warning: e1761.pcm holds 1761 samples (0.220 s) and r.pcm 1600 samples (0.200 s): they differ by more than one frame\n"},
        {"r1439.pcm", "e.pcm",
         "bandlvl: warning: r1439.pcm holds 1439 samples (0.180 s) and e.pcm 1600 samples (0.200 s): they differ by more than one frame\n"},
        {"r.pcm", "e1761.pcm", "", {"--delay", "161"}},
        {"r.pcm", "e1761.pcm", "", {"--delay", "1"}},
        {"r1439.pcm", "e.pcm", "", {"--delay", "161"}},
        {"r.pcm", "e.pcm", "", {"--delay", "-160"}},
        {"r.pcm", "e.pcm",
         "bandlvl: warning: r.pcm holds 1600 samples (0.200 s) and e.pcm 1600 samples (0.200 s), 1439 after the delay of 161 samples: they differ by more than one frame\n",
         {"--delay", "161"}},
        {"r.pcm", "e.pcm",
         "bandlvl: warning: r.pcm holds 1600 samples (0.200 s) and e.pcm 1600 samples (0.200 s), 1761 after the delay of -161 samples: they differ by more than one frame\n",
         {"--delay", "-161"}},
        {"r.pcm", "e1761.pcm",
         "bandlvl: warning: r.pcm holds 1600 samples (0.200 s) and e1761.pcm 1761 samples (0.220 s), 1922 after the delay of -161 samples: they differ by more than one frame\n",
         {"--delay", "-161"}},
    };
    std::string first_report;
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.ref + " " + c.eval + (c.delay.empty() ? "" : " --delay " + c.delay[1]));
        ::unlink(dir.file("t.txt").c_str());
        // --quiet empties standard output but must not silence the warnings on standard error.
        std::vector<std::string> args = {"-i", c.ref, "-o", c.eval, "-t", "t.txt", "-r", "8000", "-m", "--quiet"};
        args.insert(args.end(), c.delay.begin(), c.delay.end());
        const run_result r = run_bandlvl(dir.path().string(), args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.stdout_text, "");
        EXPECT_EQ(r.stderr_text, c.errors);
        // Only runs of r.pcm without a delay measure the same 1600 samples on both sides, so only
        // their reports can be compared.
        if (c.ref != "r.pcm" || !c.delay.empty()) continue;  // another pair
        // The first such run, with equal lengths, sets the report that the longer evaluated files
        // must then reproduce byte for byte.
        if (first_report.empty()) first_report = read_bytes(dir.file("t.txt"));
        EXPECT_EQ(read_bytes(dir.file("t.txt")), first_report);
    }
}

}  // namespace
