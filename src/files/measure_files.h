// The one sequence that measures a pair of open files: formats, rate, delay,
// analysis, pump and finish. measure_files (bandlvl/files.h) opens the files
// and calls it; the command line, which opens its files while it reads its
// options, calls it after that with its own texts at two points of the way.
#pragma once

#include <functional>

#include "bandlvl/analysis.h"
#include "bandlvl/files.h"
#include "files/failure.h"
#include "files/file_pump.h"
#include "files/input_file.h"

namespace bandlvl {

// Where the command line adds its texts and files; a failure returned ends the
// measurement with it.
struct measure_steps {
    // Once the delay is known, before the analyzer starts: the delay used (in
    // result.analysis.settings.delay), how it was found and the estimate's peak.
    std::function<outcome(const files_result& result)> delay_known;
    // Once the analyzer has started (before any sample is read).
    std::function<outcome(const analysis_setup& setup)> started;
    // Each warning as it is found, after it went into result.warnings.
    std::function<void(const file_warning& warning)> warned;
};

// The pair's files opened as the command line opens them: the signal files
// (decoded when they are sound files, unless raw), then the VAD and the mask
// file; files.vad and files.mask stay closed when not given.
struct pair_storage {
    input_file reference, evaluated, vad, mask;
};
outcome open_files(const file_pair& pair, bool raw, pair_storage& files);

// Measures the open pair with a (started anew for it) as measure_files
// describes; settings.use_vad and use_mask follow files.vad and files.mask.
outcome measure_open_pair(const open_pair& files, analysis_settings settings, const file_options& options,
                          analyzer& a, files_result& result, const measure_steps& steps = {});

}  // namespace bandlvl
