// The corpus runner for a caller in the same process: the run's rows as the
// CSV writer prints them, split back into fields, and its summary.
#include "bandlvl/corpus.h"

#include <ostream>
#include <thread>

#include "corpus/corpus_run.h"
#include "corpus/csv_grammar.h"
#include "corpus/summary.h"
#include "corpus/table.h"

namespace bandlvl::corpus {

namespace {

// Runs a corpus in memory and returns rows of typed fields with a JSON summary. run collects the
// pairs and gives run_corpus a row sink, which turns each outcome into a row and adds it to the
// summary. Rows come from printing the CSV header and record and splitting both, so they carry the
// CSV writer's own text. row_of does this for one measured pair, while summary_of goes the other
// way, from rows to CSV text and through the table reader.
value_kind kind_of(column_kind kind)
{
    switch (kind) {
    case column_kind::count:
    case column_kind::optional_count:
        return value_kind::integer;
    case column_kind::single:
    case column_kind::optional:
        return value_kind::number;
    default:
        return value_kind::text;
    }
}

std::vector<std::string> split_record(const std::string& record)
{
    std::vector<std::string> fields;
    std::size_t pos = 0;
    next_csv_record(record, pos, fields);
    return fields;
}

// The row that the CSV writer writes for the pair, cell by cell.
row fields_of(const corpus_pair& pair, const pair_outcome& outcome, std::int32_t band_set, bool with_delay)
{
    // Header and record must be printed with the same band count and delay flag, since values are
    // matched to columns by position alone.
    const int n_bands = count_bands(band_set);
    const std::vector<std::string> columns = split_record(csv_header(n_bands, with_delay));
    const std::vector<std::string> values = split_record(csv_row(pair, outcome, n_bands, with_delay));
    const std::vector<column_kind> kinds = column_kinds(columns.size(), csv_layout{true, with_delay, true});
    row r;
    r.reserve(columns.size());
    // A record shorter than the header gives empty text for the missing values. The kinds are
    // indexed unchecked, so column_kinds has to return one for each column.
    for (std::size_t i = 0; i < columns.size(); ++i)
        r.push_back({columns[i], i < values.size() ? values[i] : std::string(), kind_of(kinds[i])});
    return r;
}

}  // namespace

run_error run(const pair_source& source, const run_settings& settings, const progress_callback& progress,
              run_result& result)
{
    // Cleared first, so an early return leaves no rows from an earlier run.
    result = {};
    corpus_pairs pairs;
    // A list path takes precedence: when it is set, the three folders are not looked at.
    const std::string error =
        source.list_path.empty()
            ? find_folder_pairs(source.reference_dir, source.processed_dir, source.vad_dir, pairs,
                                source.measure_without_vad ? vad_missing::none : vad_missing::error)
            : read_pair_list(source.list_path, pairs);
    if (!error.empty()) return {run_error::kind::pairs, error};

    corpus_run_options options;
    corpus_settings& s = options.settings;
    s.analysis = settings.analysis;
    s.rate_given = settings.rate_given;
    s.align = settings.align;
    s.delay = settings.delay;
    s.align_max_ms = settings.align_max_ms;
    const unsigned cores = std::thread::hardware_concurrency();
    // Zero or negative jobs means one per core, and hardware_concurrency may itself return 0: jobs
    // 0 gives 8 on 8 cores, but 1 when the count is unknown.
    options.jobs = settings.jobs > 0 ? settings.jobs : cores > 0 ? int(cores) : 1;
    options.quiet = true;
    const bool with_delay = s.align != delay_found::none;
    const long total = long(pairs.pairs.size());
    if (progress && !progress(0, total)) return {run_error::kind::stopped, {}};

    summary_builder summary;
    result.rows.reserve(pairs.pairs.size());
    // Failed pairs get a row too and are counted apart. The sink changes the rows, the summary and
    // the count without a lock, so calls to it must not overlap. It returns false when the
    // progress callback asks to stop.
    options.row_sink = [&](const corpus_pair& pair, const pair_outcome& outcome) {
        result.rows.push_back(fields_of(pair, outcome, s.analysis.band_set, with_delay));
        summary.add(values_of(pair, outcome));
        if (!outcome.ok) ++result.failed;
        return !progress || progress(long(result.rows.size()), total);
    };
    // A stream with no buffer discards whatever is written to it.
    std::ostream nowhere(nullptr);
    const corpus_outcome outcome = run_corpus(pairs, options, nowhere, nowhere, false);
    // Fewer rows than pairs means the run ended early, say 7 of 10: the rows so far stay in
    // result, but summary_json stays empty. A stop asked for at the last pair still counts as a
    // complete run.
    if (long(result.rows.size()) < total) return {run_error::kind::stopped, outcome.message};
    result.summary_json = summary_json(summary.finish());
    return {};
}

row row_of(const measured_pair& pair, const files_result& measured)
{
    // outcome_of moves out of its argument, so it gets a copy and the caller's result stays whole.
    files_result copy = measured;
    const std::int32_t band_set = measured.analysis.settings.band_set;
    return fields_of({pair.id, pair.reference, pair.processed, pair.vad, pair.mask, {}}, outcome_of(std::move(copy), false),
                     band_set, pair.with_delay);
}

bool summary_of(const std::vector<row>& rows, int group_by, std::string& summary_json_text, std::string& error)
{
    // Without a first row there is no header to build, so the summary is finished with nothing
    // added.
    if (rows.empty()) {
        summary_json_text = summary_json(summary_builder(group_by).finish());
        return true;
    }
    // The rows as the CSV file would hold them, read as a resumed run reads it.
    std::string text;
    for (const field& f : rows.front()) {
        if (!text.empty()) text += ',';
        append_csv_field(text, f.column);
    }
    text += '\n';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The size is compared before the names, which keeps rows.front()[k] in range below.
        if (rows[i].size() != rows.front().size()) {
            error = "row " + std::to_string(i + 1) + " has " + std::to_string(rows[i].size()) +
                    " columns where the first has " + std::to_string(rows.front().size());
            return false;
        }
        for (std::size_t k = 0; k < rows[i].size(); ++k) {
            if (rows[i][k].column != rows.front()[k].column) {
                error = "row " + std::to_string(i + 1) + " has the column " + rows[i][k].column + " where the first has " +
                        rows.front()[k].column;
                return false;
            }
            if (k > 0) text += ',';
            append_csv_field(text, rows[i][k].value);
        }
        text += '\n';
    }
    table_file table;
    if (!read_csv_text(text, "the rows", table, error)) return false;
    summary_builder summary(group_by);
    for (const row_values& r : table.rows) summary.add(r);
    summary_json_text = summary_json(summary.finish());
    return true;
}

}  // namespace bandlvl::corpus
