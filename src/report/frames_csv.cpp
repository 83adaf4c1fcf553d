// Lines of the per-frame CSV.
#include "report/frames_csv.h"

#include "report/text_format.h"

namespace bandlvl {

const char* const frames_csv_header =
    "frame,start_s,vad_flag,mask_flag,measured,frame_level,frame_snr,frame_lsd_bin,frame_lsd_band\n";

void append_frames_csv_line(std::string& out, const frame_values& frame, double seconds_per_frame)
{
    const double start_s = double(frame.frame_index) * seconds_per_frame;
    if (frame.measured) {
        append_format(out, "%lld,%.9g,%d,%d,1,%.9g,%.9g,%.9g,%.9g\n", static_cast<long long>(frame.frame_index),
                      start_s, int(frame.vad_flag), int(frame.mask_flag), double(frame.frame_level),
                      double(frame.frame_snr), double(frame.frame_lsd_bin), double(frame.frame_lsd_band));
    } else {
        append_format(out, "%lld,%.9g,%d,%d,0,,,,\n", static_cast<long long>(frame.frame_index), start_s,
                      int(frame.vad_flag), int(frame.mask_flag));
    }
}

}  // namespace bandlvl
