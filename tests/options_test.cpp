// The command line: echo, warning and error lines in command-line order, the
// checks after the option loop, and the exit status of each ending.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "app/long_options.h"
#include "files/failure.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/run.h"
#include "app/value_conversions.h"
#include "support/pcm.h"

using namespace bandlvl;
using namespace bandlvl_test;

namespace {

// Replaces every "@" in text by the folder path.
std::string in_dir(const std::string& text, const std::string& dir)
{
    std::string out;
    // An "@" is replaced wherever it stands, so a test text can't contain one for any other
    // purpose.
    for (const char c : text) out += c == '@' ? dir : std::string(1, c);
    return out;
}

// One command line with the exact console text and exit status it must produce. The folder is only
// known when the test runs, so arguments and expected text both carry "@" in its place.
struct cli_case {
    // This becomes part of the GoogleTest test name, so it has to be unique in the table and
    // consist of letters, digits or underscores.
    const char* name;
    std::vector<std::string> args;  // after the program name; "@" is the folder
    std::string console;            // everything after the banner
    int status;
};

// Taken from the application, so the cases check when the usage is printed and not how it is
// worded.
const std::string usage = usage_text;
// What a run prints after its options when the input files are empty: it ends normally with no
// frame processed.
const std::string no_frames = "\n Done.\n\n\n";
// The echo of the three file options in the order in which the files array gives them. Cases with
// another order or a missing file spell out their own echo.
const std::string head = "\nReference file:  @/r.pcm\nEvaluated file:  @/e.pcm\nResults text file: @/t.txt\n";
const std::vector<std::string> files = {"-i", "@/r.pcm", "-o", "@/e.pcm", "-t", "@/t.txt"};

// Puts the three file options first, so the expected text of such a case starts with head and goes
// on with whatever the added options print.
std::vector<std::string> with_files(std::vector<std::string> rest)
{
    std::vector<std::string> args = files;
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

const std::string rate8k = "Sampling frequency = 8000.00 Hz\n\n";

// Expected texts follow the order of the options, since each is echoed or refused as it is read;
// SetErrorStopsTheLoop never gets to its missing file. Lengths and bands are parsed to 32 bits
// with saturation and then cut to 16 bits. So 70000 becomes 4464 and is still above 4096, 65536
// becomes 0 and 65560 becomes band 24. 99999999999 saturates to 2147483647, whose low 16 bits read
// as -1, while the negative counterpart ends in 0.
const cli_case cases[] = {
    {"NoArguments", {}, usage, 2},
    {"TooFewArguments", {"-i", "@/r.pcm", "-o"}, usage, 2},
    {"NotAnOption", {"-i", "@/r.pcm", "x", "-t", "@/t.txt"}, "\nReference file:  @/r.pcm\n" + usage, 2},
    {"LoneDash", with_files({"-r", "8000", "-"}), head + rate8k + usage, 2},
    {"UnknownLetter", with_files({"-x", "1", "-r", "8000"}), head + usage, 2},
    {"ValueMissing", with_files({"-r"}), head + usage, 2},
    {"LongLetters", {"-input", "@/r.pcm", "-output", "@/e.pcm", "-tfile", "@/t.txt", "-rate", "8000", "-mask"},
     head + rate8k + no_frames, 0},
    {"Default", with_files({"-r", "8000"}), head + rate8k + no_frames, 0},
    {"EmptyReference", {"-i", "", "-o", "@/e.pcm", "-t", "@/t.txt", "-r", "8000"}, usage, 2},
    {"EmptyVad", with_files({"-v", "", "-r", "8000"}), head + usage, 2},
    {"EmptyMask", with_files({"-s", "", "-r", "8000"}), head + "Error opening mask input file:  !!\n", 1},
    {"MissingReference", {"-i", "@/none.pcm", "-o", "@/e.pcm", "-t", "@/t.txt", "-r", "8000"},
     "Error opening reference input file: @/none.pcm !!\n", 1},
    {"DirectoryAsInput", {"-i", "@/r.pcm", "-o", "@", "-t", "@/t.txt", "-r", "8000"},
     "\nReference file:  @/r.pcm\nError opening evaluated input file: @ !!\n", 1},
    {"ResultsInMissingFolder", {"-i", "@/r.pcm", "-o", "@/e.pcm", "-t", "@/no/t.txt", "-r", "8000"},
     "\nReference file:  @/r.pcm\nEvaluated file:  @/e.pcm\nError opening results text file: @/no/t.txt !!\n", 1},
    {"ResultsIsDirectory", {"-i", "@/r.pcm", "-o", "@/e.pcm", "-t", "@", "-r", "8000"},
     "\nReference file:  @/r.pcm\nEvaluated file:  @/e.pcm\nError opening results text file: @ !!\n", 1},
    {"MissingVad", with_files({"-v", "@/none", "-r", "8000"}), head + "Error opening VAD input file: @/none !!\n", 1},
    {"RepeatedFiles", {"-i", "@/e.pcm", "-i", "@/r.pcm", "-o", "@/e.pcm", "-t", "@/t.txt", "-r", "16000", "-r", "8000"},
     "\nReference file:  @/e.pcm\n" + head + "Sampling frequency = 16000.00 Hz\n\n" + rate8k + no_frames, 0},
    {"VadAndMaskEcho", with_files({"-v", "@/r.pcm", "-s", "@/e.pcm", "-r", "8000"}),
     head + "VAD File:  @/r.pcm\n\nMask file:  @/e.pcm\n\n" + rate8k + no_frames, 0},
    {"FrameTooLong", with_files({"-f", "5000", "-r", "8000"}),
     head + "Warning!!: l_frame has been set to its maximum allowed length of 4096 samples!" + rate8k + no_frames, 0},
    {"FrameTruncatedTo16Bits", with_files({"-f", "70000", "-l", "65536", "-r", "8000"}),
     head + "Warning!!: l_frame has been set to its maximum allowed length of 4096 samples!" +
         "FFT length = 0 samples\n\n" + rate8k + no_frames, 0},
    {"FftTooLong", with_files({"-l", "4097", "-f", "0", "-r", "8000"}),
     head + "Warning!!: l_fft has been set to its maximum allowed length of 4096 samples!Frame = 0 samples\n" +
         rate8k + "Warning: execution terminated caused by missing data in the original signal file!", 1},
    {"NegativeFrame", with_files({"-f", "-3", "-r", "8000"}), head + "Frame = -3 samples\n" + rate8k + usage, 2},
    {"NegativeFft", with_files({"-l", "-1", "-r", "8000"}), head + "FFT length = -1 samples\n\n" + rate8k + usage, 2},
    {"HugeFrameSaturates", with_files({"-f", "99999999999", "-r", "8000"}), head + "Frame = -1 samples\n" + rate8k + usage, 2},
    {"HugeNegativeFrameSaturates", with_files({"-f", "-99999999999", "-r", "8000"}), head + "Frame = 0 samples\n" + rate8k + no_frames, 0},
    {"FrameWithBlanksAndSign", with_files({"-f", "  +80xyz", "-r", "8000"}), head + "Frame = 80 samples\n" + rate8k + no_frames, 0},
    {"StartBandNegative", with_files({"-b", "-3", "-r", "8000"}), head + rate8k + usage, 2},
    {"StopBandTooHigh", with_files({"-c", "25", "-r", "8000"}), head + rate8k + usage, 2},
    {"StopBand16BitWrap", with_files({"-c", "65560", "-b", "24", "-r", "8000"}), head + rate8k + no_frames, 0},
    {"SetTooHigh", with_files({"-k", "4", "-r", "8000"}), head + "Invalid Set Chosen: 4\n", 2},
    {"SetNegative", with_files({"-k", "-1", "-r", "8000"}), head + "Invalid Set Chosen: -1\n", 2},
    {"SetHuge", with_files({"-k", "99999999999", "-r", "8000"}), head + "Invalid Set Chosen: 99999999999\n", 2},
    {"SetWithoutDigits", with_files({"-k", "abc", "-r", "8000"}), head + rate8k + no_frames, 0},
    {"SetErrorStopsTheLoop", {"-k", "7", "-i", "@/none"}, "Invalid Set Chosen: 7\n", 2},
    {"WorstCaseLimits", with_files({"-w", "500", "-w", "5", "-w", "x", "-w", "20", "-w", "200", "-r", "8000"}),
     head + "Warning!!: Worst Case Computation Length Set to Maximum of 200 Frames!\n" +
         "Warning!!: Worst Case Computation Length Set to Minimum of 20 Frames!\n" +
         "Warning!!: Worst Case Computation Length Set to Minimum of 20 Frames!\n" + rate8k + no_frames, 0},
    {"UnsupportedRate", with_files({"-r", "44100"}),
     head + "Sampling frequency = 44100.00 Hz\n\nIncorrect sampling frequency specified.\n\n" + usage, 2},
    {"ZeroRate", with_files({"-r", "0"}),
     head + "Sampling frequency =  0.00 Hz\n\nIncorrect sampling frequency specified.\n\n" + usage, 2},
    {"RateWithoutNumber", with_files({"-r", "fast"}),
     head + "Sampling frequency =  0.00 Hz\n\nIncorrect sampling frequency specified.\n\n" + usage, 2},
    {"NoRate", with_files({"-m"}), head + usage, 2},
    {"NegativeRate", with_files({"-r", "-8000"}), head + "Sampling frequency = -8000.00 Hz\n\n" + usage, 2},
    {"HugeRate", with_files({"-r", "1e39"}),
     head + "Sampling frequency =   inf Hz\n\nIncorrect sampling frequency specified.\n\n" + usage, 2},
    {"RateRoundsToSupported", with_files({"-r", "8000.0001"}), head + rate8k + no_frames, 0},
    {"FilesCheckedBeforeRate", {"-i", "@/r.pcm", "-o", "@/e.pcm", "-r", "44100"},
     "\nReference file:  @/r.pcm\nEvaluated file:  @/e.pcm\nSampling frequency = 44100.00 Hz\n\n" + usage, 2},
    {"ShortWindowRaised", with_files({"-r", "8000", "-k", "0", "-l", "128", "-f", "160"}),
     head + rate8k + "FFT length = 128 samples\n\nFrame = 160 samples\n" +
         "Warning!!: l_fft too short, (unsufficient frequency resolution)\n\t\tl_fft set to the length of 160 samples\n\n" +
         no_frames, 0},
};

// Has no members, because each case creates its own folder in the test body.
class CommandLine : public testing::TestWithParam<cli_case> {};

TEST_P(CommandLine, PrintsAndEndsAsExpected)
{
    const cli_case& c = GetParam();
    // A new folder per case keeps a results file of one case from affecting another.
    temp_dir dir;
    const std::string d = dir.path().string();
    // Both inputs exist but are empty, so the files open and the run ends without frames; the
    // output then depends on the options alone.
    write_bytes(dir.file("r.pcm"), "");
    write_bytes(dir.file("e.pcm"), "");
    // The program name comes first, as in argv; the arguments of a case start after it.
    std::vector<std::string> args{"bandlvl"};
    for (const std::string& a : c.args) args.push_back(in_dir(a, d));
    // The application runs inside the test process, and its console output is collected in a
    // string instead of being printed.
    string_console out;
    const int status = run(args, out);
    // The expected text goes through in_dir() as well, because the echo and the error lines
    // contain full paths. The banner precedes every case, even a refused one.
    EXPECT_EQ(out.text(), banner_text + in_dir(c.console, d));
    EXPECT_EQ(status, c.status);
}

// The generator names each test after its table entry, so a single case can be selected or
// recognised by name instead of by index.
INSTANTIATE_TEST_SUITE_P(Options, CommandLine, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<cli_case>& param) { return std::string(param.param.name); });

TEST(Conversions, IntegersSaturateAndSinglesRound)
{
    // One above the largest 32-bit integer stays at that largest value instead of wrapping to a
    // negative one.
    EXPECT_EQ(parse_int32("2147483648"), 2147483647);
    // Written as a subtraction because 2147483648 doesn't fit a 32-bit int, so negating that
    // literal would give a wider type.
    EXPECT_EQ(parse_int32("-2147483649"), -2147483647 - 1);
    // Leading blanks and a sign are accepted, and reading stops at the first character that is no
    // digit.
    EXPECT_EQ(parse_int32(" \t-12abc"), -12);
    // Text without digits gives 0 and no error, which is why "-k abc" in the table above runs with
    // set 0.
    EXPECT_EQ(parse_int32("abc"), 0);
    // Singles near 8000 are about 0.0005 apart, so 8000.0001 rounds to 8000 exactly and passes as
    // a supported rate.
    EXPECT_EQ(parse_single("8000.0001"), 8000.0f);
    // This is far below the smallest single above 0, about 1.4e-45, so it becomes 0.
    EXPECT_EQ(parse_single("1e-50"), 0.0f);
    EXPECT_EQ(parse_single("3.4028235e38"), 3.4028235e38f);
    // The value lies just above the midpoint between the largest single and 2 to the power 128, so
    // it rounds up to infinity, while 3.4028235e38 on the line before still rounds to the largest
    // single.
    EXPECT_EQ(parse_single("3.40282357e38"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(parse_single("-1e300"), -std::numeric_limits<float>::infinity());
    // -r and Python's fs round alike: to nearest, and from half an ulp above
    // the largest single on to the infinity.
    EXPECT_EQ(round_to_single(0x1.fffffefffffffp127), std::numeric_limits<float>::max());
    EXPECT_EQ(round_to_single(0x1.ffffffp127), std::numeric_limits<float>::infinity());
    EXPECT_EQ(round_to_single(-0x1.ffffffp127), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(round_to_single(1.0 + 0x1p-24), 1.0f);               // a tie goes to even
    EXPECT_EQ(round_to_single(1.0 + 0x1.8p-23), 1.0f + 0x1p-22f);  // and to even above
    // A NaN is passed on as a NaN; isnan is needed because a NaN never compares equal.
    EXPECT_TRUE(std::isnan(round_to_single(std::nan(""))));
}

// Every long option of the table is in the --help text, and each one-letter
// typo of its name (a letter left out, changed or added) is refused with the
// name as the suggestion.
TEST(LongOptionTable, EveryOptionIsInTheHelpAndSuggestedForAOneLetterTypo)
{
    string_console help;
    // The help text is the basis of the checks below, so the test stops if it can't be obtained.
    ASSERT_EQ(run({"bandlvl", "--help"}, help), 0);
    const std::span<const long_option> table = long_option_table();
    std::vector<std::string> names;
    for (const long_option& option : table) names.emplace_back(option.name);
    // The list is complete and in table order, so adding, removing or moving an option requires a
    // change here.
    EXPECT_EQ(names, (std::vector<std::string>{"--help", "--version", "--quiet", "--raw", "--json", "--frames",
                                               "--threads", "--delay", "--align", "--extended-rates"}));
    for (const long_option& option : table) {
        const std::string name(option.name);
        SCOPED_TRACE(name);
        // The newline and four blanks tie the match to the start of a help line, and the blank at
        // the end keeps a name from matching a longer one. For --json the text searched for is
        // "--json FILE" with these blanks around it.
        const std::string line_start =
            "\n    " + name + (option.value_name.empty() ? "" : " " + std::string(option.value_name)) + " ";
        EXPECT_NE(help.text().find(line_start), std::string::npos);
        std::vector<std::string> typos;
        // Starts behind the two dashes, so the typo is still a long option. The last position lies
        // past the final letter, where only an added letter is possible. For --json this makes 4 *
        // 3 + 1 = 13 typos.
        for (std::size_t at = 2; at <= name.size(); ++at) {
            if (at < name.size()) {
                typos.push_back(name.substr(0, at) + name.substr(at + 1));
                // An x is replaced by y, or the changed name would equal the original, as it would
                // for the x in --extended-rates.
                typos.push_back(name.substr(0, at) + (name[at] == 'x' ? 'y' : 'x') + name.substr(at + 1));
            }
            typos.push_back(name.substr(0, at) + 'x' + name.substr(at));
        }
        for (const std::string& typo : typos) {
            string_console out;
            EXPECT_EQ(run({"bandlvl", typo, "-i", "r.pcm", "-o", "e.pcm"}, out), 2);
            // The whole error text is compared, so exactly one suggestion is allowed. It is read
            // from errors(), apart from the text that the table cases compare.
            EXPECT_EQ(out.errors(), "bandlvl: unknown option " + typo + "; did you mean " + name + "?\n");
        }
    }
}

TEST(Failures, EveryKindHasItsStatus)
{
    EXPECT_EQ(exit_status(failure::none), 0);
    for (const failure kind : {failure::usage, failure::bad_sampling_frequency, failure::invalid_set})
        EXPECT_EQ(exit_status(kind), 2);
    // Walks the kinds by number, so it depends on the order of the enumeration: a kind inserted
    // between these two must also have status 1 and a text that isn't empty.
    for (int k = int(failure::open_reference); k <= int(failure::write_results); ++k) {
        const failure kind = failure(k);
        EXPECT_EQ(exit_status(kind), 1);
        EXPECT_FALSE(failure_message({kind, "name"}).empty()) << k;
    }
    // The edges are the third and fourth members of the failure; the detail between kind and edges
    // stays empty because this text doesn't use it.
    EXPECT_EQ(failure_message({failure::band_order, {}, 200.0f, 150.5f}),
              "Warning: execution ended due to Bad Order of Crit Bands ( 200.0,  150.5)!");
}

}  // namespace
