// The per-frame CSV file: one line per frame read.
#pragma once

#include <cstdint>
#include <string>

#include "app/frame_loop.h"
#include "app/output_file.h"

namespace bandlvl {

// Writes the header on open, then a line per frame:
// frame,start_s,vad_flag,mask_flag,measured,frame_level,frame_snr,frame_lsd_bin,frame_lsd_band
// with the four measures empty for frames that were not measured. Lines are
// collected in a fixed buffer and written in blocks.
class frames_csv final : public frame_observer {
public:
    frames_csv();
    bool open(const std::string& path, std::int16_t l_frame, float Fs);
    const std::string& name() const { return file_.name(); }
    void on_frame(const frame_record& frame) override;
    // Writes what is left and closes; false when anything did not reach the file.
    bool finish();

private:
    output_file file_;
    std::string pending_;
    double seconds_per_frame_ = 0.0;
};

}  // namespace bandlvl
