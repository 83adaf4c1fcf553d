// The failure vocabulary's one table: the text and exit status of every kind.
#include "files/failure.h"

#include "base/text_format.h"

namespace bandlvl {

// Turns an outcome into what the user gets: the message text, an extra detail and the exit status.
// A constant table holds text and status side by side, and failure_message and exit_status both
// find their row through entry_of. Errors of the analysis enter through outcome_of, which maps
// their status to a failure kind, and error_message and error_of then build on failure_message.
// Nothing here keeps state between calls, so each result depends on the argument and the table
// alone.
#define BANDLVL_USAGE_TEXT                                                                      \
    "Usage : bandlvl  -i original_file  -o processed_file  -t results_file  -r Fs\n"            \
    "[-v VAD file]\n"                                                                           \
    "\n"                                                                                        \
    "    -i original_file  - reference binary file\n"                                           \
    "    -o processed_file - evaluated binary file\n"                                           \
    "    -t results_file   - results text file\n"                                               \
    "    -r Fs             - sampling frequency [8000, 16000, 32000, 48000] in Hz \n\n"         \
    "    -v VAD_file       - VAD Flag binary file (One 16 Bits Flag per Frame)\n"

// The text is a macro as well as this pointer because the bad_sampling_frequency row joins it to
// its own sentence by literal concatenation, which needs a literal and not a pointer.
const char* const usage_text = BANDLVL_USAGE_TEXT;

namespace {

// What a message's text takes from the outcome.
enum class fill { none, detail, edges };

// The fill and the text of a row must agree: failure_message passes one string for detail and two
// doubles for edges, with the compiler's format warnings switched off there. A text with fill none
// is copied and not formatted, so a percent sign in it would print as it stands.
struct message_entry {
    failure kind;
    fill takes;
    const char* text;  // for detail: a printf format with one %s; for edges: two %6.1f
    int status;
};

// One row per kind of failure.
constexpr message_entry messages[] = {
    {failure::none, fill::none, "", 0},
    {failure::usage, fill::none, BANDLVL_USAGE_TEXT, 2},
    {failure::bad_sampling_frequency, fill::none, "Incorrect sampling frequency specified.\n\n" BANDLVL_USAGE_TEXT, 2},
    {failure::invalid_set, fill::detail, "Invalid Set Chosen: %s\n", 2},
    {failure::open_reference, fill::detail, "Error opening reference input file: %s !!\n", 1},
    {failure::open_evaluated, fill::detail, "Error opening evaluated input file: %s !!\n", 1},
    {failure::open_results, fill::detail, "Error opening results text file: %s !!\n", 1},
    {failure::open_mask, fill::detail, "Error opening mask input file: %s !!\n", 1},
    {failure::open_vad, fill::detail, "Error opening VAD input file: %s !!\n", 1},
    {failure::band_order, fill::edges, "Warning: execution ended due to Bad Order of Crit Bands (%6.1f, %6.1f)!", 1},
    {failure::no_bands, fill::none, "Warning: execution terminated becaused No Critical Bands Defined!", 1},
    {failure::missing_reference, fill::none,
     "Warning: execution terminated caused by missing data in the original signal file!", 1},
    {failure::missing_evaluated, fill::none,
     "Warning: execution terminated caused by missing data in the processed signal file!", 1},
    {failure::missing_vad, fill::none, "Warning: execution terminated caused by missing data in the VAD file:\n", 1},
    {failure::missing_mask, fill::none,
     "Warning: execution terminated caused by missing data in the mask file:\n"
     "         the mask file must have the same length as the Noise suppressed output!",
     1},
    {failure::read_reference, fill::detail, "Error reading reference input file: %s !!\n", 1},
    {failure::read_evaluated, fill::detail, "Error reading evaluated input file: %s !!\n", 1},
    {failure::read_vad, fill::detail, "Error reading VAD input file: %s !!\n", 1},
    {failure::read_mask, fill::detail, "Error reading mask input file: %s !!\n", 1},
    {failure::write_results, fill::detail, "Error writing results text file: %s !!\n", 1},
    {failure::sound_reference, fill::detail, "Error in reference input file: %s !!\n", 1},
    {failure::sound_evaluated, fill::detail, "Error in evaluated input file: %s !!\n", 1},
    {failure::open_json, fill::detail, "Error opening JSON file: %s !!\n", 1},
    {failure::open_frames, fill::detail, "Error opening frames file: %s !!\n", 1},
    {failure::write_json, fill::detail, "Error writing JSON file: %s !!\n", 1},
    {failure::write_frames, fill::detail, "Error writing frames file: %s !!\n", 1},
    {failure::bad_setting, fill::detail, "%s\n", 2},
    {failure::delay_too_long, fill::detail, "Error in --delay: %s !!\n", 1},
    {failure::bad_align_range, fill::detail,
     "Error in --align: the search range must lie above 0 and at most 5000 ms, not %s ms !!\n", 2},
    {failure::delay_untrusted, fill::detail, "Error estimating the delay of %s !!\n", 1},
    {failure::no_rate, fill::detail, "%s\n", 1},
    {failure::output_is_input, fill::detail, "bandlvl: %s\n", 2},
};

const message_entry& entry_of(failure kind)
{
    for (const message_entry& entry : messages)
        if (entry.kind == kind) return entry;
    // A kind without a row gets the first one, so failure::none has to stay first; such a kind
    // then yields an empty text and status 0.
    return messages[0];
}

}  // namespace

std::string failure_message(const outcome& result)
{
    const message_entry& entry = entry_of(result.kind);
    std::string text;
    // Every format of the table is a literal of the table, with the
    // conversions its fill names.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    switch (entry.takes) {
    case fill::none:
        text = entry.text;
        break;
    case fill::detail:
        append_format(text, entry.text, result.detail.c_str());
        break;
    case fill::edges:
        // The edges are padded to six characters each, so 200 and 100 print as ( 200.0,  100.0).
        append_format(text, entry.text, double(result.edge_prev), double(result.edge_next));
        break;
    }
#pragma GCC diagnostic pop
    return text;
}

std::string failure_detail(const outcome& result)
{
    std::string text;
    // The name is tested as well as the kind because outcome_of gives missing_vad with an empty
    // detail, and there are no counts to report then. The plural follows the number of flags
    // alone: 1 gives "1 flag for 2 frames", 0 gives "0 flags for 1 frames".
    if (result.kind == failure::missing_vad && !result.detail.empty())
        append_format(text, "%s holds %lld flag%s for %lld frames", result.detail.c_str(),
                      static_cast<long long>(result.flags_found), result.flags_found == 1 ? "" : "s",
                      static_cast<long long>(result.frames_needed));
    return text;
}

int exit_status(failure kind) { return entry_of(kind).status; }

bool message_on_standard_error(failure kind)
{
    // These kinds are listed apart from the table, so a new kind counts as console text until it
    // is added here.
    return kind == failure::delay_too_long || kind == failure::bad_align_range || kind == failure::delay_untrusted ||
           kind == failure::output_is_input;
}

outcome outcome_of(const analysis_error& error)
{
    switch (error.status) {
    case analysis_status::ok:
        return {};
    case analysis_status::bad_setting:
        return {failure::bad_setting, error.message};
    case analysis_status::band_order:
        // The values follow the order of outcome's fields, so the empty detail must stand between
        // the kind and the two edges.
        return {failure::band_order, {}, error.edge_prev, error.edge_next};
    case analysis_status::no_bands:
        return {failure::no_bands, {}};
    case analysis_status::missing_reference:
        return {failure::missing_reference, {}};
    case analysis_status::missing_evaluated:
        return {failure::missing_evaluated, {}};
    case analysis_status::missing_vad:
        return {failure::missing_vad, {}};
    case analysis_status::missing_mask:
        return {failure::missing_mask, {}};
    case analysis_status::delay_too_long:
        return {failure::delay_too_long, error.message};
    }
    // Reached only by a status that none of the cases names; the result is failure::none, as for
    // ok.
    return {};
}

std::string error_message(const analysis_error& error)
{
    // These two messages are returned as the analysis wrote them. Through the table, bad_setting
    // would gain a line break and delay_too_long the "Error in --delay:" frame around it.
    if (error.status == analysis_status::bad_setting || error.status == analysis_status::delay_too_long)
        return error.message;
    return failure_message(outcome_of(error));
}

files_error error_of(const outcome& result)
{
    if (result.ok()) return {};
    // The text is put on one line before the detail is added, since table texts can hold line
    // breaks inside, as the missing_mask text does, or at their end.
    std::string message = one_line(failure_message(result));
    if (const std::string detail = failure_detail(result); !detail.empty()) message += " " + detail;
    // The edges and the frame counts are not passed on as fields; they reach the caller only where
    // the message spells them out.
    return {result.kind, message, result.error_number, result.unreadable};
}

}  // namespace bandlvl
