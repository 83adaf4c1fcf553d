// frames_csv.
#include "app/frames_csv.h"

#include <cstdio>

namespace bandlvl {

namespace {

// Collects one CSV line per frame in memory and hands the text to the file in blocks. open must
// come first, since it sets the frame duration and puts the header in pending_; finish writes the
// remainder. Write results are not tested on the way, because output_file remembers a failure and
// close reports it.
constexpr std::size_t block_bytes = 1 << 16;
constexpr std::size_t line_bytes = 256;

}  // namespace

// Lines are added only while pending_ is below block_bytes, so this capacity suffices without
// reallocation.
frames_csv::frames_csv() { pending_.reserve(block_bytes + line_bytes); }

bool frames_csv::open(const std::string& path, std::int16_t l_frame, float Fs)
{
    seconds_per_frame_ = double(l_frame) / double(Fs);
    if (!file_.open_or_standard_output(path, output_file::mode::replace)) return false;
    pending_ = "frame,start_s,vad_flag,mask_flag,measured,frame_level,frame_snr,frame_lsd_bin,frame_lsd_band\n";
    return true;
}

void frames_csv::on_frame(const frame_record& frame)
{
    char line[line_bytes];
    // Multiplied, not summed, so rounding does not build up: with l_frame 160 at 8000 Hz, frame 3
    // starts at 0.06 s.
    const double start_s = double(frame.frame_index) * seconds_per_frame_;
    int n;
    if (frame.measured) {
        n = std::snprintf(line, sizeof line, "%ld,%.9g,%d,%d,1,%.9g,%.9g,%.9g,%.9g\n", frame.frame_index,
                          start_s, int(frame.vad_flag), int(frame.mask_flag),
                          double(frame.level.frame_level), double(frame.level.frame_snr),
                          double(frame.lsd.frame_lsd_bin), double(frame.lsd.frame_lsd_band));
    } else {
        n = std::snprintf(line, sizeof line, "%ld,%.9g,%d,%d,0,,,,\n", frame.frame_index, start_s,
                          int(frame.vad_flag), int(frame.mask_flag));
    }
    // snprintf returns the untruncated length, hence the cap at what line holds.
    if (n > 0) pending_.append(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
    if (pending_.size() >= block_bytes) {
        file_.write(pending_);
        pending_.clear();
    }
}

bool frames_csv::finish()
{
    file_.write(pending_);
    pending_.clear();
    return file_.close();
}

}  // namespace bandlvl
