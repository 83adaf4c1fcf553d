// The per-frame values of a table's pair, measured again on the spot from the
// files the table names, for the report's plots of the worst pairs.
#pragma once

#include <string>
#include <vector>

#include "corpus/compared_table.h"

namespace bandlvl {

struct pair_frames {
    bool ok = false;
    std::string error;  // why the frames could not be measured
    // Measured frames: start in seconds and the frame's SNR in dB.
    std::vector<double> start_s;
    std::vector<float> frame_snr;
    // The settings used, in words ("Fs 16000, l_frame 320, ...", or what a CSV
    // table leaves at the defaults).
    std::string settings;
};

// Measures the row's pair with the settings the row carries (a JSON lines row:
// all of them, its delay given; a CSV row: its rate, the other settings at the
// defaults). Relative file names are taken from the current folder.
pair_frames measure_pair_frames(const compared_row& row);

}  // namespace bandlvl
