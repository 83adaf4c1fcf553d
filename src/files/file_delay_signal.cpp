// The delay estimate's reads of a signal file.
#include "files/file_delay_signal.h"

#include <algorithm>
#include <cerrno>

namespace bandlvl {

// Serves reads at a given start, seeking only when that differs from the tracked position, then
// loops until the span is full or the file ends.
std::int64_t file_delay_signal::read(std::int64_t start, std::span<std::int16_t> samples)
{
    const auto failed = [this] {
        error_number_ = errno != 0 ? errno : EIO;
        // Forgetting the position makes the next read seek before it trusts the file's place
        // again.
        position_ = -1;
        return std::int64_t(-1);
    };
    errno = 0;
    if (start != position_) {
        if (!file_.seek(start)) return failed();
        position_ = start;
    }
    std::size_t done = 0;
    while (done < samples.size()) {
        const int want = int(std::min<std::size_t>(samples.size() - done, 1 << 16));
        const int n = file_.read_some(samples.data() + done, want);
        if (n < 0) return failed();
        done += std::size_t(n);
        position_ += n;
        if (n < want) break;
    }
    return std::int64_t(done);
}

}  // namespace bandlvl
