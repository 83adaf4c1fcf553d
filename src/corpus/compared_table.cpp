// Reading a table for a comparison, and the check of its measurement settings.
#include "corpus/compared_table.h"

#include <cmath>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "corpus/csv_grammar.h"
#include "dsp/band_sets.h"
#include "base/text_format.h"

namespace bandlvl {

namespace {

// Turns a CSV or JSON lines table into rows of one common form and finds the first setting in
// which two such tables disagree. The reader is picked by the file's first byte. It has the table
// reader split the file, then walks the parallel lists rows and records, taking the values from
// the first and the error, file names, rate, band edges and settings from the raw text of the
// second. Settings are kept as text by name, so the check needs no knowledge of the format.
// Unknown band edges are NaN, the value defined here.
const double no_hz = std::numeric_limits<double>::quiet_NaN();

// The fields of one whole CSV record, which the table reader has checked.
std::vector<std::string> record_fields(const std::string& record)
{
    std::vector<std::string> fields;
    std::size_t pos = 0;
    next_csv_record(record, pos, fields);
    return fields;
}

// The band edges of set band_set for a rate: each edge clamped to Fs/2 as the
// analysis clamps it, 0 below band 0.
void set_band_hz(int band_set, double Fs, compared_row& row)
{
    // Returning early leaves the NaN the caller filled in, for an ambiguous band set or a rate not
    // stated. The negated test also catches a NaN rate.
    if (band_set < 0 || band_set >= n_band_sets || !(Fs > 0.0)) return;
    const band_set_choice choice = select_band_set(band_set, float(Fs), 4096);
    for (int k = 0; k < count_bands(band_set); ++k) {
        const auto i = static_cast<std::size_t>(k);
        row.lower_hz[i] = k == 0 ? 0.0 : double(choice.band_edges[i - 1]);
        row.upper_hz[i] = double(choice.band_edges[i]);
    }
}

// The band set of a CSV table from its number of band columns, where only one
// set has that many bands; -1 where none or two do.
int band_set_of_size(int bands)
{
    int found = -1;
    for (int set = 0; set < n_band_sets; ++set) {
        if (count_bands(set) != bands) continue;
        if (found >= 0) return -1;
        found = set;
    }
    return found;
}

std::string number_text(const nlohmann::json& value)
{
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number()) {
        std::string out;
        append_format(out, "%.9g", value.get<double>());
        return out;
    }
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return value.is_null() ? "null" : value.dump();
}

bool read_csv(const std::string& path, compared_table& out, std::string& error)
{
    table_file table;
    if (!read_csv_table(path, table, error)) return false;
    if (table.header.empty()) {
        error = path + " is not a corpus table: it has no header line";
        return false;
    }
    const std::vector<std::string> names = record_fields(table.header);
    // An index of names.size() stands for a column not found; it fails the tests against
    // fields.size() below.
    std::size_t fs_column = names.size(), error_column = names.size();
    std::map<std::string, std::size_t> file_columns;
    int bands = 0;
    bool delay = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "Fs") fs_column = i;
        if (names[i] == "error") error_column = i;
        if (names[i] == "reference" || names[i] == "processed" || names[i] == "vad" || names[i] == "mask")
            file_columns[names[i]] = i;
        if (names[i] == "delay_samples") delay = true;
        // Band columns count only in unbroken order from band_0_db. After band_0_db and band_1_db
        // the name sought is band_2_db, and a band_3_db in its place leaves the count at 2.
        if (names[i] == "band_" + std::to_string(bands) + "_db") ++bands;
    }
    out.band_columns = bands;
    out.settings["band set size"] = std::to_string(bands);
    out.settings["delay columns"] = delay ? "yes" : "no";
    const int band_set = band_set_of_size(bands);
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        compared_row row;
        row.values = table.rows[r];
        row.lower_hz.fill(no_hz);
        row.upper_hz.fill(no_hz);
        const std::vector<std::string> fields = record_fields(table.records[r]);
        if (error_column < fields.size()) row.error = fields[error_column];
        for (const auto& [name, i] : file_columns) {
            if (i >= fields.size()) continue;
            (name == "reference" ? row.reference : name == "processed" ? row.processed : name == "vad" ? row.vad : row.mask) =
                fields[i];
        }
        if (fs_column < fields.size() && !fields[fs_column].empty()) {
            row.Fs = std::strtod(fields[fs_column].c_str(), nullptr);
            row.settings["Fs"] = fields[fs_column];
        }
        set_band_hz(band_set, row.Fs, row);
        out.rows.push_back(std::move(row));
    }
    return true;
}

bool read_jsonl(const std::string& path, compared_table& out, std::string& error)
{
    table_file table;
    if (!read_jsonl_table(path, table, error)) return false;
    std::string alignment;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        compared_row row;
        row.values = table.rows[r];
        row.lower_hz.fill(no_hz);
        row.upper_hz.fill(no_hz);
        // Parsing without exceptions gives a discarded value for bad text; contains is false on
        // it, so the lookups find nothing.
        const nlohmann::json record = nlohmann::json::parse(table.records[r], nullptr, false);
        if (record.contains("error") && record["error"].is_string()) row.error = record["error"].get<std::string>();
        const auto text = [&](const char* name) {
            return record.contains(name) && record[name].is_string() ? record[name].get<std::string>() : std::string();
        };
        row.reference = text("reference");
        row.processed = text("evaluated");
        row.vad = text("vad");
        row.mask = text("mask");
        // Only a measured pair gets settings here. A failed one keeps its message and file names
        // and cannot cause a settings difference.
        if (row.values.ok) {
            if (record.contains("Fs") && record["Fs"].is_number()) row.Fs = record["Fs"].get<double>();
            for (const char* name : {"Fs", "l_frame", "l_fft", "n_fft", "band_set", "start_band", "stop_band"})
                if (record.contains(name)) row.settings[name] = number_text(record[name]);
            const bool estimated = record.value("delay_estimated", false);
            if (record.contains("delay_samples") && record["delay_samples"].is_number_integer())
                row.delay_samples = record["delay_samples"].get<long long>();
            // Estimated delays count as the same setting whatever their values: estimated 120 and
            // estimated 95 agree, while given delays of 120 and 95 differ.
            row.settings["delay"] = !record.contains("delay_samples") ? "none"
                                    : estimated                       ? "estimated"
                                                                      : number_text(record["delay_samples"]);
            // The first measured row with a known band_set decides for the whole table. The yes or
            // no matches the text read_csv stores, so tables of the two formats can be compared.
            if (out.band_columns < 0 && record.contains("band_set") && record["band_set"].is_number_integer()) {
                const int set = record["band_set"].get<int>();
                if (set >= 0 && set < n_band_sets) out.band_columns = count_bands(set);
                alignment = record.contains("delay_samples") ? "yes" : "no";
            }
            if (record.contains("bands") && record["bands"].is_array()) {
                for (const nlohmann::json& band : record["bands"]) {
                    const int k = band.value("band", -1);
                    // The edge arrays have n_band_edges entries, so a missing or larger band
                    // number must be skipped before it serves as an index.
                    if (k < 0 || k >= n_band_edges) continue;
                    row.lower_hz[static_cast<std::size_t>(k)] = band.value("lower_hz", no_hz);
                    row.upper_hz[static_cast<std::size_t>(k)] = band.value("upper_hz", no_hz);
                }
            }
        }
        out.rows.push_back(std::move(row));
    }
    if (out.band_columns >= 0) out.settings["band set size"] = std::to_string(out.band_columns);
    if (!alignment.empty()) out.settings["delay columns"] = alignment;
    return true;
}

}  // namespace

bool read_compared_table(const std::string& path, compared_table& table, std::string& error)
{
    table = {};
    table.path = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the table " + path;
        return false;
    }
    char first = 0;
    in.get(first);
    if (!in) {
        error = path + " is empty: not a corpus table";
        return false;
    }
    in.close();
    const bool ok = first == '{' ? read_jsonl(path, table, error) : read_csv(path, table, error);
    // A reader can succeed without finding a row, for instance on a CSV table with a header alone.
    if (ok && table.rows.empty()) {
        error = path + " holds no whole row";
        return false;
    }
    return ok;
}

std::string measurement_difference(const compared_table& baseline, const compared_table& candidate)
{
    const auto differ = [](const std::string& what, const std::string& a, const std::string& b) {
        return what + ": " + a + " in the baseline, " + b + " in the candidate";
    };
    for (const auto& [name, value] : baseline.settings) {
        const auto other = candidate.settings.find(name);
        if (other != candidate.settings.end() && other->second != value) return differ(name, value, other->second);
    }
    std::map<std::string, const compared_row*> by_id;
    // emplace keeps the first row of an id that occurs twice.
    for (const compared_row& row : baseline.rows) by_id.emplace(row.values.id, &row);
    for (const compared_row& row : candidate.rows) {
        const auto found = by_id.find(row.values.id);
        if (found == by_id.end()) continue;
        // Names come in sorted order with upper case first, so a differing Fs is reported ahead of
        // the pair's other settings.
        for (const auto& [name, value] : found->second->settings) {
            const auto other = row.settings.find(name);
            if (other != row.settings.end() && other->second != value)
                return differ(name + " of pair " + row.values.id, value, other->second);
        }
    }
    return {};
}

// Moves end from slash to slash, once per level, and cuts the id there. For a/b/c.wav and level 2,
// end goes from 0 to 1 to 3, giving a/b. An id with fewer folders stops early, so level 5 also
// yields a/b.
std::string group_of(const std::string& id, int level)
{
    std::size_t end = 0;
    for (int i = 0; i < level; ++i) {
        const std::size_t slash = id.find('/', end == 0 ? 0 : end + 1);
        if (slash == std::string::npos) break;
        end = slash;
    }
    return id.substr(0, end);
}

}  // namespace bandlvl
