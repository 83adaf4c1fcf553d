// CSV rows and JSON lines of the corpus table, and reading them back.
#include "corpus/table.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include <nlohmann/json.hpp>

#include "report/json_report.h"
#include "report/text_format.h"

namespace bandlvl {

namespace {

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled.
void append_field(std::string& out, std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    // For example, a"b is written as "a""b"; next_csv_record undoes exactly this.
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// 9 significant digits are enough to restore any float and 17 any double, so a value read back
// from the table has the same bits as the one measured.
void append_single(std::string& out, float value) { append_format(out, "%.9g", double(value)); }
void append_double(std::string& out, double value) { append_format(out, "%.17g", value); }

// csv_row writes its fields in this order without looking at the names, and its error rows count
// the 7 columns from Fs on. A column added here needs both changed.
const char* const fixed_columns[] = {
    "id",           "reference",        "processed",         "vad",          "status",
    "error",        "Fs",               "frames_read",       "frames_measured",
    "vad_active_frames", "weighted_snr", "lsd_bin_mean",     "lsd_band_mean",
};

}  // namespace

// The first zero edge ends a set, and n_band_edges bounds one that uses every place: edges 100,
// 200, 0 give 2. band_set is used as an index unchecked, so it must be a valid one.
int count_bands(std::int32_t band_set)
{
    const band_edge_set& edges = band_sets[static_cast<std::size_t>(band_set)];
    int n = 0;
    while (n < n_band_edges && edges[static_cast<std::size_t>(n)] != 0.0f) ++n;
    return n;
}

row_values values_of(const corpus_pair& pair, const pair_outcome& outcome)
{
    row_values row;
    row.id = pair.id;
    row.ok = outcome.ok;
    // A failed pair has no result to read: its row keeps only the id and ok = false, with every
    // value at its default.
    if (!outcome.ok) return row;
    const analysis_result& r = outcome.result;
    row.Fs = r.settings.Fs;
    row.weighted_snr = r.weighted_snr;
    row.lsd_bin_mean = r.lsd_bin_mean;
    row.lsd_band_mean = r.lsd_band_mean;
    for (const band_values& b : r.bands) {
        // Bands are stored by their own number, not by their position in the result, so a number
        // outside the array has to be dropped.
        if (b.band < 0 || b.band >= n_band_edges) continue;
        row.bands[static_cast<std::size_t>(b.band)] = {true, b.ratio_db, b.sum_ref, b.sum_eval};
    }
    return row;
}

// n_bands and with_delay must be the same here and in csv_row, or the fields no longer stand under
// their names. Two bands give band_0_db, band_1_db, then band_0_sum_ref, band_0_sum_eval,
// band_1_sum_ref, band_1_sum_eval.
std::string csv_header(int n_bands, bool with_delay)
{
    std::string out;
    for (const char* column : fixed_columns) {
        if (!out.empty()) out += ',';
        out += column;
    }
    if (with_delay) out += ",delay_samples,delay_peak";
    for (int k = 0; k < n_bands; ++k) append_format(out, ",band_%d_db", k);
    for (int k = 0; k < n_bands; ++k) append_format(out, ",band_%d_sum_ref,band_%d_sum_eval", k, k);
    out += '\n';
    return out;
}

std::string csv_row(const corpus_pair& pair, const pair_outcome& outcome, int n_bands, bool with_delay)
{
    std::string out;
    append_field(out, pair.id);
    out += ',';
    append_field(out, pair.reference);
    out += ',';
    append_field(out, pair.processed);
    out += ',';
    append_field(out, pair.vad);
    out += outcome.ok ? ",ok," : ",error,";
    append_field(out, outcome.error);
    // Each comma opens one empty field after the error: 7 fixed columns, 3 for each band and 2 for
    // the delay. Two bands with delay make 7 + 6 + 2 = 15, which keeps the field count equal to
    // the header's, as read_csv_table demands.
    if (!outcome.ok) {
        // Fs, counts, values and every band column stay empty.
        out.append(std::size_t(7 + 3 * n_bands + (with_delay ? 2 : 0)), ',');
        out += '\n';
        return out;
    }
    const analysis_result& r = outcome.result;
    out += ',';
    append_single(out, r.settings.Fs);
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
        // The peak exists only for an estimated delay; otherwise its field stays empty, while the
        // comma before it is already written.
        if (outcome.delay_estimated) append_double(out, outcome.delay_peak);
    }
    // Gives the bands indexed by number, so one that the result lacks leaves an empty field
    // instead of shifting those after it. read_csv_table takes an empty ratio as an absent band.
    const row_values values = values_of(pair, outcome);
    for (int k = 0; k < n_bands; ++k) {
        out += ',';
        const row_values::band& b = values.bands[static_cast<std::size_t>(k)];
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

namespace {

// torn is what a write cut short leaves at the end of a table, and the readers accept it; bad is
// text that breaks the quoting rules, and is an error.
enum class record_end { whole, torn, bad };

// Splits the CSV record that starts at text[pos] into fields and moves pos past
// its line feed. torn: the text ends inside the record.
record_end next_csv_record(std::string_view text, std::size_t& pos, std::vector<std::string>& fields)
{
    fields.clear();
    std::string field;
    std::size_t i = pos;
    bool quoted = false;
    bool was_quoted = false;
    while (i < text.size()) {
        const char c = text[i++];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i < text.size() && text[i] == '"') {
                // A doubled quote inside a quoted field stands for one quote, and the field goes
                // on.
                field += '"';
                ++i;
            } else if (i < text.size() && text[i] != ',' && text[i] != '\n') {
                // After a closing quote only a comma, a line feed or the end of the text may
                // follow: "a"b is bad.
                return record_end::bad;
            } else {
                quoted = false;
            }
        } else if (c == '"' && field.empty() && !was_quoted) {
            // A quote opens a quoted field only at its start; later in an unquoted field it is an
            // ordinary character.
            quoted = was_quoted = true;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
            was_quoted = false;
        } else if (c == '\n') {
            fields.push_back(std::move(field));
            // pos moves only for a whole record, so after torn or bad it still points at the
            // record's start. A line feed inside quotes never gets here, as the quoted branch
            // takes it as data.
            pos = i;
            return record_end::whole;
        } else {
            field += c;
        }
    }
    return record_end::torn;
}

// Text that holds no number gives 0, while "nan" as written by append_single reads back as NaN.
float to_single(const std::string& text) { return std::strtof(text.c_str(), nullptr); }
double to_double(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::string read_file(const std::string& path, bool& exists)
{
    // Binary mode keeps the bytes as they are on disk, so that positions in the text are also
    // positions in the file. exists is false for any file that could not be opened.
    std::ifstream in(path, std::ios::binary);
    exists = bool(in);
    return exists ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

}  // namespace

// Returns false only for a file that is not a table or has a broken row before its end. A missing,
// empty or torn file is a normal result, told through exists, torn and whole_bytes.
bool read_csv_table(const std::string& path, table_file& table, std::string& error)
{
    table = {};
    const std::string text = read_file(path, table.exists);
    if (!table.exists || text.empty()) return true;
    std::size_t pos = 0;
    std::vector<std::string> names, fields;
    if (next_csv_record(text, pos, names) != record_end::whole) {
        table.torn = true;
        return true;
    }
    table.header = text.substr(0, pos);
    table.whole_bytes = pos;
    std::map<std::string, std::size_t> column;
    // Fields are found by name, so the order of the columns is free; of two columns with one name
    // the first counts.
    for (std::size_t i = 0; i < names.size(); ++i) column.emplace(names[i], i);
    for (const char* needed : {"id", "status", "weighted_snr", "lsd_bin_mean", "lsd_band_mean"}) {
        if (!column.count(needed)) {
            error = path + " is not a corpus table: it has no column " + needed;
            return false;
        }
    }
    while (pos < text.size()) {
        const std::size_t begin = pos;
        const record_end end = next_csv_record(text, pos, fields);
        // The same wrong field count is torn in the last row but an error further up, since only
        // the end of a file can have been cut.
        if (end == record_end::whole && fields.size() != names.size() && pos == text.size()) {
            table.torn = true;  // a row cut inside a quoted line feed
            return true;
        }
        if (end == record_end::torn) {
            table.torn = true;
            return true;
        }
        if (end == record_end::bad || fields.size() != names.size()) {
            // Rows are counted without the header: after two good rows the message says row 3.
            error = path + ": row " + std::to_string(table.rows.size() + 1) + " is not a table row";
            return false;
        }
        // at() throws for an unknown column, so those not checked above are looked for with
        // count() or find() first.
        const auto field = [&](const std::string& name) -> const std::string& {
            return fields[column.at(name)];
        };
        row_values row;
        row.id = field("id");
        row.ok = field("status") == "ok";
        if (row.ok) {
            if (column.count("Fs")) row.Fs = to_single(field("Fs"));
            row.weighted_snr = to_single(field("weighted_snr"));
            row.lsd_bin_mean = to_single(field("lsd_bin_mean"));
            row.lsd_band_mean = to_single(field("lsd_band_mean"));
            // Tries every possible band number, so the table itself tells which bands it has and
            // no band count need be passed in.
            for (int k = 0; k < n_band_edges; ++k) {
                const std::string prefix = "band_" + std::to_string(k);
                const auto db = column.find(prefix + "_db");
                if (db == column.end() || fields[db->second].empty()) continue;
                row_values::band& b = row.bands[static_cast<std::size_t>(k)];
                b.present = true;
                b.ratio_db = to_double(fields[db->second]);
                if (column.count(prefix + "_sum_ref")) b.sum_ref = to_double(field(prefix + "_sum_ref"));
                if (column.count(prefix + "_sum_eval")) b.sum_eval = to_double(field(prefix + "_sum_eval"));
            }
        }
        // The row's exact bytes with its line feed, so that it can be written again unchanged.
        table.records.emplace_back(text, begin, pos - begin);
        table.rows.push_back(std::move(row));
        // Moved only after the row is accepted. With a header of 100 bytes, two rows of 50 and 20
        // bytes of a cut third, it ends at 200, the length that holds whole rows only.
        table.whole_bytes = pos;
    }
    return true;
}

// Follows the same contract as read_csv_table, but each line names its own fields, so there is no
// header to check.
bool read_jsonl_table(const std::string& path, table_file& table, std::string& error)
{
    table = {};
    const std::string text = read_file(path, table.exists);
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Every record ends in a line feed, so a last line without one was cut, even if it would
        // parse.
        const std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            table.torn = true;
            return true;
        }
        const std::string line = text.substr(pos, end + 1 - pos);
        // The false turns exceptions off: text that is not JSON comes back as a discarded value,
        // tested next.
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object() || !record.contains("id") ||
            !record["id"].is_string() || !record.contains("status")) {
            // As in the CSV reader, a last line that cannot be used counts as torn, while one with
            // lines after it is an error.
            if (end + 1 == text.size()) {
                table.torn = true;
                return true;
            }
            error = path + ": line " + std::to_string(table.rows.size() + 1) + " is not a corpus record";
            return false;
        }
        row_values row;
        row.id = record["id"].get<std::string>();
        row.ok = record["status"] == "ok";
        const auto single = [&](const char* name) {
            const auto& v = record[name];
            // Null, the JSON form of a value that is not finite, reads back as NaN, which the
            // summary then leaves out.
            return v.is_number() ? float(v.get<double>()) : std::nanf("");
        };
        if (row.ok) {
            row.Fs = single("Fs");
            row.weighted_snr = single("weighted_snr");
            row.lsd_bin_mean = single("lsd_bin_mean");
            row.lsd_band_mean = single("lsd_band_mean");
            for (const auto& band : record["bands"]) {
                const int k = band["band"].get<int>();
                if (k < 0 || k >= n_band_edges) continue;
                const auto number = [&](const char* name) {
                    const auto& v = band[name];
                    return v.is_number() ? v.get<double>() : std::nan("");
                };
                row.bands[static_cast<std::size_t>(k)] = {true, number("ratio_db"), number("sum_ref"),
                                                          number("sum_eval")};
            }
        }
        table.records.push_back(line);
        table.rows.push_back(std::move(row));
        pos = end + 1;
        table.whole_bytes = pos;
    }
    return true;
}

// Both forms carry id and status, the two keys read_jsonl_table requires of every line. A failed
// pair has no result, so it gets a line of text fields with the error and its paths.
std::string jsonl_record(const corpus_pair& pair, const pair_outcome& outcome, bool with_delay)
{
    if (!outcome.ok) {
        const json_text_field fields[] = {
            {"id", pair.id},         {"status", "error"},          {"error", outcome.error},
            {"reference", pair.reference}, {"evaluated", pair.processed}, {"vad", pair.vad, true},
            {"mask", pair.mask, true}};
        return format_json_text_line(fields);
    }
    const run_summary summary{BANDLVL_VERSION, pair.reference, pair.processed, {}, pair.vad, pair.mask, false,
                              with_delay, outcome.delay_estimated, outcome.delay_peak};
    const json_text_field leading[] = {{"id", pair.id}, {"status", "ok"}};
    return format_json_line(summary, outcome.result, leading);
}

}  // namespace bandlvl
