// The parsed command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bandlvl/analysis.h"
#include "files/input_file.h"
#include "files/output_file.h"

namespace bandlvl {

// -w keeps the worst-case window length within these frames.
inline constexpr std::int32_t min_worst_case_len = 20;
inline constexpr std::int32_t max_worst_case_len = 200;

struct run_config {
    input_file original_file;   // -i, reference signal
    input_file processed_file;  // -o, evaluated signal
    output_file results_file;   // -t
    input_file VAD_file;        // -v, optional
    input_file mask_file;       // -s, optional
    float Fs = -1.0f;           // -r; -1 when not given
    std::int16_t l_frame = 0;   // -f; 0: Fs/50
    std::int16_t l_fft = 0;     // -l; 0: l_frame
    std::int32_t band_set_index = 1;  // -k
    std::int16_t start_band = 0;      // -b
    std::int16_t stop_band = 24;      // -c
    std::int16_t compact_output = 0;  // -m
    std::int32_t worst_case_len = 50; // -w, min_ .. max_worst_case_len; nothing depends on it
    std::vector<std::string> args;    // the command line, program name first
    bool raw_signals = false;         // --raw: -i and -o are headerless PCM, whatever they hold
    bool extended_rates = false;      // --extended-rates: -r may also be an extended rate
};

// The analysis settings of a command line that start_up accepted, with a VAD
// flag and mask values for the files given.
analysis_settings settings_of(const run_config& config);

}  // namespace bandlvl
