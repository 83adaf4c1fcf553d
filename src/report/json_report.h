// One JSON Lines record per run: settings, counts, final values and bands.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bandlvl/analysis.h"

namespace bandlvl {

// How a name's bytes that are not well-formed UTF-8 are written: each as
// U+FFFD (the line reads as text anywhere, the byte is lost), or each byte B
// (0x80 .. 0xff) as the escape of the lone surrogate U+DC00 + B, which no
// well-formed text holds: the mapping that Python calls "surrogateescape"
// (json.loads then os.fsencode give the bytes back), so that a name is read
// back byte for byte.
enum class json_names { replaced, byte_preserving };

// The lone surrogate that stands for byte (0x80 .. 0xff) in a byte-preserving name.
constexpr unsigned lone_byte_escape(unsigned char byte) { return 0xdc00u + byte; }

// What the record says beyond the analysis result: the version and the files.
struct run_summary {
    std::string version;
    std::string reference, evaluated, results;
    std::string vad, mask;  // empty when not given (null), as results
    bool compact_output = false;
    // With --delay or --align the line gets delay_samples (the result's
    // delay), delay_estimated and delay_peak (null unless estimated).
    bool delay_option = false;
    bool delay_estimated = false;
    double delay_peak = 0.0;
    json_names names = json_names::replaced;
};

// A text field of a record: a JSON string, or null when empty and nullable.
struct json_text_field {
    const char* name;
    std::string value;
    bool nullable = false;
};

// The record as one line ending in "\n": the summary, then result's settings,
// set-up, counts, final values and band lines. Singles are written with 9 and
// doubles with 17 significant digits, so that they read back to the same value;
// a value that is not finite is written as null.
// Fields in leading come first (a corpus table's id and status).
std::string format_json_line(const run_summary& summary, const analysis_result& result,
                             std::span<const json_text_field> leading = {});

// A record of text fields only, as one line ending in "\n".
std::string format_json_text_line(std::span<const json_text_field> fields,
                                  json_names names = json_names::replaced);

}  // namespace bandlvl
