// One run of the tool: options, analysis, report and the exit status.
#include "app/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "app/frame_loop.h"
#include "app/help_text.h"
#include "app/long_options.h"
#include "bandlvl/delay.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/run_warnings.h"
#include "report/frames_csv.h"
#include "report/json_report.h"
#include "report/report.h"

namespace bandlvl {

namespace {

// The --frames file: the CSV lines of the frames as the analyzer measures
// them, collected and written in blocks.
class frames_file {
public:
    // With a delay option, each line also tells where the frame starts in the
    // evaluated signal, delay samples later.
    bool open(const std::string& path, const analysis_setup& setup, float Fs, bool with_delay, std::int64_t delay)
    {
        seconds_per_frame_ = double(setup.l_frame) / double(Fs);
        with_delay_ = with_delay;
        delay_s_ = double(delay) / double(Fs);
        if (!file_.open_or_standard_output(path, output_file::mode::replace)) return false;
        pending_.reserve(block_bytes + 256);
        pending_ = with_delay ? frames_csv_header_with_delay : frames_csv_header;
        return true;
    }
    const std::string& name() const { return file_.name(); }
    void add(const frame_values& frame)
    {
        if (with_delay_) {
            append_frames_csv_line(pending_, frame, seconds_per_frame_, delay_s_);
        } else {
            append_frames_csv_line(pending_, frame, seconds_per_frame_);
        }
        if (pending_.size() >= block_bytes) {
            file_.write(pending_);
            pending_.clear();
        }
    }
    // Writes what is left and closes; false when anything did not reach the file.
    bool finish()
    {
        file_.write(pending_);
        pending_.clear();
        return file_.close();
    }

private:
    static constexpr std::size_t block_bytes = 1 << 16;
    output_file file_;
    std::string pending_;
    double seconds_per_frame_ = 0.0;
    bool with_delay_ = false;
    double delay_s_ = 0.0;
};

// The delay of the run: none, the given one, or the estimate from the leading
// parts of both files, which are kept to be measured after all.
struct run_delay {
    std::int64_t samples = 0;
    bool estimated = false;
    double peak = 0.0;
    leading_samples leading;
};

outcome find_delay(const long_options& options, run_config& config, run_delay& delay, console& out)
{
    if (options.align == long_options::alignment::none) return {};
    if (options.align == long_options::alignment::given) {
        delay.samples = options.delay;
        out.info_print("Delay = %lld samples\n\n", static_cast<long long>(delay.samples));
        return {};
    }
    delay_estimate found;
    const outcome read = estimate_file_delay(config.original_file, config.processed_file,
                                             {config.Fs, options.align_max_ms, delay_default_lead_s},
                                             delay.leading, found);
    if (!read.ok()) return read;
    if (!found.ok()) return untrusted_delay(config.original_file, config.processed_file, found);
    delay.samples = found.lag;
    delay.estimated = true;
    delay.peak = found.peak;
    out.info_print("Delay = %lld samples, estimated (peak %.3f)\n\n", static_cast<long long>(delay.samples),
                   found.peak);
    return {};
}

outcome run_to_report(const long_options& options, console& out)
{
    run_config config;
    config.args = options.echoed;
    config.raw_signals = options.raw;
    config.extended_rates = options.extended_rates;
    if (options.malformed) {
        out.info(banner_text);
        return {failure::usage, options.refusal};
    }
    if (options.align == long_options::alignment::estimated &&
        !(options.align_max_ms > 0.0 && options.align_max_ms <= delay_max_ms_limit)) {
        out.info(banner_text);
        return {failure::bad_align_range, options.align_max_ms_text};
    }
    outcome result = start_up(options.rest, out, config);
    if (!result.ok()) return result;
    result = check_sound_format(config.original_file, config.Fs, failure::sound_reference);
    if (!result.ok()) return result;
    result = check_sound_format(config.processed_file, config.Fs, failure::sound_evaluated);
    if (!result.ok()) return result;

    run_delay delay;
    result = find_delay(options, config, delay, out);
    if (!result.ok()) return result;
    out.write_error(length_mismatch_warning(config.original_file, config.processed_file, config.Fs, config.l_frame,
                                            delay.samples));

    output_file json_file;
    if (!options.json_path.empty() && !json_file.open_or_standard_output(options.json_path, output_file::mode::append))
        return {failure::open_json, options.json_path};

    analyzer a;
    analysis_settings settings = settings_of(config);
    settings.threads = options.threads;
    settings.delay = delay.samples;
    outcome failed = outcome_of(a.start(settings));
    if (!failed.ok()) return failed;
    if (a.setup().l_fft_raised) out.write(l_fft_raised_warning(a.setup().l_fft));

    frames_file frames;
    if (!options.frames_path.empty()) {
        if (!frames.open(options.frames_path, a.setup(), config.Fs,
                         options.align != long_options::alignment::none, delay.samples))
            return {failure::open_frames, options.frames_path};
        a.set_frame_sink([&frames](const frame_values& frame) { frames.add(frame); });
    }

    const pair_files files{config.original_file,
                           config.processed_file,
                           config.VAD_file.is_open() ? &config.VAD_file : nullptr,
                           config.mask_file.is_open() ? &config.mask_file : nullptr,
                           delay.leading.reference,
                           delay.leading.evaluated,
                           delay.samples};
    failed = pump_files(files, a, &out);
    if (!failed.ok()) return failed;
    analysis_result analysis;
    failed = finish_failure(a.finish(analysis), config.original_file, config.processed_file, delay.samples);
    if (!failed.ok()) return failed;
    out.write_error(no_frame_warning(config.original_file, config.processed_file, files.mask,
                                     {analysis.setup.l_frame, analysis.setup.look_ahead, analysis.frames_read,
                                      analysis.frames_measured}));

    out.info("\n Done.\n\n");
    // The frames file first: once the report is in, only the JSON line can fail.
    if (!options.frames_path.empty() && !frames.finish())
        return {failure::write_frames, frames.name()};
    const report_layout layout{config.compact_output != 0, config.VAD_file.is_open(), config.args};
    // The results file stays locked until the run's end: a failed JSON line
    // takes the report back before any other run can append behind it.
    // Closing any descriptor of a file (or unlocking it through one) releases
    // this process's record locks on it, so a JSON file that is the results
    // file itself is closed before the lock is taken, and its line goes in
    // through the results file's own descriptor.
    const std::string json_name = json_file.name();
    const bool json_into_results = json_file.is_open() && json_file.same_file_as(config.results_file);
    if (json_into_results) json_file.close();
    config.results_file.hold_lock_until_close();
    if (!config.results_file.write(format_report(layout, analysis)))
        return {failure::write_results, config.results_file.name()};
    if (json_file.is_open() || json_into_results) {
        const run_summary summary{BANDLVL_VERSION,
                                  config.original_file.name(),
                                  config.processed_file.name(),
                                  config.results_file.name(),
                                  config.VAD_file.is_open() ? config.VAD_file.name() : std::string(),
                                  config.mask_file.is_open() ? config.mask_file.name() : std::string(),
                                  config.compact_output != 0,
                                  options.align != long_options::alignment::none,
                                  delay.estimated,
                                  delay.peak};
        const std::string line = format_json_line(summary, analysis);
        if (!(json_into_results ? config.results_file.write(line) : json_file.append_and_close(line))) {
            config.results_file.take_back();
            return {failure::write_json, json_name};
        }
    }
    if (!config.results_file.close()) return {failure::write_results, config.results_file.name()};
    out.info("\n");
    return {};
}

}  // namespace

int run(std::vector<std::string> args, console& out)
{
    const long_options options = scan_long_options(args);
    if (options.wanted == long_options::request::help) {
        out.write(banner_text);
        out.write(usage_text);
        out.write(help_text());
        return 0;
    }
    if (options.wanted == long_options::request::version) {
        out.write("bandlvl " BANDLVL_VERSION "\n");
        return 0;
    }
    out.set_quiet(options.quiet);
    if (!options.malformed && (options.json_path == "-" || options.frames_path == "-")) out.move_text_to_errors();
    const outcome result = run_to_report(options, out);
    if (!result.ok()) {
        if (message_on_standard_error(result.kind)) {
            out.write_error(failure_message(result));
        } else {
            out.write(failure_message(result));
        }
        const std::string why = refusal_diagnostic(result);
        if (!why.empty()) out.write_error(why);
    }
    return exit_status(result.kind);
}

namespace {

// Prepares the process for a run started by whatever called it. A standard
// descriptor that the caller left closed would be taken by the first file the
// run opens, and console text would then land in the results file: each one
// closed is opened on /dev/null. A reader of standard output that has gone away
// and a file size limit would end the process by a signal, perhaps with a report
// half written. With both signals ignored those writes fail instead: console
// text is dropped, and a results write that fails is reported as such.
void prepare_process()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd > fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int run(int argc, char** argv)
{
    prepare_process();
    stream_console out(stdout);
    const int status = run(std::vector<std::string>(argv, argv + argc), out);
    out.flush();
    return status;
}

}  // namespace bandlvl
