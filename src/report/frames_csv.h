// The per-frame CSV: its header line and one line per frame.
#pragma once

#include <string>

#include "bandlvl/analysis.h"

namespace bandlvl {

// frame,start_s,vad_flag,mask_flag,measured,frame_level,frame_snr,frame_lsd_bin,frame_lsd_band
extern const char* const frames_csv_header;

// Appends the line of frame: its index, its start in seconds (the index times
// seconds_per_frame), both flags, 1 or 0 for measured, and the four measures
// with 9 significant digits, empty for a frame that was not measured.
void append_frames_csv_line(std::string& out, const frame_values& frame, double seconds_per_frame);

// frame,start_s,evaluated_start_s,vad_flag,... : the lines of a run with a
// delay, whose third column is the frame's start in the evaluated signal,
// delay_s later than start_s.
extern const char* const frames_csv_header_with_delay;
void append_frames_csv_line(std::string& out, const frame_values& frame, double seconds_per_frame,
                            double delay_s);

}  // namespace bandlvl
