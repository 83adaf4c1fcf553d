// The console texts of every failure kind with their exit statuses, and the
// analysis errors that share them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "files/failure.h"
#include "app/messages.h"
#include "bandlvl/analysis.h"

using namespace bandlvl;

namespace {

// Fixes the text and the exit status of the failure kinds, of the analysis errors and of the
// warnings. Each row of the table is passed through failure_message() and exit_status(), and the
// collected kind numbers show that the table has no gap or duplicate. The analysis errors are then
// mapped to failures with outcome_of() and compared with the same texts, so library and command
// line can't drift apart unnoticed. The last test covers warnings, which belong to no failure
// kind.
struct message_row {
    failure kind;
    std::string text;  // with the detail "x.pcm", or the edges 200 and 150.5
    int status;
};

// The text is spelled out here instead of taken from the application, so a changed word in the
// printed usage fails the test. It has to stay above the table, because two rows copy it while the
// table is being built.
const std::string usage =
    "Usage : bandlvl  -i original_file  -o processed_file  -t results_file  -r Fs\n"
    "[-v VAD file]\n"
    "\n"
    "    -i original_file  - reference binary file\n"
    "    -o processed_file - evaluated binary file\n"
    "    -t results_file   - results text file\n"
    "    -r Fs             - sampling frequency [8000, 16000, 32000, 48000] in Hz \n\n"
    "    -v VAD_file       - VAD Flag binary file (One 16 Bits Flag per Frame)\n";

// A new failure kind needs a row here. Some texts end without a newline and some with one; the
// comparison is exact, so the difference counts.
const message_row rows[] = {
    {failure::none, "", 0},
    {failure::usage, usage, 2},
    {failure::bad_sampling_frequency, "Incorrect sampling frequency specified.\n\n" + usage, 2},
    {failure::invalid_set, "Invalid Set Chosen: x.pcm\n", 2},
    {failure::open_reference, "Error opening reference input file: x.pcm !!\n", 1},
    {failure::open_evaluated, "Error opening evaluated input file: x.pcm !!\n", 1},
    {failure::open_results, "Error opening results text file: x.pcm !!\n", 1},
    {failure::open_mask, "Error opening mask input file: x.pcm !!\n", 1},
    {failure::open_vad, "Error opening VAD input file: x.pcm !!\n", 1},
    {failure::band_order, "Warning: execution ended due to Bad Order of Crit Bands ( 200.0,  150.5)!", 1},
    {failure::no_bands, "Warning: execution terminated becaused No Critical Bands Defined!", 1},
    {failure::missing_reference, "Warning: execution terminated caused by missing data in the original signal file!", 1},
    {failure::missing_evaluated, "Warning: execution terminated caused by missing data in the processed signal file!", 1},
    {failure::missing_vad, "Warning: execution terminated caused by missing data in the VAD file:\n", 1},
    {failure::missing_mask,
     "Warning: execution terminated caused by missing data in the mask file:\n"
     "         the mask file must have the same length as the Noise suppressed output!",
     1},
    {failure::read_reference, "Error reading reference input file: x.pcm !!\n", 1},
    {failure::read_evaluated, "Error reading evaluated input file: x.pcm !!\n", 1},
    {failure::read_vad, "Error reading VAD input file: x.pcm !!\n", 1},
    {failure::read_mask, "Error reading mask input file: x.pcm !!\n", 1},
    {failure::write_results, "Error writing results text file: x.pcm !!\n", 1},
    {failure::sound_reference, "Error in reference input file: x.pcm !!\n", 1},
    {failure::sound_evaluated, "Error in evaluated input file: x.pcm !!\n", 1},
    {failure::open_json, "Error opening JSON file: x.pcm !!\n", 1},
    {failure::open_frames, "Error opening frames file: x.pcm !!\n", 1},
    {failure::write_json, "Error writing JSON file: x.pcm !!\n", 1},
    {failure::write_frames, "Error writing frames file: x.pcm !!\n", 1},
    {failure::bad_setting, "x.pcm\n", 2},
    {failure::delay_too_long, "Error in --delay: x.pcm !!\n", 1},
    {failure::bad_align_range, "Error in --align: the search range must lie above 0 and at most 5000 ms, not x.pcm ms !!\n", 2},
    {failure::delay_untrusted, "Error estimating the delay of x.pcm !!\n", 1},
    {failure::no_rate, "x.pcm\n", 1},
    {failure::output_is_input, "bandlvl: x.pcm\n", 2},
};

TEST(Messages, EveryKindWithItsTextAndStatus)
{
    std::set<int> seen;
    for (const message_row& row : rows) {
        SCOPED_TRACE(int(row.kind));
        // All kinds get the same detail and edges, so a kind whose text uses none of them must
        // ignore them.
        EXPECT_EQ(failure_message({row.kind, "x.pcm", 200.0f, 150.5f}), row.text);
        EXPECT_EQ(exit_status(row.kind), row.status);
        seen.insert(int(row.kind));
    }
    // One row per kind: the table has every kind up to the last.
    EXPECT_EQ(seen.size(), std::size(rows));
    // A std::set is sorted, so rbegin gives the highest kind. Distinct numbers from 0 up whose
    // highest is one less than their count leave no gap: 32 rows mean the kinds 0 to 31.
    EXPECT_EQ(*seen.rbegin() + 1, int(std::size(rows)));
    // Only the delay options' messages and the outputs refused as inputs are
    // diagnostics on standard error.
    for (const message_row& row : rows)
        EXPECT_EQ(message_on_standard_error(row.kind), row.kind == failure::delay_too_long ||
                                                           row.kind == failure::bad_align_range ||
                                                           row.kind == failure::delay_untrusted ||
                                                           row.kind == failure::output_is_input)
            << int(row.kind);
}

TEST(Messages, AnalysisErrorsPrintAsTheCommandLinesFailures)
{
    // These errors carry no detail, so their texts depend on the status alone and can be compared
    // in one loop.
    const std::pair<analysis_status, failure> pairs[] = {
        {analysis_status::no_bands, failure::no_bands},
        {analysis_status::missing_reference, failure::missing_reference},
        {analysis_status::missing_evaluated, failure::missing_evaluated},
        {analysis_status::missing_vad, failure::missing_vad},
        {analysis_status::missing_mask, failure::missing_mask},
    };
    for (const auto& [status, kind] : pairs) {
        const analysis_error error{status, {}, {}};
        EXPECT_EQ(outcome_of(error).kind, kind);
        EXPECT_EQ(error_message(error), failure_message({kind, {}}));
    }
    // The edges are part of this text, so the error is filled in and checked outside the loop.
    analysis_error order{analysis_status::band_order, {}, {}};
    order.edge_prev = 200.0f;
    order.edge_next = 150.5f;
    EXPECT_EQ(error_message(order), "Warning: execution ended due to Bad Order of Crit Bands ( 200.0,  150.5)!");
    // A default error stands for no failure and must print nothing.
    EXPECT_EQ(error_message({}), "");
    EXPECT_EQ(exit_status(outcome_of({analysis_status::bad_setting, "Fs", "Fs is 0.00 Hz"}).kind), 2);
    // Here the message itself is the text: it becomes the failure's detail, and error_message()
    // returns it unchanged. The command line's failure text in the table wraps the same detail in
    // "Error in --delay: ... !!".
    const analysis_error too_long{analysis_status::delay_too_long, "delay", "the delay of 9 samples is longer"};
    EXPECT_EQ(outcome_of(too_long).kind, failure::delay_too_long);
    EXPECT_EQ(outcome_of(too_long).detail, too_long.message);
    EXPECT_EQ(error_message(too_long), too_long.message);
}

TEST(Messages, WarningsAsPrinted)
{
    // This warning has no newline at its end, unlike the others below, so the next console text
    // follows on the same line.
    EXPECT_EQ(length_capped_warning("l_fft"), "Warning!!: l_fft has been set to its maximum allowed length of 4096 samples!");
    // The flag selects the limit that was exceeded: true for the maximum of 200, false for the
    // minimum of 20.
    EXPECT_EQ(worst_case_warning(true), "Warning!!: Worst Case Computation Length Set to Maximum of 200 Frames!\n");
    EXPECT_EQ(worst_case_warning(false), "Warning!!: Worst Case Computation Length Set to Minimum of 20 Frames!\n");
    EXPECT_EQ(l_fft_raised_warning(160),
              "Warning!!: l_fft too short, (unsufficient frequency resolution)\n\t\tl_fft set to the length of 160 samples\n\n");
}

}  // namespace
