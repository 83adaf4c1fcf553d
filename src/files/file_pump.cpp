// The reader of a run: files into the analyzer, frame by frame.
#include "files/file_pump.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

#include "base/text_format.h"
#include "dsp/limits.h"
#include "files/file_delay_signal.h"

namespace bandlvl {

namespace {

// A read error, with the errno the failed read left.
outcome read_error(failure kind, const std::string& name)
{
    const int error_number = errno != 0 ? errno : EIO;
    return {kind, name, 0.0f, 0.0f, error_number, true};
}

outcome read_failure(read_status status, failure short_kind, failure error_kind, const input_file& file)
{
    if (status == read_status::error) return read_error(error_kind, file.name());
    return {short_kind, file.name()};
}

// A signal file whose first samples may have been read already: those come first.
class signal_source {
public:
    signal_source(input_file& file, std::span<const std::int16_t> already_read)
        : file_(file), read_(already_read)
    {
    }
    const std::string& name() const { return file_.name(); }

    int read_some(std::int16_t* dst, int count)
    {
        const int from_read = int(std::min(std::size_t(count), read_.size()));
        std::copy(read_.begin(), read_.begin() + from_read, dst);
        read_ = read_.subspan(std::size_t(from_read));
        if (from_read == count) return count;
        const int n = file_.read_some(dst + from_read, count - from_read);
        return n < 0 ? -1 : from_read + n;
    }
    read_status read_values(std::int16_t* dst, int count)
    {
        if (read_.empty()) return file_.read_values(dst, count);
        const int n = read_some(dst, count);
        if (n == count) return read_status::ok;
        return n < 0 ? read_status::error : read_status::short_read;
    }

private:
    input_file& file_;
    std::span<const std::int16_t> read_;
};

}  // namespace

namespace {

// Reads up to count samples from the start of file (fewer where it ends).
bool read_leading(input_file& file, std::int64_t count, std::vector<std::int16_t>& samples)
{
    samples.assign(std::size_t(std::max<std::int64_t>(count, 0)), 0);
    std::size_t done = 0;
    while (done < samples.size()) {
        const int want = int(std::min<std::size_t>(samples.size() - done, 1 << 16));
        const int n = file.read_some(samples.data() + done, want);
        if (n < 0) return false;
        done += std::size_t(n);
        if (n < want) break;
    }
    samples.resize(done);
    return true;
}

}  // namespace

outcome estimate_file_delay(input_file& reference, input_file& evaluated, const delay_settings& settings,
                            leading_samples& leading, delay_estimate& estimate)
{
    leading.reference.clear();
    leading.evaluated.clear();
    if (reference.seekable() && evaluated.seekable()) {
        // Read in pieces where the estimate asks, then both files from their starts again.
        file_delay_signal reference_signal(reference), evaluated_signal(evaluated);
        estimate = estimate_delay(reference_signal, evaluated_signal, settings);
        if (estimate.status == delay_status::unreadable_reference) {
            errno = reference_signal.error_number();
            return read_error(failure::read_reference, reference.name());
        }
        if (estimate.status == delay_status::unreadable_processed) {
            errno = evaluated_signal.error_number();
            return read_error(failure::read_evaluated, evaluated.name());
        }
        errno = 0;
        if (!reference.seek(0)) return read_error(failure::read_reference, reference.name());
        if (!evaluated.seek(0)) return read_error(failure::read_evaluated, evaluated.name());
        return {};
    }
    // A pipe cannot be read twice: its leading part is kept for the pump.
    const auto lead = std::int64_t(std::llround(settings.lead_s * double(settings.Fs)));
    errno = 0;
    if (!read_leading(reference, lead, leading.reference)) return read_error(failure::read_reference, reference.name());
    if (!read_leading(evaluated, lead, leading.evaluated)) return read_error(failure::read_evaluated, evaluated.name());
    estimate = estimate_delay(leading.reference, leading.evaluated, settings);
    return {};
}

outcome untrusted_delay(const input_file& reference, const input_file& evaluated, const delay_estimate& found)
{
    return {failure::delay_untrusted,
            evaluated.name() + " against " + reference.name() + ": " + found.message + "; give the delay with --delay N"};
}

outcome finish_failure(const analysis_error& finished, const input_file& reference, const input_file& evaluated,
                       std::int64_t delay)
{
    outcome failed = outcome_of(finished);
    if (failed.kind == failure::delay_too_long) failed.detail += " in " + (delay > 0 ? evaluated : reference).name();
    return failed;
}

namespace {

outcome pump(const pair_files& files, analyzer& a, const frame_progress& progress)
{
    const std::int16_t l_frame = a.setup().l_frame;
    const std::int16_t look_ahead = a.setup().look_ahead;
    // One frame of each signal and of the mask, off the stack.
    const auto pcm = std::make_unique<std::int16_t[]>(3 * std::size_t(max_samples));
    std::int16_t* const ref_pcm = pcm.get();
    std::int16_t* const eval_pcm = ref_pcm + max_samples;
    std::int16_t* const mask_pcm = eval_pcm + max_samples;
    const auto frame = [l_frame](const std::int16_t* p) { return std::span(p, std::size_t(l_frame)); };

    signal_source reference(files.reference, files.reference_read);
    signal_source evaluated(files.evaluated, files.evaluated_read);
    // A positive delay: its samples of the evaluated file are fed (and dropped)
    // first. A negative one: the analyzer has put its zeros before the evaluated
    // signal, so the first reads of the evaluated file are as much shorter.
    for (std::int64_t left = std::max<std::int64_t>(files.delay, 0); left > 0;) {
        const int want = int(std::min<std::int64_t>(left, max_samples));
        const int n = evaluated.read_some(eval_pcm, want);
        if (n < 0) return read_error(failure::read_evaluated, evaluated.name());
        a.feed_evaluated(std::span<const std::int16_t>(eval_pcm, std::size_t(n)));
        if (n < want) return {};
        left -= n;
    }
    std::int64_t zeros = std::max<std::int64_t>(-files.delay, 0);
    // Reads and feeds count evaluated samples, of which the zeros still due are
    // already in the analyzer.
    const auto read_evaluated = [&](int count) {
        const int from_zeros = int(std::min<std::int64_t>(zeros, count));
        zeros -= from_zeros;
        // What arrives of a short read is fed too: it completes no frame, but
        // the analyzer counts it.
        const int n = evaluated.read_some(eval_pcm, count - from_zeros);
        if (n < 0) return read_status::error;
        a.feed_evaluated(std::span<const std::int16_t>(eval_pcm, std::size_t(n)));
        return n == count - from_zeros ? read_status::ok : read_status::short_read;
    };

    if (look_ahead > 0) {
        // A look-ahead that runs short leaves the analyzer in it: finish tells.
        read_status status = reference.read_values(ref_pcm, look_ahead);
        if (status == read_status::error) return read_error(failure::read_reference, reference.name());
        if (status == read_status::short_read) return {};
        a.feed_reference(std::span<const std::int16_t>(ref_pcm, std::size_t(look_ahead)));
        status = read_evaluated(look_ahead);
        if (status == read_status::error) return read_error(failure::read_evaluated, evaluated.name());
        if (status == read_status::short_read) return {};
    }

    for (std::int64_t frame_index = 0;; ++frame_index) {
        // A signal that cannot deliver a whole frame ends the run normally.
        read_status status = read_evaluated(l_frame);
        if (status == read_status::error) return read_error(failure::read_evaluated, evaluated.name());
        if (status == read_status::short_read) break;
        status = reference.read_values(ref_pcm, l_frame);
        if (status == read_status::error) return read_error(failure::read_reference, reference.name());
        if (status == read_status::short_read) break;

        if (progress) progress(frame_index);
        a.feed_reference(frame(ref_pcm));

        if (files.vad) {
            std::int16_t vad_flag = 0;
            status = files.vad->read_values(&vad_flag, 1);
            if (status == read_status::short_read) {
                // The flags of the frames before this one were found; the
                // frames the signals still deliver are counted, not measured.
                outcome failed = read_failure(status, failure::missing_vad, failure::read_vad, *files.vad);
                failed.flags_found = frame_index;
                failed.frames_needed = frame_index + 1;
                for (;;) {
                    const int from_zeros = int(std::min<std::int64_t>(zeros, l_frame));
                    zeros -= from_zeros;
                    if (evaluated.read_some(eval_pcm, l_frame - from_zeros) != l_frame - from_zeros ||
                        reference.read_some(ref_pcm, l_frame) != l_frame)
                        break;
                    ++failed.frames_needed;
                }
                return failed;
            }
            if (status != read_status::ok)
                return read_failure(status, failure::missing_vad, failure::read_vad, *files.vad);
            a.feed_vad(std::span(&vad_flag, 1));
        }
        if (files.mask) {
            status = files.mask->read_values(mask_pcm, l_frame);
            if (status != read_status::ok)
                return read_failure(status, failure::missing_mask, failure::read_mask, *files.mask);
            a.feed_mask(frame(mask_pcm));
        }
    }
    return {};
}

}  // namespace

outcome pump_files(const pair_files& files, analyzer& a, const frame_progress& progress)
{
    errno = 0;
    const outcome result = pump(files, a, progress);
    // Every frame fed is measured and given to the frame sink, also when a
    // read ends the run early, as a one-thread run would have done.
    a.flush();
    return result;
}

outcome open_failure(const input_file& file, failure open_kind, failure sound_kind)
{
    if (file.sound_error().empty()) return {open_kind, file.name(), 0.0f, 0.0f, errno != 0 ? errno : EISDIR, true};
    return {sound_kind, file.name() + not_readable_sound + file.sound_error() + ")", 0.0f, 0.0f, 0, true};
}

outcome check_sound_format(const input_file& file, float Fs, failure kind)
{
    if (!file.is_sound() || (file.channels() == 1 && double(file.sample_rate()) == double(Fs))) return {};
    std::string detail;
    append_format(detail, "%s holds %d channel%s at %d Hz, not 1 channel at %.0f Hz", file.name().c_str(),
                  file.channels(), file.channels() == 1 ? "" : "s", file.sample_rate(), double(Fs));
    return {kind, detail};
}

}  // namespace bandlvl
