// One pair of a corpus run: its files read in frames and fed to the analyzer.
#pragma once

#include <string>

#include "bandlvl/analysis.h"
#include "corpus/pairs.h"

namespace bandlvl {

// The measurement settings of a corpus run. Without a rate, each pair takes it
// from its sound files' headers.
struct corpus_settings {
    analysis_settings analysis;  // Fs is used only when rate_given
    bool rate_given = false;
};

struct pair_outcome {
    bool ok = false;
    std::string error;       // one line, when not ok
    analysis_result result;  // when ok
    double audio_seconds = 0.0;  // signal read, for the progress figures
};

// Measures pair with a (started anew for it). Files are read a frame at a
// time, as the command line reads them, so memory stays bounded by the frame
// buffers whatever the file lengths. Any failure is the outcome's error.
pair_outcome measure_pair(const corpus_pair& pair, const corpus_settings& settings, analyzer& a);

}  // namespace bandlvl
