// Lines of the per-frame CSV.
#include "report/frames_csv.h"

#include <cstdio>

#include "base/text_format.h"

namespace bandlvl {

// The nine names must stay in step with the fields and commas that append_line writes.
const char* const frames_csv_header =
    "frame,start_s,vad_flag,mask_flag,measured,frame_level,frame_snr,frame_lsd_bin,frame_lsd_band\n";

// The tenth column comes from starts, which then holds two times joined by a comma; append_line is
// the same for both headers.
const char* const frames_csv_header_with_delay =
    "frame,start_s,evaluated_start_s,vad_flag,mask_flag,measured,frame_level,frame_snr,frame_lsd_bin,"
    "frame_lsd_band\n";

namespace {

// The line of frame; the start times are given formatted, with their commas.
void append_line(std::string& out, const frame_values& frame, const char* starts)
{
    if (frame.measured) {
        append_format(out, "%lld,%s,%d,%d,1,%.9g,%.9g,%.9g,%.9g\n", static_cast<long long>(frame.frame_index),
                      starts, int(frame.vad_flag), int(frame.mask_flag), double(frame.frame_level),
                      double(frame.frame_snr), double(frame.frame_lsd_bin), double(frame.frame_lsd_band));
    } else {
        // The four commas after the 0 leave the four measures empty, so the line keeps as many
        // columns as a measured one.
        append_format(out, "%lld,%s,%d,%d,0,,,,\n", static_cast<long long>(frame.frame_index), starts,
                      int(frame.vad_flag), int(frame.mask_flag));
    }
}

}  // namespace

void append_frames_csv_line(std::string& out, const frame_values& frame, double seconds_per_frame)
{
    // One %.9g number takes at most 16 characters, so it fits with its end mark.
    char starts[32];
    std::snprintf(starts, sizeof starts, "%.9g", double(frame.frame_index) * seconds_per_frame);
    append_line(out, frame, starts);
}

void append_frames_csv_line(std::string& out, const frame_values& frame, double seconds_per_frame,
                            double delay_s)
{
    const double start_s = double(frame.frame_index) * seconds_per_frame;
    char starts[64];
    // Frame 100 at 0.02 s per frame with a delay of 0.005 s gives "2,2.005"; a negative delay puts
    // the second time before the first.
    std::snprintf(starts, sizeof starts, "%.9g,%.9g", start_s, start_s + delay_s);
    append_line(out, frame, starts);
}

}  // namespace bandlvl
