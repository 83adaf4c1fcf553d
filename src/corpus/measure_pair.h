// One pair of a corpus run: its files measured as the command line measures them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bandlvl/analysis.h"
#include "bandlvl/files.h"
#include "corpus/pairs.h"

namespace bandlvl {

// The measurement settings of a corpus run. Without a rate (files.rate_given
// false), each pair takes it from its sound files' headers.
struct corpus_settings {
    analysis_settings analysis;  // Fs is used only when rate_given; delay when align is given
    bool rate_given = false;
    // --delay N (given) or --align [MAX_MS] (estimated per pair), as bandlvl
    // takes them; none keeps every output as it is without them.
    using alignment = delay_found;
    alignment align = alignment::none;
    std::int64_t delay = 0;                      // given: samples the processed signal lags
    double align_max_ms = delay_default_max_ms;  // estimated: the search range
    bool strict = false;  // a pair with any warning fails, its warnings' texts its error
};

struct pair_outcome {
    bool ok = false;
    std::string error;       // one line, when not ok
    analysis_result result;  // when ok
    double audio_seconds = 0.0;  // signal read, for the progress figures
    bool delay_estimated = false;  // the delay (result.settings.delay) came from --align
    double delay_peak = 0.0;       // the estimate's peak, when estimated
    // What the measurement found (also for a pair that failed after it was
    // measured: no frame, or a warning with strict).
    std::vector<file_warning> warnings;
    std::int64_t samples_reference = -1;  // as files_result, when ok
    std::int64_t samples_evaluated = -1;
};

// Measures pair with a (started anew for it). Files are read a frame at a
// time, as the command line reads them, so memory stays bounded by the frame
// buffers whatever the file lengths. Any failure is the outcome's error, and
// so is a pair of which no frame was measured, and with strict a pair with a
// warning.
pair_outcome measure_pair(const corpus_pair& pair, const corpus_settings& settings, analyzer& a);

// The outcome of a pair that measure_files measured: an error when no frame
// was measured, and with strict when it has a warning.
pair_outcome outcome_of(files_result&& measured, bool strict);

}  // namespace bandlvl
