// One run of the tool: options, analysis, report and the exit status.
#include "app/run.h"

#include <csignal>
#include <new>
#include <system_error>

#include "app/help_text.h"
#include "app/long_options.h"
#include "app/messages.h"
#include "app/options.h"
#include "bandlvl/delay.h"
#include "files/measure_files.h"
#include "files/output_paths.h"
#include "files/standard_descriptors.h"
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
    const output_file& file() const { return file_; }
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

// " Frame:%6ld\r" without printf, as it is written for every frame.
void print_progress(console& out, std::int64_t frame_index)
{
    char text[32];
    char* end = text + sizeof text;
    char* p = end;
    *--p = '\r';
    long long value = frame_index;
    const bool negative = value < 0;
    if (negative) value = -value;
    do {
        *--p = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) *--p = '-';
    while (end - p < 7) *--p = ' ';
    const char prefix[] = " Frame:";
    p -= sizeof prefix - 1;
    std::copy(prefix, prefix + sizeof prefix - 1, p);
    out.info(std::string_view(p, static_cast<std::size_t>(end - p)));
}

// The analysis settings of the whole command line.
analysis_settings settings_of(const run_config& config, const long_options& options)
{
    analysis_settings settings = settings_of(config);
    settings.threads = options.threads;
    if (options.align == delay_found::given) settings.delay = options.delay;
    return settings;
}

// No output may be an input or another output, compared before anything is
// written (the results file, opened by start_up, is still empty of this
// run). The JSON file may be the results file: its line then follows the
// report. "-" is standard output, no file.
std::string output_shared_with_input(const run_config& config, const long_options& options)
{
    std::vector<run_file> inputs{{"-i", config.original_file.name()}, {"-o", config.processed_file.name()}};
    if (config.VAD_file.is_open()) inputs.push_back({"-v", config.VAD_file.name()});
    if (config.mask_file.is_open()) inputs.push_back({"-s", config.mask_file.name()});
    std::vector<run_file> outputs{{"-t", config.results_file.name()}};
    if (!options.frames_path.empty() && options.frames_path != "-")
        outputs.push_back({"--frames", options.frames_path});
    std::string why = shared_output(inputs, outputs);
    if (why.empty() && !options.json_path.empty() && options.json_path != "-") {
        inputs.insert(inputs.end(), outputs.begin() + 1, outputs.end());
        why = shared_output(inputs, {{"--json", options.json_path}});
    }
    return why;
}

// An output that could not be opened, with the reason when it is not the
// system's plain refusal.
outcome open_output_failure(failure kind, const output_file& file)
{
    outcome failed{kind, file.name()};
    if (!file.refusal().empty()) {
        failed.why = file.refusal();
    } else if (file.name() == "-") {
        failed.why = "standard output was closed when the run started";
    }
    return failed;
}

// What a failed run tells about text it could not take back.
void note_left_behind(outcome& failed, std::initializer_list<const output_file*> files)
{
    std::string names;
    for (const output_file* file : files)
        if (file && file->left_behind()) names += (names.empty() ? "" : " and ") + file->name();
    if (!names.empty())
        failed.why = "what this run appended to " + names +
                     " may remain there: without locks it was not cut off again, as the cut could take another "
                     "run's report with it";
}

// The report and then the JSON line (into json, or with json null through
// the results file itself). The results file stays locked until the run's
// end: a failed JSON line takes the report back before any other run can
// append behind it. Closing any descriptor of a file (or unlocking it
// through one) releases this process's record locks on it, so a JSON file
// that is the results file itself has been closed before the lock is taken.
outcome append_report(output_file& results, output_file* json, std::string_view report, std::string_view line,
                      const std::string& json_name)
{
    results.hold_lock_until_close();
    outcome failed;
    if (!results.write(report)) {
        failed = {failure::write_results, results.name()};
    } else if (!line.empty() && !(json ? json->append_and_close(line) : results.write(line))) {
        results.take_back();
        failed = {failure::write_json, json_name};
    } else if (!results.close()) {
        failed = {failure::write_results, results.name()};
    }
    note_left_behind(failed, {&results, json});
    return failed;
}

// One line per run when appends went in unlocked.
void warn_without_locks(console& out, std::initializer_list<const output_file*> files)
{
    std::string names;
    for (const output_file* file : files)
        if (file->locks_unavailable()) names += (names.empty() ? "" : " and ") + file->name();
    if (!names.empty())
        out.write_error("bandlvl: warning: the file system of " + names +
                        " has no locks: appends to it are not locked against other runs\n");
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
    if (options.align == delay_found::estimated &&
        !(options.align_max_ms > 0.0 && options.align_max_ms <= delay_max_ms_limit)) {
        out.info(banner_text);
        return {failure::bad_align_range, options.align_max_ms_text};
    }
    outcome result = start_up(options.rest, out, config);
    if (!result.ok()) return result;
    if (const std::string why = output_shared_with_input(config, options); !why.empty())
        return {failure::output_is_input, why};

    output_file json_file;
    frames_file frames;
    file_options file_opts;
    file_opts.rate_given = true;
    file_opts.delay = options.align;
    file_opts.align_max_ms = options.align_max_ms;
    file_opts.progress = [&out](std::int64_t frame_index) { print_progress(out, frame_index); };
    if (!options.frames_path.empty()) file_opts.frame_sink = [&frames](const frame_values& frame) { frames.add(frame); };
    measure_steps steps;
    std::int64_t delay = 0;
    steps.delay_known = [&](const files_result& found) -> outcome {
        delay = found.analysis.settings.delay;
        if (found.delay == delay_found::given)
            out.info_print("Delay = %lld samples\n\n", static_cast<long long>(delay));
        if (found.delay == delay_found::estimated)
            out.info_print("Delay = %lld samples, estimated (peak %.3f)\n\n", static_cast<long long>(delay),
                           found.delay_peak);
        if (!options.json_path.empty() &&
            !json_file.open_or_standard_output(options.json_path, output_file::mode::append))
            return open_output_failure(failure::open_json, json_file);
        return {};
    };
    // The window's warning keeps its place among the console texts; the others
    // are diagnostics.
    steps.warned = [&out](const file_warning& warning) {
        if (warning.kind == warning_kind::l_fft_raised) {
            out.write(warning.message);
        } else {
            out.write_error(warning.message);
        }
    };
    steps.started = [&](const analysis_setup& setup) -> outcome {
        if (!options.frames_path.empty() &&
            !frames.open(options.frames_path, setup, config.Fs, options.align != delay_found::none, delay))
            return open_output_failure(failure::open_frames, frames.file());
        return {};
    };

    input_file* const mask = config.mask_file.is_open() ? &config.mask_file : nullptr;
    const open_pair files{config.original_file, config.processed_file,
                          config.VAD_file.is_open() ? &config.VAD_file : nullptr, mask};
    analyzer a;
    files_result measured;
    result = measure_open_pair(files, settings_of(config, options), file_opts, a, measured, steps);
    if (!result.ok()) return result;
    const analysis_result& analysis = measured.analysis;

    out.info("\n Done.\n\n");
    // The frames file first: once the report is in, only the JSON line can fail.
    if (!options.frames_path.empty() && !frames.finish())
        return {failure::write_frames, frames.name()};
    const report_layout layout{config.compact_output != 0, config.VAD_file.is_open(), config.args};
    // A JSON file that is the results file itself is closed before the
    // results file's lock is taken (append_report says why).
    const std::string json_name = json_file.name();
    const bool json_into_results = json_file.is_open() && json_file.same_file_as(config.results_file);
    if (json_into_results) json_file.close();
    std::string line;
    if (json_file.is_open() || json_into_results) {
        const run_summary summary{BANDLVL_VERSION,
                                  config.original_file.name(),
                                  config.processed_file.name(),
                                  config.results_file.name(),
                                  config.VAD_file.is_open() ? config.VAD_file.name() : std::string(),
                                  config.mask_file.is_open() ? config.mask_file.name() : std::string(),
                                  config.compact_output != 0,
                                  measured.delay != delay_found::none,
                                  measured.delay == delay_found::estimated,
                                  measured.delay_peak};
        line = format_json_line(summary, analysis);
    }
    const outcome appended = append_report(config.results_file, json_into_results ? nullptr : &json_file,
                                           format_report(layout, analysis), line, json_name);
    warn_without_locks(out, {&config.results_file, &json_file});
    if (!appended.ok()) return appended;
    out.info("\n");
    return {};
}

}  // namespace

analysis_settings settings_of(const run_config& config)
{
    analysis_settings settings;
    settings.Fs = config.Fs;
    settings.l_frame = config.l_frame;
    settings.l_fft = config.l_fft;
    settings.band_set = config.band_set_index;
    settings.start_band = config.start_band;
    settings.stop_band = config.stop_band;
    settings.use_vad = config.VAD_file.is_open();
    settings.use_mask = config.mask_file.is_open();
    settings.extended_rates = config.extended_rates;
    return settings;
}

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
    open_closed_standard_descriptors();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int run(int argc, char** argv)
{
    prepare_process();
    stream_console out(stdout);
    int status = 1;
    // What no check can foresee (an address-space limit, a thread the system
    // cannot start) ends the run with a message, never with an abort.
    try {
        status = run(std::vector<std::string>(argv, argv + argc), out);
    } catch (const std::bad_alloc&) {
        out.write_error("bandlvl: out of memory: the run needs more than the process may have\n");
    } catch (const std::system_error& error) {
        out.write_error(std::string("bandlvl: the system refused the run a resource: ") + error.what() + "\n");
    } catch (const std::exception& error) {
        out.write_error(std::string("bandlvl: ") + error.what() + "\n");
    }
    out.flush();
    return status;
}

}  // namespace bandlvl
