// bandlvl-corpus's options: the pair sources, bandlvl's measurement options, outputs, workers, shards.
#include "corpus/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "bandlvl/analysis.h"
#include "bandlvl/delay.h"
#include "base/text_format.h"
#include "dsp/rates.h"

namespace bandlvl {

namespace {

// Describes a batch tool's command line to CLI11 and turns the arguments into a corpus_command:
// what to do, the exit status when there is nothing to do, and the options of a run or a merge.
// Options are bound to fields of the command or, where a conversion follows, of parsed_values.
// CLI11 checks single ranges and which options need or exclude each other; whatever depends on
// several values is checked after the parse. A refused command line gives status 2 and a text on
// err.
const char* const run_description =
    "Measures every reference/processed pair of a test set as bandlvl measures one pair, on\n"
    "every core, into a table with one row per pair (CSV, JSON lines) and a summary.";

const char* const run_footer =
    "Pairs come from two folders (files matched by their path relative to each folder, in every\n"
    "subfolder: sound files by their header, headerless PCM named .pcm or .raw; other files are\n"
    "ignored and counted) or from a tab-separated list with a header line naming the columns id,\n"
    "reference, processed and optionally vad, mask (paths relative to the list's folder).\n"
    "An empty vad cell, like a pair without a VAD file under --vad-missing none, is measured\n"
    "without VAD: every frame counts as VAD-active.\n"
    "Rows follow the pair order (sorted relative paths, or the list's order) for any -j.\n"
    "\n"
    "Examples:\n"
    "  bandlvl-corpus --reference-dir clean --processed-dir denoised -r 16000 -k 0 \\\n"
    "      --csv table.csv --summary summary.json\n"
    "  bandlvl-corpus --list pairs.tsv --jsonl table.jsonl -j 8 --resume\n"
    "  bandlvl-corpus --list pairs.tsv --csv table.csv --shard 2/4     (writes table.2-of-4.csv)\n"
    "  bandlvl-corpus merge --shards 4 --csv table.csv --summary summary.json\n"
    "  bandlvl-corpus compare old.csv new.csv --fail-if 'snr_mean_delta < 0'  (compare --help)\n"
    "  bandlvl-corpus report table.csv --html report.html                    (report --help)\n"
    "\n"
    "Beside each table FILE goes FILE.settings.json, the record of how it was made: --resume\n"
    "and merge refuse a table made with other settings, and merge a shard that is incomplete.\n"
    "\n"
    "Exit status: 0 every pair measured, 1 a pair failed (its row says why; the table is\n"
    "complete), 2 command line or outputs refused, 3 nothing usable: an output could not be\n"
    "opened or written or is in use by another run, a shard is missing or incomplete.";

const char* const merge_footer =
    "Reads FILE's shards (table.csv: table.0-of-4.csv ... table.3-of-4.csv, as --shard K/4\n"
    "wrote them) and writes FILE and the summary exactly as one run over all pairs would.\n"
    "\n"
    "Example:\n"
    "  bandlvl-corpus merge --shards 4 --csv table.csv --jsonl table.jsonl --summary summary.json";

// The most workers and the most shards that the command line accepts.
constexpr int max_jobs = 4096;
constexpr int max_shards = 1 << 20;
// The deepest path level --group-by takes.
constexpr int max_group_level = 64;

// A number of milliseconds of the help and the refusals (500, 5000).
std::string ms_text(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", ms);
    return text;
}

// Values that cannot go straight into the run's options: texts still to be taken apart, and ints
// that are narrowed or converted once the parse is over.
struct parsed_values {
    std::string rate_text, shard_text, align_text;
    long long delay = 0;
    // The range checks refuse a typed 0 for the two lengths, so 0 there means that the option was
    // not given.
    int rate = 0, l_frame = 0, l_fft = 0;
    // The analysis's defaults, which --help shows.
    int band_set = analysis_settings{}.band_set, start_band = analysis_settings{}.start_band,
        stop_band = analysis_settings{}.stop_band;
    bool extended_rates = false;
};

// Called for the main command and for merge with the same targets, so an output option lands in
// the same field whether it stands before or after the word merge.
void add_outputs(CLI::App& app, table_outputs& outputs, bool& quiet)
{
    app.add_option("--csv", outputs.csv_path, "the table, one CSV row per pair")->type_name("FILE");
    app.add_option("--jsonl", outputs.jsonl_path, "the table as JSON lines: bandlvl --json records with id and status")
        ->type_name("FILE");
    app.add_option("--summary", outputs.summary_path, "the summary as JSON")->type_name("FILE");
    app.add_option("--group-by", outputs.group_by,
                   "also summarise each group of pairs: their ids' first N folders (1: the top folder, "
                   "a speaker's)")
        ->check(CLI::Range(1, max_group_level))
        ->type_name("N");
    app.add_flag("-q,--quiet", quiet, "no progress and no summary on the console");
}

// Takes K/N apart and requires each std::stoi to use up its whole side. For "2/4" the slash is at
// 1 and both counts are 1, so it passes; "2/4x" uses one character of two and fails. An empty side
// or a number too large throws and ends as false. shard and shards may already be changed when
// false is returned.
bool parse_shard(const std::string& text, int& shard, int& shards)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    try {
        std::size_t used_k = 0, used_n = 0;
        shard = std::stoi(text.substr(0, slash), &used_k);
        shards = std::stoi(text.substr(slash + 1), &used_n);
        return used_k == slash && used_n == text.size() - slash - 1 && shards >= 1 && shard >= 0 &&
               shard < shards;
    } catch (const std::exception&) {
        return false;
    }
}

// For the first argument of args that looks like a long option but is none
// of app and its subcommands, when it lies near one: "bandlvl-corpus: unknown
// option --dely; did you mean --delay?" and a line feed. Empty otherwise.
std::string unknown_option_hint(const CLI::App& app, const std::vector<std::string>& args)
{
    // Owns the text that the views in names point to, so it must not change once names is built.
    std::vector<std::string> long_names;
    std::vector<const CLI::App*> apps{&app};
    // The empty filter asks CLI11 for every subcommand; the call without an argument would give
    // only those already parsed.
    for (const CLI::App* sub : app.get_subcommands({})) apps.push_back(sub);
    for (const CLI::App* each : apps)
        for (const CLI::Option* option : each->get_options())
            for (const std::string& name : option->get_lnames()) long_names.push_back("--" + name);
    const std::vector<std::string_view> names(long_names.begin(), long_names.end());
    // Starts at 1 to pass over the program name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) continue;
        // Drops an attached value, so "--dely=5" is looked up as "--dely"; without an equals sign
        // the whole argument stays.
        const std::string_view name = std::string_view(arg).substr(0, arg.find('='));
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        const std::string_view nearest = nearest_name(name, names);
        // Only the first unknown option counts: when nothing lies near it, later ones are not
        // tried.
        if (nearest.empty()) return {};
        return "bandlvl-corpus: unknown option " + escape_controls(std::string(name)) + "; did you mean " +
               std::string(nearest) + "?\n";
    }
    return {};
}

}  // namespace

// Declares the options, parses, then handles merge, the pair source, shard, delay, rate and
// analysis settings in that order, returning at the first refusal. args must hold at least the
// program name.
corpus_command parse_corpus_command(const std::vector<std::string>& args, std::ostream& out,
                                    std::ostream& err)
{
    corpus_command command;
    parsed_values v;
    corpus_run_options& run = command.run;
    CLI::App app(run_description, "bandlvl-corpus");
    app.footer(run_footer);
    // As in bandlvl, an option given again replaces the earlier value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(30);
    app.set_version_flag("--version", "bandlvl-corpus " BANDLVL_VERSION, "print the version and exit");

    // CLI11 copies the defaults into an option when it is added, so the policy for repeated
    // options has to be set before this point.
    CLI::Option* reference = app.add_option("--reference-dir", command.reference_dir,
                                            "folder of reference signals")->type_name("DIR");
    CLI::Option* processed = app.add_option("--processed-dir", command.processed_dir,
                                            "folder of processed signals, same relative paths")->type_name("DIR");
    CLI::Option* vad = app.add_option("--vad-dir", command.vad_dir,
                                      "folder of VAD files, same relative paths (any extension)")->type_name("DIR");
    // The transformer replaces the typed word by its enum value and refuses any word that is not a
    // key here.
    const std::map<std::string, vad_missing> vad_missing_names{{"error", vad_missing::error},
                                                               {"none", vad_missing::none}};
    CLI::Option* without_vad =
        app.add_option("--vad-missing", command.run.without_vad,
                       "a pair without a file in --vad-dir: an error row (error, the default) or measured "
                       "without VAD (none: its vad cell stays empty)")
            ->transform(CLI::CheckedTransformer(vad_missing_names, CLI::ignore_case))
            ->type_name("error|none");
    CLI::Option* list = app.add_option("--list", command.list_path, "tab-separated list of pairs")->type_name("FILE");
    without_vad->needs(vad);
    // The two folders need each other, so either one alone is refused. The checks after the parse
    // can therefore test reference_dir for both.
    reference->needs(processed);
    processed->needs(reference);
    vad->needs(reference);
    // In CLI11 an exclusion works in both directions, so the order on the command line does not
    // matter. --vad-missing is ruled out with --list as well, because it needs --vad-dir.
    list->excludes(reference)->excludes(processed)->excludes(vad);

    // The rate is checked once the command line is read: --extended-rates may come after it.
    const std::string rate_help =
        "sampling frequency in Hz, " + supported_rates_text(false) + " (default: from the sound files' headers)";
    CLI::Option* rate = app.add_option("-r,--rate", v.rate, rate_help)->type_name("Fs");
    app.add_flag("--extended-rates", v.extended_rates,
                 "-r and the sound files' headers may also give " + extended_rates_text());
    const std::string lengths = "1.." + std::to_string(max_length_samples);
    const std::string bands = "0.." + std::to_string(max_band);
    app.add_option("-f,--frame-length", v.l_frame, "frame length in samples, " + lengths + " (default Fs/50)")
        ->check(CLI::Range(1, int(max_length_samples)))->type_name("N");
    app.add_option("-l,--fft-length", v.l_fft, "analysis window length, " + lengths + " (default: frame length)")
        ->check(CLI::Range(1, int(max_length_samples)))->type_name("N");
    app.add_option("-k,--band-set", v.band_set, "band edge set 0.." + std::to_string(max_band_set))
        ->check(CLI::Range(0, int(max_band_set)))->capture_default_str();
    app.add_option("-b,--start-band", v.start_band, "first band " + bands)
        ->check(CLI::Range(0, int(max_band)))->capture_default_str();
    app.add_option("-c,--stop-band", v.stop_band, "last band of the log-spectral distance " + bands)
        ->check(CLI::Range(0, int(max_band)))->capture_default_str();

    CLI::Option* delay = app.add_option("--delay", v.delay,
                                        "the processed signals lag their references by N samples (N < 0: lead)")
                             ->type_name("N");
    // The value is optional, so an empty align_text cannot tell a bare --align from none;
    // align->count() is asked for that after the parse.
    CLI::Option* align = app.add_option("--align", v.align_text,
                                        "estimate each pair's delay within +-MAX_MS ms (default " +
                                            ms_text(delay_default_max_ms) + ", at most " +
                                            ms_text(delay_max_ms_limit) + ")")
                             ->expected(0, 1)
                             ->type_name("[MAX_MS]");
    delay->excludes(align);
    app.add_flag("--strict", run.settings.strict, "a pair with any warning is an error row (its warnings its error)");

    // hardware_concurrency may return 0 when the number is not known; one worker is the fallback.
    // The value is set before the option is added and stays unless -j replaces it.
    const unsigned cores = std::thread::hardware_concurrency();
    run.jobs = cores > 0 ? int(cores) : 1;
    app.add_option("-j,--jobs", run.jobs, "worker threads (default: every core)")->check(CLI::Range(1, max_jobs));
    add_outputs(app, run.outputs, run.quiet);
    CLI::Option* resume = app.add_flag("--resume", run.resume,
                                       "finish the outputs' table: keep its rows, measure the missing and failed pairs");
    // Keeping failed rows has a meaning only when an earlier table is continued, and replacing
    // that table would contradict continuing it, so the first needs --resume and --overwrite
    // excludes it.
    app.add_flag("--keep-errors", run.keep_errors, "with --resume: keep the rows of pairs that failed")->needs(resume);
    app.add_flag("--overwrite", run.overwrite, "replace tables that hold rows (else refused)")->excludes(resume);
    app.add_option("--shard", v.shard_text, "measure the pairs whose index is K modulo N, into FILE.K-of-N.ext")
        ->type_name("K/N");

    CLI::App* merge = app.add_subcommand("merge", "combine the outputs of --shard runs into one table and summary");
    merge->footer(merge_footer);
    // Required only once merge is on the command line; a measuring run is not asked for it.
    merge->add_option("--shards", command.shards, "how many shards there are")->required()->check(CLI::Range(1, max_shards));
    add_outputs(*merge, run.outputs, run.quiet);
    // No subcommand means a measuring run.
    app.require_subcommand(0, 1);

    // Marks the command as done with status 2 and returns a copy of it, so that each check below
    // can refuse in one return statement. Fields filled by the parse keep their values, so a
    // caller has to go by what and status.
    const auto refuse = [&](const std::string& message) {
        err << "bandlvl-corpus: " << message << "\nRun with --help for more information.\n";
        command.what = corpus_command::action::done;
        command.status = 2;
        return command;
    };
    try {
        // CLI11 takes a vector of arguments last one first and without the program name:
        // {"bandlvl-corpus", "-j", "8"} becomes {"8", "-j"}. The end of the reversed range is
        // moved by one to leave out args[0].
        std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // Help and version requests also arrive as exceptions. exit prints them to out and returns
        // 0, while real errors go to err with a nonzero code of CLI11's own, which becomes 2
        // below.
        const int code = app.exit(e, out, err);
        // ExtrasError means that arguments were left over, the one case in which a misspelt option
        // name can be the cause.
        if (dynamic_cast<const CLI::ExtrasError*>(&e)) err << unknown_option_hint(app, args);
        command.status = code == 0 ? 0 : 2;
        return command;
    }

    // Handled before the test for a pair source, since a merge has none and would be refused
    // there.
    if (merge->parsed()) {
        if (!command.reference_dir.empty() || !command.list_path.empty())
            return refuse("merge takes no pairs: only --shards and the outputs");
        command.what = corpus_command::action::merge;
        return command;
    }
    if (command.list_path.empty() && command.reference_dir.empty())
        return refuse("no pairs: give --reference-dir and --processed-dir, or --list");
    if (!v.shard_text.empty() && !parse_shard(v.shard_text, run.shard, run.shards))
        return refuse("--shard " + v.shard_text + ": give K/N with 0 <= K < N");
    // Kept apart from the numbers so that --shard 0/1 still differs from no --shard at all.
    run.sharded = !v.shard_text.empty();

    // The parse has already refused --delay together with --align, so at most one of the two
    // branches applies. A bare --align leaves align_max_ms at its initial value.
    if (align->count() > 0) {
        run.settings.align = corpus_settings::alignment::estimated;
        if (!v.align_text.empty()) {
            std::size_t used = 0;
            try {
                run.settings.align_max_ms = std::stod(v.align_text, &used);
            } catch (const std::exception&) {
                // The text is not empty here, so 0 can never equal its size and the test below
                // refuses it.
                used = 0;
            }
            // The range test is written as a negation so that a NaN, which std::stod accepts as
            // "nan", fails it too. "50x" is refused because only 2 of its 3 characters are used.
            if (used != v.align_text.size() || !(run.settings.align_max_ms > 0.0 &&
                                                  run.settings.align_max_ms <= delay_max_ms_limit))
                return refuse("--align: the search range must lie above 0 and at most " +
                              ms_text(delay_max_ms_limit) + " ms, not " + v.align_text + " ms");
        }
    } else if (delay->count() > 0) {
        run.settings.align = corpus_settings::alignment::given;
        run.settings.delay = v.delay;
    }

    analysis_settings& s = run.settings.analysis;
    run.settings.rate_given = rate->count() > 0;
    // Without -r, 16000 only gives the checks below a rate to work with; rate_given records that
    // it was not typed.
    s.Fs = run.settings.rate_given ? float(v.rate) : 16000.0f;
    s.extended_rates = v.extended_rates;
    if (!is_supported_rate(s.Fs, s.extended_rates))
        return refuse("--rate: " + rate_refusal(s.Fs, s.extended_rates, "--extended-rates"));
    // The range checks of the options have bounded these ints before they are narrowed to 16 bits.
    s.l_frame = std::int16_t(v.l_frame);
    s.l_fft = std::int16_t(v.l_fft);
    s.band_set = v.band_set;
    s.start_band = std::int16_t(v.start_band);
    s.stop_band = std::int16_t(v.stop_band);
    // Tests the settings together, after each one has passed its own range; this must follow the
    // last assignment to s.
    if (const analysis_error checked = check_settings(s); !checked.ok()) return refuse(checked.message);
    // Set only here, so a command line that failed any check above never asks for a run.
    command.what = corpus_command::action::run;
    return command;
}

}  // namespace bandlvl
