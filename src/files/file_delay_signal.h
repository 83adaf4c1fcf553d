// A signal file as the delay estimate reads it: in pieces, from where it asks.
#pragma once

#include <cstdint>
#include <span>

#include "bandlvl/delay.h"
#include "files/input_file.h"

namespace bandlvl {

// Reads an open, seekable input_file for estimate_delay. The file is moved only
// where a read does not start where the one before it ended (the first read of
// each of the estimate's passes); the errno of a failed read or move is kept.
class file_delay_signal final : public delay_signal {
public:
    explicit file_delay_signal(input_file& file) : file_(file) {}
    std::int64_t read(std::int64_t start, std::span<std::int16_t> samples) override;
    // The errno of the read that failed (EIO where the system set none).
    int error_number() const { return error_number_; }

private:
    input_file& file_;
    std::int64_t position_ = -1;  // where the file stands; -1: unknown
    int error_number_ = 0;
};

}  // namespace bandlvl
