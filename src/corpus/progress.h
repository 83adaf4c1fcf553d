// Progress of a corpus run on standard error: a bar on a terminal, else a line every few seconds.
#pragma once

#include <chrono>
#include <iosfwd>

namespace bandlvl {

class progress_meter {
public:
    progress_meter(std::ostream& err, bool terminal, bool quiet, long total);

    void pair_done(bool ok, double audio_seconds);
    // A pair whose rows the outputs already held (a resumed run).
    void pair_held(bool ok);
    // Shows the state when it is time to (a few times a second on a terminal,
    // every few seconds elsewhere), or now with force.
    void show(bool force = false);
    // The last state, and the line ended.
    void finish();

private:
    using clock = std::chrono::steady_clock;

    std::ostream& err_;
    bool terminal_;
    bool quiet_;
    long total_;
    long done_ = 0, failed_ = 0, measured_ = 0;
    double audio_seconds_ = 0.0;
    clock::time_point start_ = clock::now();
    clock::time_point last_shown_{};
    bool shown_ = false;
};

}  // namespace bandlvl
