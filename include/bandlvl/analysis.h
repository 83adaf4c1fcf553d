// bandlvl's in-process analysis: settings as plain values, a streaming
// analyzer that takes samples in pieces of any size, and the result from which
// the text report, the JSON line and the frames CSV are formatted.
//
// The analyzer computes exactly what the command line computes: the same
// settings and the same samples give the same bits, however the samples are
// cut into pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bandlvl {

// The ranges of the settings that check_settings holds them to; every front
// end refuses the same values.
inline constexpr std::int16_t max_length_samples = 4096;  // l_frame, l_fft: 1 .. this (0: the default)
inline constexpr std::int32_t max_band_set = 3;            // band_set: 0 .. this
inline constexpr std::int16_t max_band = 24;               // start_band, stop_band: 0 .. this
inline constexpr int max_threads = 256;                    // threads: 0 .. this (0: one per processor)
inline constexpr std::int64_t delay_limit_samples = std::int64_t(1) << 62;  // delay: |delay| below this

// The settings of one analysis, with the command line's defaults.
struct analysis_settings {
    float Fs = 16000.0f;          // 8000, 16000, 32000 or 48000 Hz; see extended_rates
    std::int16_t l_frame = 0;     // frame length, 1 .. 4096; 0: Fs/50 (20 ms)
    std::int16_t l_fft = 0;       // window length, 1 .. 4096; 0: l_frame. May be raised by start.
    std::int32_t band_set = 1;    // band edge set, 0 .. 3
    std::int16_t start_band = 0;  // first band, 0 .. 24
    std::int16_t stop_band = 24;  // last band of the log-spectral distance, 0 .. 24
    bool use_vad = false;         // a VAD flag is fed for every frame
    bool use_mask = false;        // mask values are fed, l_frame per frame
    // Threads that measure the frames, 1 .. 256; 0: one per processor the
    // process may run on. Any number gives the same bits (see analyzer).
    int threads = 1;
    // Samples the evaluated signal lags the reference (bandlvl/delay.h estimates
    // it): for delay > 0 the first delay samples fed are dropped, for delay < 0,
    // -delay zero samples come before the first one fed. The reference, and with
    // it the frame grid, the VAD flags and the mask, stay as they are.
    std::int64_t delay = 0;
    // Also accept the extended rates 11025, 12000, 22050, 24000 and 44100 Hz.
    // At 11025, 22050 and 44100 Hz the window is at most 2048 samples: a
    // 4096-point transform's bin frequencies are not exact in single precision.
    bool extended_rates = false;
};

// Why an analysis could not start or could not finish.
enum class analysis_status {
    ok,
    bad_setting,        // a setting outside its range: setting and message say which
    band_order,         // the band set's edges do not rise
    no_bands,           // the band set has no band
    missing_reference,  // the reference ended within the look-ahead of the first frame
    missing_evaluated,  // the evaluated signal ended within the look-ahead
    missing_vad,        // a frame that both signals delivered has no VAD flag
    missing_mask,       // ... or no whole mask frame
    delay_too_long,     // no frame holds an evaluated sample: delay > 0 and no more evaluated
                        // samples fed than delay, or delay < 0 and the frames read hold no
                        // more than -delay samples
};

struct analysis_error {
    analysis_status status = analysis_status::ok;
    std::string setting;  // bad_setting: the name of the setting ("Fs", "l_frame", ...)
    // bad_setting: one line naming the setting, its value and its allowed range,
    // without a final line feed. Empty for the other statuses: error_message
    // (bandlvl/files.h) gives the text of every status.
    std::string message;
    float edge_prev = 0.0f;  // band_order: the pair of edges that does not rise
    float edge_next = 0.0f;
    bool ok() const { return status == analysis_status::ok; }
};

// Checks settings as the command line does, without changing them: Fs one of
// the four rates (or of the nine with extended_rates), l_frame and l_fft
// 0 .. 4096, band_set 0 .. 3, start_band and stop_band 0 .. 24, threads
// 0 .. 256, |delay| below 2^62 (the ranges above), and the window as used
// (l_fft, else l_frame, else Fs/50, raised for the lowest band) at most the
// longest whose bin frequencies are exact at Fs. Returns the first setting
// refused, as bad_setting.
analysis_error check_settings(const analysis_settings& settings);

// value rounded to the nearest single-precision number, as a sampling
// frequency given in double precision (the command line's -r, Python's fs)
// becomes analysis_settings::Fs; beyond the largest single it is the infinity
// of its sign.
float round_to_single(double value);

// The fixed analysis of a run, known once start succeeded.
struct analysis_setup {
    std::int16_t l_frame = 0;   // as used: Fs/50 when 0 was given
    std::int16_t l_fft = 0;     // as used: raised when the window was too short for the lowest band
    bool l_fft_raised = false;  // the command line warns about it
    int n_fft = 0;
    float bin_hz = 0.0f;
    // Samples of each signal that the first frame needs beyond its l_frame (the
    // window's reach past the frame). Only a reader that must read its files in
    // a fixed order needs it; feeding ignores it.
    std::int16_t look_ahead = 0;
};

// What one frame that both signals delivered gave (the --frames values).
struct frame_values {
    std::int64_t frame_index = 0;
    std::int16_t vad_flag = 1;
    std::int16_t mask_flag = 1;
    bool measured = false;  // mask_flag was 1; the four values are set only then
    float frame_level = 0.0f;
    float frame_snr = 0.0f;
    float frame_lsd_bin = 0.0f;
    float frame_lsd_band = 0.0f;
};

// One line of the per-band report.
struct band_values {
    int band = 0;
    double lower_hz = 0.0;
    double upper_hz = 0.0;
    double ratio_db = 0.0;
    double ratio_percent = 0.0;
    double sum_ref = 0.0;
    double sum_eval = 0.0;
};

// The energy ratio Out/In of a band from its two sums, as the per-band report
// gives it: with band_ratio = single(sum_eval / sum_ref), ratio_db is
// 10 log10(band_ratio + 1e-5) and ratio_percent (band_ratio - 1) * 100.
struct band_ratio {
    double ratio_db = 0.0;
    double ratio_percent = 0.0;
};
band_ratio band_ratio_of(double sum_ref, double sum_eval);

struct analysis_result {
    analysis_settings settings;  // as given
    analysis_setup setup;        // as used
    std::int64_t frames_read = 0;
    std::int64_t frames_measured = 0;
    std::int64_t vad_active_frames = 0;  // measured frames whose band energies were taken
    float weighted_snr = 0.0f;           // the compact layout's three values, dB
    float lsd_bin_mean = 0.0f;
    float lsd_band_mean = 0.0f;
    std::vector<band_values> bands;      // the per-band layout's lines, in order
};

// Measures one pair of signals fed in pieces:
//   analyzer a; if (!a.start(settings).ok()) ...;
//   a.feed(reference_piece, evaluated_piece); ...   (as often as needed)
//   analysis_result r; if (!a.finish(r).ok()) ...;
// The run ends at the last frame that both signals deliver whole. Every buffer
// is allocated by start. Samples of one signal that runs ahead of the other are
// held until the other catches up, and so are VAD flags and mask values fed
// ahead of their frames: feed both signals in similar amounts (the command
// line feeds a frame of each in turn) and no more than a frame is held. A
// delay moves the evaluated signal against the reference: fed in pieces of
// equal length from their first samples, the signal that runs ahead (the
// reference for delay > 0, the evaluated one for delay < 0) has |delay| more
// samples held. A reader that can read ahead in one signal holds nothing
// more: it feeds the delay's samples of the evaluated signal first (delay >
// 0), or -delay reference samples first (delay < 0). Start reserves room for
// 8192 held samples of each signal, |delay| more (up to 262144) for the one
// that runs ahead, and 4096 held flags of each kind; only a caller that runs
// further ahead makes feed allocate.
//
// Threads: each whole frame goes into a fixed ring of frames in flight
// (allocated by start, so memory does not grow with the length) and is
// measured in batches of 8 frames (spectra, level and SNR, band means,
// distances). With one thread the ring holds one batch and the calling
// thread measures each batch itself. With threads above 1, start starts
// threads - 1 worker threads, which measure the batches; the calling thread
// measures a batch whenever it would otherwise wait for them. The ring and
// the threads' work arrays take at most 8 MiB, whatever the thread count:
// the ring holds up to 64 frames per thread, fewer where that would pass
// 8 MiB, and a run measures on as many threads as have room for two
// batches each (102 for 20 ms frames at 16000 Hz, 51 at 48000 Hz, 14 with
// 4096-sample windows). Start allocates at most 9 MiB in all; each worker
// adds its thread's stack. A worker that cannot be started, or whose work arrays
// cannot be allocated, leaves the run with fewer threads (down to the calling
// thread alone) rather than failing it. Whichever thread finds the oldest
// frames measured adds them to the run sums, in frame order and with the
// additions of a one-thread run, so every result bit and every frame record
// is the same for any number of threads. The workers are joined by finish,
// by start and by the destructor. The calls come from one thread at a time;
// the frame sink is called on the thread that calls feed, flush or finish.
class analyzer {
public:
    analyzer();
    ~analyzer();
    analyzer(analyzer&&) noexcept;
    analyzer& operator=(analyzer&&) noexcept;

    // Checks the settings, chooses the band set, the window and the transform
    // size. An analyzer can be started again for another run.
    analysis_error start(const analysis_settings& settings);
    const analysis_setup& setup() const;

    // Called with every frame in frame order, once it is measured: within the
    // feed call that completes the frame's batch or a later feed, flush or
    // finish.
    void set_frame_sink(std::function<void(const frame_values&)> sink);

    // Samples of either signal, in any amounts; frames are measured as soon as
    // both signals (and their VAD flag and mask values, when used) are there.
    void feed_reference(std::span<const std::int16_t> samples);
    void feed_evaluated(std::span<const std::int16_t> samples);
    // Both signals, each piece continuing its signal from its first sample,
    // with the delay applied: the evaluated samples that a positive delay
    // drops go first, then the signal that is behind in the reference's time
    // (with a negative delay, the reference against the zeros put first)
    // catches up, then a frame of each follows in turn. Without a delay,
    // pieces of equal length hold nothing back.
    void feed(std::span<const std::int16_t> reference, std::span<const std::int16_t> evaluated);
    // One flag per frame, any non-zero flag active; only with use_vad.
    void feed_vad(std::span<const std::int16_t> flags);
    // l_frame values per frame, aligned with the signals; a frame is measured
    // only when its first value is 1. Only with use_mask.
    void feed_mask(std::span<const std::int16_t> values);

    // Measures every frame that the samples, flags and mask values fed so far
    // complete, adds it to the sums and gives it to the frame sink. A reader
    // that stops early (a read error) calls it so that the sink has had
    // exactly the frames fed, as in a one-thread run.
    void flush();

    // Ends the run (no more samples come) and fills result. Errors:
    // delay_too_long (its message gives the delay and what it left), the two
    // missing_ signal statuses when a signal ended within the look-ahead of the
    // first frame, missing_vad or missing_mask when a frame that both signals
    // delivered lacks its flag or mask values; bad_setting when the analyzer was
    // not started. The analyzer must be started again for another run.
    analysis_error finish(analysis_result& result);

private:
    // Reads the delay of the run it feeds.
    friend void feed_whole(analyzer&, std::span<const std::int16_t>, std::span<const std::int16_t>,
                           std::span<const std::int16_t>, std::span<const std::int16_t>,
                           const std::function<void()>&);
    struct state;
    std::unique_ptr<state> state_;
};

// Feeds two whole signals to a started analyzer: the delay's samples first,
// then blocks of 64 frames that meet in time, each with its VAD flags and
// mask values, so that nothing is held, whatever the delay. vad and mask are
// used when the settings ask for them. before_block, when given, is called
// before every block; a caller that must stop early (an interrupt) throws
// from it, and the analyzer is then to be started again or destroyed.
void feed_whole(analyzer& a, std::span<const std::int16_t> reference, std::span<const std::int16_t> evaluated,
                std::span<const std::int16_t> vad = {}, std::span<const std::int16_t> mask = {},
                const std::function<void()>& before_block = {});

// Measures two whole signals at once: start, feed_whole and finish.
analysis_error analyze(const analysis_settings& settings, std::span<const std::int16_t> reference,
                       std::span<const std::int16_t> evaluated, analysis_result& result,
                       std::span<const std::int16_t> vad = {},
                       std::span<const std::int16_t> mask = {});

}  // namespace bandlvl
