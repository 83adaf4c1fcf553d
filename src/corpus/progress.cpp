// The progress bar and progress lines of a corpus run.
#include "corpus/progress.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "base/text_format.h"

namespace bandlvl {

namespace {

// Counts finished pairs and prints how far a run has got, with its throughput and an estimate of
// the time left. Freshly measured pairs pass through the same counters as held ones and then add
// to the figures behind the rate and the estimate. Printing is throttled by the time since the
// last output unless forced, and finish forces the closing state.
std::string clock_text(double seconds)
{
    // Rounding before the split carries over: 59.6 s becomes 1:00, not 0:60.
    const long s = long(seconds + 0.5);
    std::string out;
    if (s >= 3600) {
        append_format(out, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        append_format(out, "%ld:%02ld", s / 60, s % 60);
    }
    return out;
}

}  // namespace

progress_meter::progress_meter(std::ostream& err, bool terminal, bool quiet, long total)
    : err_(err), terminal_(terminal), quiet_(quiet), total_(total)
{
}

void progress_meter::pair_done(bool ok, double audio_seconds)
{
    pair_held(ok);
    ++measured_;
    audio_seconds_ += audio_seconds;
}

void progress_meter::pair_held(bool ok)
{
    ++done_;
    if (!ok) ++failed_;
}

void progress_meter::show(bool force)
{
    if (quiet_) return;
    const clock::time_point now = clock::now();
    const auto interval = terminal_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
    if (!force && shown_ && now - last_shown_ < interval) return;
    // Off a terminal the first line also waits a full interval, so a short run prints just its
    // final state.
    if (!force && !shown_ && !terminal_ && now - start_ < interval) return;
    shown_ = true;
    last_shown_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::string text;
    std::string rate = "-";
    if (elapsed > 0.0) append_format(rate = std::string(), "%.0f", audio_seconds_ / elapsed);
    std::string left = "-";
    // Held pairs shorten the remainder but stay out of the average, as they took no measuring.
    // Five measured in 10 s with 20 left give 0:40.
    if (measured_ > 0 && elapsed > 0.0) left = clock_text(elapsed / double(measured_) * double(total_ - done_));
    if (terminal_) {
        // The bar takes what the figures leave of 79 columns (the cursor takes
        // the 80th), at most 30, so that the line never wraps on an 80-column
        // terminal.
        std::string figures;
        append_format(figures, "%ld/%ld pairs, %ld failed, %s s of audio/s, %s left", done_, total_, failed_,
                      rate.c_str(), left.c_str());
        // The 3 stands for the brackets and the space. Figures of 50 characters leave 26 cells;
        // from 76 on the bar is dropped.
        const int width = std::clamp(79 - 3 - int(figures.size()), 0, 30);
        const int filled = total_ > 0 ? int(double(width) * double(done_) / double(total_)) : width;
        text = "\r";
        if (width > 0)
            text += "[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(width - filled), '.') + "] ";
        // The escape clears what a longer earlier line left behind.
        text += figures + "\x1b[K";
    } else {
        append_format(text, "bandlvl-corpus: %ld/%ld pairs, %ld failed, %s s of audio/s, %s left\n", done_,
                      total_, failed_, rate.c_str(), left.c_str());
    }
    err_ << text << std::flush;
}

void progress_meter::finish()
{
    if (quiet_) return;
    show(true);
    if (terminal_) err_ << '\n' << std::flush;
}

}  // namespace bandlvl
