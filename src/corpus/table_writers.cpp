// Writing the corpus table: its CSV header and rows, its JSON lines.
#include "corpus/table.h"

#include "corpus/csv_grammar.h"
#include "report/json_report.h"
#include "base/text_format.h"
#include "dsp/limits.h"

namespace bandlvl {

namespace {

// Turns one pair and its outcome into text: a CSV row under a matching header, or one JSON line.
// Warnings pass through a bit mask on the way to either form, which removes repeats and fixes
// their order. The CSV row takes its band columns from the flattened values that values_of builds,
// while the JSON line hands the whole result to the report formatter and splices its own fields in
// before the closing brace. Header and row are built separately, so a column added, moved or
// dropped in one must change in the other too.
void append_single(std::string& out, float value) { append_format(out, "%.9g", double(value)); }
// 17 significant digits let a double be read back to the same value; 9 do the same for a float.
void append_double(std::string& out, double value) { append_format(out, "%.17g", value); }

// The fixed columns; those marked facts came in with the warnings.
struct fixed_column {
    const char* name;
    bool facts;
};
// The order here is the order in which csv_row appends its cells; nothing but position ties a name
// to its value.
const fixed_column fixed_columns[] = {
    {"id", false},           {"reference", false},    {"processed", false},        {"vad", false},
    {"status", false},       {"error", false},        {"warnings", true},          {"Fs", false},
    {"samples_ref", true},   {"samples_eval", true},  {"duration_s", true},        {"frames_read", false},
    {"frames_measured", false}, {"vad_active_frames", false}, {"weighted_snr", false}, {"lsd_bin_mean", false},
    {"lsd_band_mean", false},
};

// One bit per kind, so a kind that occurs twice counts once. Each kind's value must stay below 32
// to fit the mask.
std::uint32_t warning_bits(const std::vector<file_warning>& warnings)
{
    std::uint32_t bits = 0;
    for (const file_warning& w : warnings) bits |= std::uint32_t(1) << static_cast<int>(w.kind);
    return bits;
}

// The tokens of the kinds in bits, in the vocabulary's order, each once.
std::vector<const char*> tokens_of(std::uint32_t bits)
{
    std::vector<const char*> tokens;
    for (int k = 0; k < warning_kind_count; ++k)
        if (bits & (std::uint32_t(1) << k)) tokens.push_back(warning_token(warning_kind(k)));
    return tokens;
}

// A negative count stands for an unknown one and leaves the cell empty; 0 is a real count and is
// written.
void append_count_or_empty(std::string& out, std::int64_t count)
{
    if (count >= 0) append_format(out, "%lld", static_cast<long long>(count));
}

}  // namespace

std::string warnings_cell(std::uint32_t bits)
{
    std::string cell;
    for (const char* token : tokens_of(bits)) {
        // Semicolons keep several tokens inside one CSV cell. No warnings give an empty cell.
        if (!cell.empty()) cell += ';';
        cell += token;
    }
    return cell;
}

// Counts the stored edges, before any clamp to Fs/2, so the number depends on the set alone: set 1
// gives 4, and set 0 fills the array and stops at 25. band_set must be a valid index, as it isn't
// checked here.
int count_bands(std::int32_t band_set)
{
    const band_edge_set& edges = band_sets[static_cast<std::size_t>(band_set)];
    int n = 0;
    while (n < n_band_edges && edges[static_cast<std::size_t>(n)] != 0.0f) ++n;
    return n;
}

// Edges above Fs/2 come back clamped, not removed: set 1 at 16000 Hz gives 4000, 8000, 8000, 8000.
band_edge_set band_edges_at(std::int32_t band_set, float Fs)
{
    // The window length plays no part in the edges.
    return select_band_set(band_set, Fs, std::int16_t(max_samples)).band_edges;
}

row_values values_of(const corpus_pair& pair, const pair_outcome& outcome)
{
    row_values row;
    row.id = pair.id;
    row.ok = outcome.ok;
    row.error = outcome.error;
    row.warnings = warning_bits(outcome.warnings);
    // A failed pair keeps the row's defaults for all that follows, and its result is never read.
    if (!outcome.ok) return row;
    const analysis_result& r = outcome.result;
    row.Fs = r.settings.Fs;
    row.weighted_snr = r.weighted_snr;
    row.lsd_bin_mean = r.lsd_bin_mean;
    row.lsd_band_mean = r.lsd_band_mean;
    row.edges_known = true;
    row.upper_edges = band_edges_at(r.settings.band_set, r.settings.Fs);
    for (const band_values& b : r.bands) {
        // The band number is used as an array index below, so one outside 0..24 is dropped. Bands
        // without an entry keep their default, which csv_row tests through present.
        if (b.band < 0 || b.band >= n_band_edges) continue;
        row.bands[static_cast<std::size_t>(b.band)] = {true, b.ratio_db, b.sum_ref, b.sum_eval};
    }
    return row;
}

std::string csv_header(int n_bands, bool with_delay, bool with_edges, bool facts)
{
    std::string out;
    for (const fixed_column& column : fixed_columns) {
        // For a header that matches csv_row, facts and with_edges must both be true, since the row
        // always has those cells.
        if (column.facts && !facts) continue;
        if (!out.empty()) out += ',';
        out += column.name;
    }
    if (with_delay) out += ",delay_samples,delay_peak";
    if (with_edges) out += ",band_edges_hz";
    for (int k = 0; k < n_bands; ++k) append_format(out, ",band_%d_db", k);
    // The sums follow after all the ratios, paired by band: for 2 bands, band_0_db, band_1_db,
    // then band_0_sum_ref, band_0_sum_eval, band_1_sum_ref, band_1_sum_eval.
    for (int k = 0; k < n_bands; ++k) append_format(out, ",band_%d_sum_ref,band_%d_sum_eval", k, k);
    out += '\n';
    return out;
}

// n_bands and with_delay must be those given to csv_header. n_bands may be at most 25, because it
// bounds the reads of the edge array.
std::string csv_row(const corpus_pair& pair, const pair_outcome& outcome, int n_bands, bool with_delay)
{
    std::string out;
    append_csv_field(out, pair.id);
    out += ',';
    append_csv_field(out, pair.reference);
    out += ',';
    append_csv_field(out, pair.processed);
    out += ',';
    append_csv_field(out, pair.vad);
    out += outcome.ok ? ",ok," : ",error,";
    append_csv_field(out, outcome.error);
    out += ',';
    out += warnings_cell(warning_bits(outcome.warnings));
    if (!outcome.ok) {
        // Fs, the facts, counts, values, the edges and every band column stay empty.
        out.append(std::size_t(11 + 3 * n_bands + (with_delay ? 2 : 0)), ',');
        out += '\n';
        return out;
    }
    const analysis_result& r = outcome.result;
    out += ',';
    append_single(out, r.settings.Fs);
    out += ',';
    append_count_or_empty(out, outcome.samples_reference);
    out += ',';
    append_count_or_empty(out, outcome.samples_evaluated);
    append_format(out, ",%.6f", outcome.audio_seconds);
    append_format(out, ",%lld,%lld,%lld,", static_cast<long long>(r.frames_read),
                  static_cast<long long>(r.frames_measured),
                  static_cast<long long>(r.vad_active_frames));
    append_single(out, r.weighted_snr);
    out += ',';
    append_single(out, r.lsd_bin_mean);
    out += ',';
    append_single(out, r.lsd_band_mean);
    if (with_delay) {
        append_format(out, ",%lld,", static_cast<long long>(r.settings.delay));
        // The comma before the peak is already written, so a delay that was not estimated leaves
        // an empty cell and the columns stay aligned.
        if (outcome.delay_estimated) append_double(out, outcome.delay_peak);
    }
    const row_values values = values_of(pair, outcome);
    out += ',';
    for (int k = 0; k < n_bands; ++k) {
        if (k > 0) out += ';';
        append_single(out, values.upper_edges[static_cast<std::size_t>(k)]);
    }
    for (int k = 0; k < n_bands; ++k) {
        out += ',';
        const row_values::band& b = values.bands[static_cast<std::size_t>(k)];
        // The comma goes out even for an absent band, which keeps later bands under their own
        // headings.
        if (b.present) append_double(out, b.ratio_db);
    }
    for (int k = 0; k < n_bands; ++k) {
        const row_values::band& b = values.bands[static_cast<std::size_t>(k)];
        out += ',';
        if (b.present) append_double(out, b.sum_ref);
        out += ',';
        if (b.present) append_double(out, b.sum_eval);
    }
    out += '\n';
    return out;
}

std::string jsonl_record(const corpus_pair& pair, const pair_outcome& outcome, bool with_delay)
{
    // The warnings and facts close the record: "}\n" gives way to them.
    std::string tail = ",\"warnings\":[";
    // The tail ends in '[' only before the first token, which is how the separating comma is left
    // out there.
    for (const char* token : tokens_of(warning_bits(outcome.warnings)))
        append_format(tail, "%s\"%s\"", tail.back() == '[' ? "" : ",", token);
    tail += ']';
    if (!outcome.ok) {
        const json_text_field fields[] = {
            {"id", pair.id},         {"status", "error"},          {"error", outcome.error},
            {"reference", pair.reference}, {"evaluated", pair.processed}, {"vad", pair.vad, true},
            {"mask", pair.mask, true}};
        std::string line = format_json_text_line(fields, json_names::byte_preserving);
        // Inserting at size() - 2 relies on the formatter ending its line with exactly "}\n"; the
        // tail starts with a comma because fields precede it.
        return line.insert(line.size() - 2, tail);
    }
    for (const auto& [name, count] : {std::pair{"samples_ref", outcome.samples_reference},
                                      std::pair{"samples_eval", outcome.samples_evaluated}}) {
        append_format(tail, ",\"%s\":", name);
        if (count >= 0) {
            append_format(tail, "%lld", static_cast<long long>(count));
        } else {
            // An unknown count is null here, where the CSV has an empty cell, so the key is
            // present in each successful record.
            tail += "null";
        }
    }
    append_format(tail, ",\"duration_s\":%.6f", outcome.audio_seconds);
    // The values are matched to the members by position, so their order must follow the
    // declaration of run_summary.
    const run_summary summary{BANDLVL_VERSION, pair.reference,          pair.processed,
                              {},              pair.vad,                pair.mask,
                              false,           with_delay,              outcome.delay_estimated,
                              outcome.delay_peak, json_names::byte_preserving};
    const json_text_field leading[] = {{"id", pair.id}, {"status", "ok"}};
    std::string line = format_json_line(summary, outcome.result, leading);
    return line.insert(line.size() - 2, tail);
}

}  // namespace bandlvl
