// The compare and report subcommands: options, tables, figures, outputs, gate.
#include "corpus/compare_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <ostream>

#include "corpus/command_line.h"
#include "corpus/compare.h"
#include "corpus/corpus_run.h"
#include "corpus/fail_rules.h"
#include "corpus/html_report.h"

namespace bandlvl {

namespace {

// Carries the compare and report subcommands from their arguments to an exit status. The arguments
// are split at the first --, the front part is parsed by CLI11 into one command_values, and the
// --fail-if rules are parsed before any table is read. With a reference folder, both systems'
// folders are first measured into JSON lines tables, whose paths then replace the folder names, so
// one shared step handles given and freshly measured tables alike. That step reads the tables,
// refuses differing settings, and either writes the HTML page or prints, writes and gates the
// comparison.
const char* const compare_footer =
    "BASELINE and CANDIDATE are bandlvl-corpus tables (CSV or JSON lines) of the same test set\n"
    "measured with the same settings; pairs are matched by id. For each measure (weighted_snr,\n"
    "lsd_bin_mean, lsd_band_mean, band_K_db) over the pairs measured in both: the mean and median\n"
    "of candidate - baseline, a percentile bootstrap interval of the mean, the two-sided Wilcoxon\n"
    "signed-rank test, the matched-pairs rank-biserial correlation and wins/ties/losses; better is\n"
    "a higher SNR, a lower distance, a band ratio closer to --band-target. Holm's correction over\n"
    "the bands. A band whose edges differ between the rates of its pairs is compared per rate only.\n"
    "\n"
    "RULE: NAME < VALUE or NAME > VALUE, NAME one of snr_mean_delta, lsd_bin_mean_delta,\n"
    "lsd_band_mean_delta, band_K_db_delta, any_band_db_delta, each optionally followed by _ci_low\n"
    "or _ci_high (the interval's ends). Example: --fail-if 'snr_mean_delta_ci_high < 0'.\n"
    "\n"
    "Exit status: 0 compared, 1 a --fail-if rule fired (each named on standard error) or an output\n"
    "could not be written, 2 command line refused, a table unreadable or measured differently.";

const char* const report_footer =
    "Writes one self-contained HTML page (no network): the summary with intervals, per-band curves\n"
    "per rate, histograms, the sortable and filterable table of pairs, the worst pairs and the\n"
    "failed pairs; with CANDIDATE also the paired comparison of compare.\n"
    "\n"
    "Exit status: 0 written, 1 the page could not be written, 2 command line or tables refused.";

const char* const folders_note =
    "\n"
    "Folders: with --reference-dir, BASELINE and CANDIDATE may be the two systems' folders of\n"
    "processed signals; each is measured against the reference folder as bandlvl-corpus measures\n"
    "it, with the measurement options given after --, into BASELINE.jsonl-like tables in\n"
    "--table-dir (default: a temporary folder, removed). Example:\n"
    "  bandlvl-corpus compare --reference-dir clean denoised_old denoised_new -- -r 16000 -k 0";

struct command_values {
    std::string reference_dir, vad_dir, table_dir;
    std::vector<std::string> measure_args;  // after --
    // With --reference-dir, baseline and candidate are folders until run_compare_command has
    // measured both, and table paths from then on.
    std::string baseline, candidate, json_path, markdown_path, html_path;
    std::string baseline_label, candidate_label;  // shown instead of the table paths
    std::vector<std::string> rules;
    bool quiet = false;
    compare_options options;
    // --seed is parsed into this field; options.seed holds its own default until
    // run_compare_command copies this one over after the parse.
    unsigned long long seed = 1;
};

// Each capture_default_str records the field's value at the moment of the call for the help text,
// so a default must be in place before its option is added.
void add_statistics_options(CLI::App& app, command_values& v)
{
    app.add_option("--seed", v.seed, "seed of the bootstrap's generator")->type_name("N")->capture_default_str();
    app.add_option("--resamples", v.options.resamples, "bootstrap resamples")
        ->type_name("N")->check(CLI::Range(1, 10000000))->capture_default_str();
    app.add_option("--level", v.options.level, "confidence level of the interval")
        ->type_name("X")->check(CLI::Range(0.5, 0.999))->capture_default_str();
    app.add_option("--tie-tolerance", v.options.tie_tolerance,
                   "an improvement within +-X (units of the measure) is a tie")
        ->type_name("X")->check(CLI::NonNegativeNumber)->capture_default_str();
    app.add_option("--band-target", v.options.band_target_db, "a band ratio is better the closer to DB")
        ->type_name("DB")->capture_default_str();
    app.add_option("--group-by", v.options.group_by, "also per folder of the id at path level L (1: first folder)")
        ->type_name("L")->check(CLI::Range(0, 64))->capture_default_str();
    // hardware_concurrency may return 0 when the count is not known, and one thread is used then.
    // The result stands unless -j is given.
    const unsigned cores = std::thread::hardware_concurrency();
    v.options.jobs = cores > 0 ? int(cores) : 1;
    app.add_option("-j,--jobs", v.options.jobs, "threads computing the figures (default: every core)")
        ->check(CLI::Range(1, 4096));
    app.add_option("--worst", v.options.worst, "pairs listed per measure as the worst regressions")
        ->type_name("N")->check(CLI::Range(0, 100000))->capture_default_str();
}

// Writes text to path through a new file beside it (a unique name, so no other
// file is touched), renamed over path once whole: path holds either its old bytes
// or all of the new ones.
bool write_whole(const std::string& path, const std::string& text, std::string& error)
{
    // The new file lies in the folder of path, hence on the same file system, which rename needs
    // to swap the files in one step. mkstemp replaces the X's within partial itself, so partial
    // then holds the real name.
    std::string partial = path + ".partial-XXXXXX";
    const int fd = ::mkstemp(partial.data());
    error = "cannot write " + path + ": ";
    if (fd < 0) {
        error += std::strerror(errno);
        return false;
    }
    // mkstemp gives access to the owner alone, so the mode of an ordinary new file is set by hand.
    // umask can only be read by setting it, hence the second call that puts it back. With a mask
    // of 022, 0666 & ~022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    // write may take fewer bytes than asked, so done advances by what was taken and the rest is
    // offered again. An interrupted call is repeated and does not count as a failure.
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // errno is kept here because close and remove below may overwrite it. A failing close counts
    // as a failed write, since some file systems report the error only then, but it does not
    // replace an earlier reason.
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && std::rename(partial.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        std::remove(partial.c_str());
        error += std::strerror(saved);
        return false;
    }
    error.clear();
    return true;
}

namespace fs = std::filesystem;

// Measures the processed folder of one system against the reference folder into
// a JSON lines table at table_path, through the run's own command line (the
// measurement options after --). 0, or the status to end with (the reason on err).
int measure_folder(const command_values& v, const std::string& processed_dir, const std::string& table_path,
                   std::ostream& out, std::ostream& err)
{
    // The vector has the shape of a typed command line, program name first, so the measurement
    // options go through the same parser as in a normal run.
    std::vector<std::string> args = {"bandlvl-corpus", "--reference-dir", v.reference_dir, "--processed-dir",
                                     processed_dir};
    if (!v.vad_dir.empty()) args.insert(args.end(), {"--vad-dir", v.vad_dir});
    args.insert(args.end(), v.measure_args.begin(), v.measure_args.end());
    args.insert(args.end(), {"--jsonl", table_path, "--quiet"});
    const corpus_command command = parse_corpus_command(args, out, err);
    // An action other than run, such as one the parser has already finished, produces no table.
    // Even if the parser calls that a success it must end the comparison, so status 0 becomes 2.
    if (command.what != corpus_command::action::run) return command.status == 0 ? 2 : command.status;
    corpus_pairs pairs;
    const std::string error = find_folder_pairs(command.reference_dir, command.processed_dir, command.vad_dir, pairs);
    if (!error.empty()) {
        err << "bandlvl-corpus compare: " << error << '\n';
        return 2;
    }
    const corpus_outcome outcome = run_corpus(pairs, command.run, out, err, false);
    // A pair that failed is a row with its reason; only a refusal or an output
    // that was not written ends the comparison.
    if (outcome.message.empty()) return 0;
    err << "bandlvl-corpus compare: " << outcome.message << '\n';
    return outcome.status == 0 ? 1 : outcome.status;
}

// Reads the tables, compares, writes the outputs and checks the rules.
int compare_and_write(const command_values& v, const std::vector<fail_rule>& rules, bool report, std::ostream& out,
                      std::ostream& err)
{
    const auto fail = [&](int status, const std::string& message) {
        err << "bandlvl-corpus " << (report ? "report" : "compare") << ": " << message << '\n';
        return status;
    };
    compared_table baseline, candidate;
    std::string error;
    if (!read_compared_table(v.baseline, baseline, error)) return fail(2, error);
    // The label can go in only now, since read_compared_table resets the table and sets path to
    // the file it read.
    if (!v.baseline_label.empty()) baseline.path = v.baseline_label;
    if (!v.candidate.empty()) {
        if (!read_compared_table(v.candidate, candidate, error)) return fail(2, error);
        if (!v.candidate_label.empty()) candidate.path = v.candidate_label;
        const std::string difference = measurement_difference(baseline, candidate);
        if (!difference.empty())
            return fail(2, "the tables were measured with different settings: " + difference);
    }

    if (report) {
        const std::string page = v.candidate.empty()
                                     ? table_report_html(baseline, v.options)
                                     : comparison_report_html(baseline, candidate,
                                                              compare_tables(baseline, candidate, v.options), v.options);
        if (!write_whole(v.html_path, page, error)) return fail(1, error);
        return 0;
    }

    const comparison result = compare_tables(baseline, candidate, v.options);
    // Rules are evaluated before anything is printed or written, so a rule that cannot be applied
    // ends with 2 and leaves no output behind.
    std::vector<std::string> fired = fired_rules(rules, result, error);
    if (!error.empty()) return fail(2, error);
    if (!v.quiet) out << comparison_text(result) << std::flush;
    // From here a failure does not return at once: the remaining outputs are still tried and each
    // fired rule is still named, and any of these failures makes the status 1.
    int status = 0;
    if (!v.json_path.empty() && !write_whole(v.json_path, comparison_json(result), error)) status = fail(1, error);
    if (!v.markdown_path.empty() && !write_whole(v.markdown_path, comparison_markdown(result), error))
        status = fail(1, error);
    for (const std::string& line : fired) status = fail(1, "--fail-if " + line);
    return status;
}

}  // namespace

// Only the word right after the program name counts. run_compare_command reads args[1] unchecked
// and relies on this test having passed.
bool is_compare_command(const std::vector<std::string>& args)
{
    return args.size() >= 2 && (args[1] == "compare" || args[1] == "report");
}

int run_compare_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const bool report = args[1] == "report";
    command_values v;
    std::vector<std::string> own(args.begin(), args.end());
    // Everything after the first -- is cut off before CLI11 sees it and kept for measure_folder.
    // For compare a b -- -k 0, own keeps the program name, compare, a and b, while measure_args
    // gets -k and 0.
    const auto separator = std::find(own.begin(), own.end(), "--");
    if (separator != own.end()) {
        v.measure_args.assign(separator + 1, own.end());
        own.erase(separator, own.end());
    }
    CLI::App app(report ? "Writes a corpus table, or the comparison of two, as one HTML page."
                        : "Compares two corpus tables pair by pair: is the candidate better than the baseline?",
                 "bandlvl-corpus " + args[1]);
    app.footer(std::string(report ? report_footer : compare_footer) + folders_note);
    // Options take over these defaults when they are added, so this must come before the first
    // add_option. A repeated option then keeps its last value, except --fail-if, which collects
    // them all.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(30);
    if (report) {
        app.add_option("TABLE", v.baseline, "the table (the baseline with CANDIDATE)")->required();
        app.add_option("CANDIDATE", v.candidate, "a second table to compare with the first");
        app.add_option("--html", v.html_path, "the page to write")->type_name("FILE")->required();
        app.add_option("--frame-plots", v.options.frame_plots, "the N worst pairs measured again for a per-frame plot")
            ->type_name("N")->check(CLI::Range(0, 1000))->capture_default_str();
    } else {
        app.add_option("BASELINE", v.baseline, "the baseline's table")->required();
        app.add_option("CANDIDATE", v.candidate, "the candidate's table")->required();
        app.add_option("--json", v.json_path, "the comparison as JSON")->type_name("FILE");
        app.add_option("--markdown", v.markdown_path, "the comparison as a Markdown table")->type_name("FILE");
        app.add_option("--fail-if", v.rules, "exit with 1 when RULE holds (repeatable)")
            ->type_name("RULE")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        app.add_flag("-q,--quiet", v.quiet, "no summary on the console");
    }
    add_statistics_options(app, v);
    app.add_option("--reference-dir", v.reference_dir, "measure the folders BASELINE and CANDIDATE against DIR")
        ->type_name("DIR");
    app.add_option("--vad-dir", v.vad_dir, "with --reference-dir: the folder of VAD files")->type_name("DIR");
    app.add_option("--table-dir", v.table_dir, "with --reference-dir: keep the measured tables in DIR")
        ->type_name("DIR");
    try {
        // CLI11 takes a vector of arguments in reverse order. The program name and the subcommand
        // are the last two of the reversed range, and rend() - 2 drops them: bandlvl-corpus
        // compare a b becomes b, a.
        app.parse(std::vector<std::string>(own.rbegin(), own.rend() - 2));
    } catch (const CLI::ParseError& e) {
        // exit prints the help or the error and returns 0 for a help request. CLI11's various
        // error codes are folded into 2.
        const int code = app.exit(e, out, err);
        return code == 0 ? 0 : 2;
    }
    v.options.seed = v.seed;
    const auto fail = [&](int status, const std::string& message) {
        err << "bandlvl-corpus " << args[1] << ": " << message << '\n';
        return status;
    };

    std::vector<fail_rule> rules;
    for (const std::string& text : v.rules) {
        fail_rule rule;
        std::string error;
        if (!parse_fail_rule(text, rule, error)) return fail(2, error);
        rules.push_back(rule);
    }

    if (!v.reference_dir.empty()) {
        // measure_folder finds its pairs in two folders and adds its own --jsonl, so a pair list
        // or a second table name would conflict with it.
        for (const std::string refused : {"--list", "--shard", "--resume", "--jsonl"})
            if (std::find(v.measure_args.begin(), v.measure_args.end(), refused) != v.measure_args.end())
                return fail(2, "the measurement options after -- take no " + refused);
        if (v.candidate.empty()) return fail(2, "--reference-dir needs two folders: BASELINE and CANDIDATE");
        std::error_code ec;
        std::string folder = v.table_dir;
        bool temporary = folder.empty();
        if (temporary) {
            // An unset or empty TMPDIR falls back to /tmp. mkdtemp writes the final name into
            // pattern, so folder is taken from it only after the call.
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bandlvl-compare-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) return fail(1, "cannot make a temporary folder: " + std::string(std::strerror(errno)));
            folder = pattern;
        } else if (!fs::is_directory(folder, ec)) {
            return fail(2, "--table-dir " + folder + " is not a folder");
        }
        const std::string baseline_table = folder + "/baseline.jsonl", candidate_table = folder + "/candidate.jsonl";
        // Tables kept from an earlier run are refused before any measuring starts. A folder just
        // made by mkdtemp is empty and needs no test.
        for (const std::string& table : {baseline_table, candidate_table})
            if (!temporary && fs::exists(table, ec)) return fail(2, table + " exists: give an empty --table-dir");
        int status = measure_folder(v, v.baseline, baseline_table, out, err);
        if (status == 0) status = measure_folder(v, v.candidate, candidate_table, out, err);
        // Returns after the measuring go through finish, or the temporary folder would stay
        // behind; a folder given by --table-dir keeps its tables. ec absorbs a removal error, so
        // code is returned unchanged.
        const auto finish = [&](int code) {
            if (temporary) fs::remove_all(folder, ec);
            return code;
        };
        if (status != 0) return finish(status);
        // The labels must be built from the folder names before the table paths take their place.
        // A folder named old is shown as old (measured).
        v.baseline_label = v.baseline + " (measured)";
        v.candidate_label = v.candidate + " (measured)";
        v.baseline = baseline_table;
        v.candidate = candidate_table;
        // The argument is evaluated before the body of finish runs, so the tables have been read
        // by the time the folder is removed.
        return finish(compare_and_write(v, rules, report, out, err));
    }
    return compare_and_write(v, rules, report, out, err);
}

}  // namespace bandlvl
