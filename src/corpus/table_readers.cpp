// Reading the corpus table back, strictly: a file that this tool did not write
// is refused with the line that shows it, never half understood.
#include "corpus/table.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "corpus/csv_grammar.h"
#include "report/json_report.h"

namespace bandlvl {

namespace {

// The file's bytes; readable false when it is there but cannot be read (a folder).
std::string read_file(const std::string& path, bool& exists, bool& readable)
{
    std::ifstream in(path, std::ios::binary);
    exists = bool(in);
    readable = true;
    try {
        return exists ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
    } catch (const std::exception&) {
        readable = false;
        return {};
    }
}

std::string line_problem(const std::string& name, std::size_t line, const std::string& why)
{
    return name + ": line " + std::to_string(line) + " is not a record of this tool: " + why;
}

// A value as a message shows it: quoted, on one line, at most 40 bytes.
std::string shown(std::string_view text)
{
    std::string out = "\"";
    for (char c : text.substr(0, 40)) out += (c == '\n' || c == '\r') ? ' ' : c;
    if (text.size() > 40) out += "...";
    return out + '"';
}

// ---- CSV ----

// Numbers as the writer prints them (%.9g, %.17g, %lld): the whole field, no
// leading space. nan and inf are what it prints for a value that has none.
bool parse_double(const std::string& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

bool parse_single(const std::string& text, float& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

bool is_integer(const std::string& text)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// The warning kinds of a warnings cell (tokens, ';'-separated, each known),
// as row_values bits; false for anything else.
bool parse_warnings(std::string_view text, std::uint32_t& bits)
{
    bits = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(';'), text.size());
        warning_kind kind{};
        if (!warning_kind_of(text.substr(0, end), kind)) return false;
        bits |= std::uint32_t(1) << static_cast<int>(kind);
        if (end == text.size()) break;
        text.remove_prefix(end + 1);
        if (text.empty()) return false;  // a ';' at the end
    }
    return true;
}

}  // namespace

// The kinds of the columns that csv_header(n_bands, with_delay, with_edges, facts) names.
std::vector<column_kind> column_kinds(std::size_t n_columns, const csv_layout& layout)
{
    using k = column_kind;
    std::vector<column_kind> kinds = {k::text,  k::text,  k::text,  k::text,   k::status, k::error, k::single,
                                      k::count, k::count, k::count, k::single, k::single, k::single};
    if (layout.facts) {
        kinds.insert(kinds.begin() + 6, k::warnings);
        kinds.insert(kinds.begin() + 8, {k::optional_count, k::optional_count, k::optional});
    }
    if (layout.with_delay) {
        kinds.push_back(k::count);
        kinds.push_back(k::optional);
    }
    if (layout.with_edges) kinds.push_back(k::edges);
    kinds.resize(std::max(n_columns, kinds.size()), k::optional);
    return kinds;
}

namespace {

// The singles of a band_edges_hz field, or false when it holds anything else.
bool parse_edges(const std::string& text, std::vector<float>& edges)
{
    edges.clear();
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(';', begin);
        float edge = 0.0f;
        if (!parse_single(text.substr(begin, end == std::string::npos ? end : end - begin), edge)) return false;
        edges.push_back(edge);
        if (end == std::string::npos) return true;
        begin = end + 1;
    }
}

constexpr std::size_t status_column = 4;

// Why a field does not hold what its column holds in a row of that status
// (empty when it does). An error row has nothing after its error column.
std::string field_problem(const std::string& column, column_kind kind, const std::string& value,
                          const std::string& status)
{
    const bool ok = status == "ok";
    const auto bad = [&](const char* what) { return "column " + column + " is " + shown(value) + ", " + what; };
    switch (kind) {
    case column_kind::text:
        return {};
    case column_kind::status:
        return value == "ok" || value == "error" ? std::string() : bad("not ok or error");
    case column_kind::error:
        return ok && !value.empty() ? bad("where an ok row has nothing") : std::string();
    case column_kind::warnings: {
        std::uint32_t bits = 0;
        return parse_warnings(value, bits) ? std::string() : bad("not warning kinds that this tool writes");
    }
    default:
        break;
    }
    if (!ok) return value.empty() ? std::string() : bad("where an error row has nothing");
    float single = 0.0f;
    double number = 0.0;
    std::vector<float> edges;
    switch (kind) {
    case column_kind::edges:
        return parse_edges(value, edges) ? std::string() : bad("not numbers separated by ;");
    case column_kind::single:
        return parse_single(value, single) ? std::string() : bad("not a number");
    case column_kind::count:
        return is_integer(value) ? std::string() : bad("not an integer");
    case column_kind::optional_count:
        return value.empty() || is_integer(value) ? std::string() : bad("not an integer");
    default:
        return value.empty() || parse_double(value, number) ? std::string() : bad("not a number");
    }
}

// The header must be one that csv_header writes: the columns it names decide
// which, the rest must match them.
std::string header_problem(const std::vector<std::string>& names, csv_layout& layout)
{
    layout.facts = names.size() > 6 && names[6] == "warnings";
    const std::size_t delay_column = layout.facts ? 17 : 13;
    layout.with_delay = names.size() > delay_column && names[delay_column] == "delay_samples";
    layout.with_edges = names.size() > layout.edges_column() && names[layout.edges_column()] == "band_edges_hz";
    const std::size_t fixed = layout.fixed();
    const std::size_t n_bands = names.size() > fixed ? (names.size() - fixed) / 3 : 0;
    const std::string expected_text = csv_header(int(std::min<std::size_t>(n_bands, n_band_edges)),
                                                 layout.with_delay, layout.with_edges, layout.facts);
    std::vector<std::string> expected;
    std::size_t pos = 0;
    next_csv_record(expected_text, pos, expected);
    for (std::size_t i = 0; i < std::max(names.size(), expected.size()); ++i) {
        if (i >= names.size()) return "it has no column " + expected[i];
        if (i >= expected.size()) return "it has a column that this tool does not write: " + shown(names[i]);
        if (names[i] != expected[i])
            return "column " + std::to_string(i + 1) + " is " + shown(names[i]) + " where this tool writes " +
                   expected[i];
    }
    return {};
}

// Whether text, which ends inside the header, begins a header that this tool writes.
bool begins_a_header(std::string_view text)
{
    for (const bool facts : {false, true})
        for (const bool with_delay : {false, true})
            for (const bool with_edges : {false, true})
                for (int n = 0; n <= n_band_edges; ++n)
                    if (csv_header(n, with_delay, with_edges, facts).compare(0, text.size(), text) == 0)
                        return true;
    return false;
}

// The row values of a whole row whose fields have passed their checks; the
// problem when its band columns do not agree.
std::string row_of(const std::vector<std::string>& names, const std::vector<std::string>& fields,
                   const csv_layout& layout, std::size_t n_bands, row_values& row)
{
    const std::size_t first_band = layout.fixed();
    row.id = fields[0];
    row.ok = fields[status_column] == "ok";
    row.error = fields[status_column + 1];
    if (layout.facts) parse_warnings(fields[status_column + 2], row.warnings);
    if (!row.ok) return {};
    parse_single(fields[layout.fs()], row.Fs);
    parse_single(fields[layout.values()], row.weighted_snr);
    parse_single(fields[layout.values() + 1], row.lsd_bin_mean);
    parse_single(fields[layout.values() + 2], row.lsd_band_mean);
    if (layout.with_edges) {
        std::vector<float> edges;
        parse_edges(fields[first_band - 1], edges);
        if (edges.size() != n_bands)
            return "column band_edges_hz has " + std::to_string(edges.size()) + " edges where the table has " +
                   std::to_string(n_bands) + " bands";
        row.edges_known = true;
        std::copy(edges.begin(), edges.end(), row.upper_edges.begin());
    }
    for (std::size_t k = 0; k < n_bands; ++k) {
        const std::string& db = fields[first_band + k];
        const std::string& sum_ref = fields[first_band + n_bands + 2 * k];
        const std::string& sum_eval = fields[first_band + n_bands + 2 * k + 1];
        if (db.empty() != sum_ref.empty() || db.empty() != sum_eval.empty())
            return "columns " + names[first_band + k] + ", " + names[first_band + n_bands + 2 * k] + " and " +
                   names[first_band + n_bands + 2 * k + 1] + " are not all given or all empty";
        if (db.empty()) continue;
        row_values::band& b = row.bands[k];
        b.present = true;
        parse_double(db, b.ratio_db);
        parse_double(sum_ref, b.sum_ref);
        parse_double(sum_eval, b.sum_eval);
    }
    return {};
}

// ---- JSON lines ----

using json = nlohmann::json;

// How every record that the writer writes begins.
constexpr std::string_view record_start = "{\"id\":";

// What a field of a JSON line holds.
enum class json_kind { text, text_or_null, number, number_or_null, integer, integer_or_null, boolean, status, bands, warnings };

struct json_field {
    const char* name;
    json_kind kind;
};

// The fields of the records, in the order the writer writes them.
constexpr json_field error_fields[] = {
    {"id", json_kind::text},           {"status", json_kind::status},       {"error", json_kind::text},
    {"reference", json_kind::text},    {"evaluated", json_kind::text},      {"vad", json_kind::text_or_null},
    {"mask", json_kind::text_or_null},
};
constexpr json_field ok_fields[] = {
    {"id", json_kind::text},
    {"status", json_kind::status},
    {"version", json_kind::text},
    {"reference", json_kind::text},
    {"evaluated", json_kind::text},
    {"vad", json_kind::text_or_null},
    {"mask", json_kind::text_or_null},
    {"results", json_kind::text_or_null},
    {"Fs", json_kind::number},
    {"l_frame", json_kind::integer},
    {"l_fft", json_kind::integer},
    {"n_fft", json_kind::integer},
    {"band_set", json_kind::integer},
    {"start_band", json_kind::integer},
    {"stop_band", json_kind::integer},
    {"compact_output", json_kind::boolean},
    {"frames_read", json_kind::integer},
    {"frames_measured", json_kind::integer},
    {"vad_active_frames", json_kind::integer},
    {"weighted_snr", json_kind::number_or_null},
    {"lsd_bin_mean", json_kind::number_or_null},
    {"lsd_band_mean", json_kind::number_or_null},
    {"bands", json_kind::bands},
};
// With a delay option, after compact_output; all three or none.
constexpr json_field delay_fields[] = {
    {"delay_samples", json_kind::integer},
    {"delay_estimated", json_kind::boolean},
    {"delay_peak", json_kind::number_or_null},
};
// The warnings and facts that close the records of this version (an error
// record has the warnings alone); the records of earlier versions end before.
constexpr json_field fact_fields[] = {
    {"warnings", json_kind::warnings},
    {"samples_ref", json_kind::integer_or_null},
    {"samples_eval", json_kind::integer_or_null},
    {"duration_s", json_kind::number},
};
constexpr json_field band_fields[] = {
    {"band", json_kind::integer},          {"lower_hz", json_kind::number_or_null},
    {"upper_hz", json_kind::number_or_null}, {"ratio_db", json_kind::number_or_null},
    {"ratio_percent", json_kind::number_or_null}, {"sum_ref", json_kind::number_or_null},
    {"sum_eval", json_kind::number_or_null},
};

// The fields of an ok or an error record, in order.
std::vector<json_field> record_fields(bool ok, bool with_delay, bool facts)
{
    if (!ok) {
        std::vector<json_field> fields(std::begin(error_fields), std::end(error_fields));
        if (facts) fields.push_back(fact_fields[0]);
        return fields;
    }
    std::vector<json_field> fields(std::begin(ok_fields), std::end(ok_fields));
    if (facts) fields.insert(fields.end(), std::begin(fact_fields), std::end(fact_fields));
    if (with_delay) {
        const auto compact = std::find_if(fields.begin(), fields.end(), [](const json_field& f) {
            return std::string_view(f.name) == "compact_output";
        });
        fields.insert(compact + 1, std::begin(delay_fields), std::end(delay_fields));
    }
    return fields;
}

const char* kind_name(json_kind kind)
{
    switch (kind) {
    case json_kind::text: return "a string";
    case json_kind::text_or_null: return "a string or null";
    case json_kind::number: return "a number";
    case json_kind::number_or_null: return "a number or null";
    case json_kind::integer: return "an integer";
    case json_kind::integer_or_null: return "an integer or null";
    case json_kind::warnings: return "an array of warning kinds";
    case json_kind::boolean: return "true or false";
    case json_kind::status: return "\"ok\" or \"error\"";
    case json_kind::bands: return "an array of band objects";
    }
    return "";
}

bool has_kind(const json& v, json_kind kind)
{
    switch (kind) {
    case json_kind::text: return v.is_string();
    case json_kind::text_or_null: return v.is_string() || v.is_null();
    case json_kind::number: return v.is_number();
    case json_kind::number_or_null: return v.is_number() || v.is_null();
    case json_kind::integer: return v.is_number_integer();
    case json_kind::integer_or_null: return v.is_number_integer() || v.is_null();
    case json_kind::warnings:
        return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& token) {
                   warning_kind found{};
                   return token.is_string() && warning_kind_of(token.get<std::string>(), found);
               });
    case json_kind::boolean: return v.is_boolean();
    case json_kind::status: return v == "ok" || v == "error";
    case json_kind::bands: return v.is_array();
    }
    return false;
}

// A value as a message shows it (not an array's or an object's contents,
// which may nest deeply).
std::string dumped(const json& v)
{
    if (v.is_array()) return "an array";
    if (v.is_object()) return "an object";
    const std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
    return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}

// Why object (a record or a band, named by where) does not have exactly the
// given fields with their kinds (empty when it does).
std::string fields_problem(const json& object, const std::vector<json_field>& fields, const std::string& where)
{
    for (const json_field& f : fields) {
        const auto it = object.find(f.name);
        if (it == object.end()) return where + "field \"" + f.name + "\" is missing";
        if (!has_kind(*it, f.kind))
            return where + "field \"" + f.name + "\" is " + dumped(*it) + " where this tool writes " + kind_name(f.kind);
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        const bool known = std::any_of(fields.begin(), fields.end(), [&](const json_field& f) { return it.key() == f.name; });
        if (!known) return where + "it has a field that this tool does not write: " + shown(it.key());
    }
    return {};
}

double number_of(const json& v) { return v.is_number() ? v.get<double>() : std::nan(""); }

// The row values of record, or why it is not one of this tool's.
std::string record_of(const json& record, row_values& row)
{
    if (!record.is_object()) return "it is not a JSON object";
    const auto status = record.find("status");
    const bool ok = status != record.end() && *status == "ok";
    const bool with_delay =
        ok && (record.contains("delay_samples") || record.contains("delay_estimated") || record.contains("delay_peak"));
    const bool facts = record.contains("warnings");
    const std::vector<json_field> fields = record_fields(ok, with_delay, facts);
    if (std::string why = fields_problem(record, fields, ""); !why.empty()) return why;
    row.id = record["id"].get<std::string>();
    row.ok = ok;
    if (facts)
        for (const json& token : record["warnings"]) {
            warning_kind kind{};
            warning_kind_of(token.get<std::string>(), kind);
            row.warnings |= std::uint32_t(1) << static_cast<int>(kind);
        }
    if (!ok) {
        row.error = record["error"].get<std::string>();
        return {};
    }
    row.Fs = float(number_of(record["Fs"]));
    row.weighted_snr = float(number_of(record["weighted_snr"]));
    row.lsd_bin_mean = float(number_of(record["lsd_bin_mean"]));
    row.lsd_band_mean = float(number_of(record["lsd_band_mean"]));
    const json& band_set = record["band_set"];
    if (band_set >= 0 && band_set <= max_band_set && std::isfinite(row.Fs)) {
        row.edges_known = true;
        row.upper_edges = band_edges_at(band_set.get<std::int32_t>(), row.Fs);
    }
    const std::vector<json_field> of_band(std::begin(band_fields), std::end(band_fields));
    const json& bands = record["bands"];
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const json& band = bands[i];
        const std::string where = "bands[" + std::to_string(i) + "]: ";
        if (!band.is_object()) return where + "it is " + dumped(band) + " where this tool writes a band object";
        if (std::string why = fields_problem(band, of_band, where); !why.empty()) return why;
        const json& index = band["band"];
        if (!(index >= 0 && index < n_band_edges))
            return where + "field \"band\" is " + dumped(index) + ", not a band of a band set (0 .. " +
                   std::to_string(n_band_edges - 1) + ")";
        row_values::band& b = row.bands[index.get<std::size_t>()];
        if (b.present) return where + "band " + dumped(index) + " comes twice";
        b = {true, number_of(band["ratio_db"]), number_of(band["sum_ref"]), number_of(band["sum_eval"])};
    }
    return {};
}

// Follows the parse of a line that may end early: the top-level fields that
// it began, with the kind of each value that it finished, and whether the
// text ended before the parse found a fault.
class record_prefix : public nlohmann::json_sax<json> {
public:
    struct member {
        std::string key;
        std::optional<json> value;  // a finished scalar, or an empty array or object for one begun
    };
    std::vector<member> members;
    bool is_object = true;
    bool ended_early = false;  // the text ended inside the record, with no fault before

    explicit record_prefix(std::size_t size) : size_(size) {}

    bool null() override { return scalar(nullptr); }
    bool boolean(bool v) override { return scalar(v); }
    bool number_integer(number_integer_t v) override { return scalar(v); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
    bool string(string_t& v) override { return scalar(v); }
    bool binary(binary_t&) override { return scalar(nullptr); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override
    {
        if (depth_ == 1) members.push_back({k, std::nullopt});
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override
    {
        // The lexer counts the end of the text as one more byte read.
        ended_early = position > size_;
        return false;
    }

private:
    bool scalar(json v)
    {
        if (depth_ == 0) is_object = false;
        if (depth_ == 1 && !members.empty()) members.back().value = std::move(v);
        return true;
    }
    bool open(json v)
    {
        if (depth_ == 0 && !v.is_object()) is_object = false;
        if (depth_ == 1 && !members.empty()) members.back().value = std::move(v);
        ++depth_;
        return true;
    }
    bool close()
    {
        --depth_;
        return true;
    }
    std::size_t size_;
    int depth_ = 0;
};

// Whether text, a last line without its line feed, could begin a record that
// this tool writes: a JSON object cut short whose fields so far are the
// writer's, in its order, with values of their kinds.
bool begins_a_record(std::string_view text)
{
    record_prefix prefix(text.size());
    json::sax_parse(text, &prefix);
    if (!prefix.ended_early || !prefix.is_object) return false;
    if (text.size() < record_start.size()) return record_start.compare(0, text.size(), text) == 0;
    if (text.compare(0, record_start.size(), record_start) != 0) return false;
    // The fields so far, each the next that the writer writes.
    const auto follows = [&](bool ok, bool with_delay, bool facts) {
        const std::vector<json_field> order = record_fields(ok, with_delay, facts);
        if (prefix.members.size() > order.size()) return false;
        for (std::size_t i = 0; i < prefix.members.size(); ++i) {
            const record_prefix::member& m = prefix.members[i];
            if (m.key != order[i].name) return false;
            if (!m.value) continue;  // begun, not finished
            const json_kind kind = order[i].kind;
            const bool array = kind == json_kind::bands || kind == json_kind::warnings;
            if (array ? !m.value->is_array() : !has_kind(*m.value, kind)) return false;
            if (kind == json_kind::status && *m.value != (ok ? "ok" : "error")) return false;
        }
        return true;
    };
    for (const bool facts : {true, false})
        if (follows(true, false, facts) || follows(true, true, facts) || follows(false, false, facts)) return true;
    return false;
}

// ---- Names that keep their bytes ----

bool read_hex4(std::string_view text, std::size_t at, unsigned& value)
{
    if (at + 4 > text.size()) return false;
    value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const char c = text[at + k];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return false;
        value = value * 16 + unsigned(digit);
    }
    return true;
}

bool is_high_surrogate(unsigned u) { return u >= 0xd800 && u <= 0xdbff; }
bool is_lone_byte_escape(unsigned u) { return u >= lone_byte_escape(0x80) && u <= lone_byte_escape(0xff); }

// The line with every escape of a kept byte (a lone surrogate U+DC80 ..
// U+DCFF, which the JSON parser refuses) written as \ufffd, of the same
// length, so that the parser checks everything else.
std::string with_kept_bytes_replaced(std::string_view line)
{
    std::string out(line);
    bool in_string = false;
    bool after_high = false;  // the last escape was the first half of a pair
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (!in_string || c != '\\') {
            if (c == '"') in_string = !in_string;
            after_high = false;
            continue;
        }
        unsigned u = 0;
        if (i + 1 < out.size() && out[i + 1] == 'u' && read_hex4(out, i + 2, u)) {
            if (is_lone_byte_escape(u) && !after_high) out.replace(i + 2, 4, "fffd");
            after_high = is_high_surrogate(u);
            i += 5;
        } else {
            after_high = false;
            ++i;  // the escaped character
        }
    }
    return out;
}

void append_utf8(std::string& out, unsigned cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

// The bytes of the JSON string that begins (with its quote) at text[pos], in a
// line that the parser has accepted: a kept byte's escape gives the byte back.
std::string kept_bytes_of(std::string_view text, std::size_t pos)
{
    std::string out;
    pos = text.find('"', pos);  // past any space before the value
    for (std::size_t i = pos + 1; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        const char e = text[++i];
        unsigned u = 0;
        if (e != 'u' || !read_hex4(text, i + 1, u)) {
            const std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
            const std::size_t k = from.find(e);
            out += k == std::string_view::npos ? e : to[k];
            continue;
        }
        i += 4;
        unsigned low = 0;
        if (is_high_surrogate(u) && i + 2 < text.size() && text[i + 1] == '\\' && text[i + 2] == 'u' &&
            read_hex4(text, i + 3, low) && low >= 0xdc00 && low <= 0xdfff) {
            append_utf8(out, 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00));
            i += 6;
        } else if (is_lone_byte_escape(u)) {
            out += char(u - lone_byte_escape(0));
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

}  // namespace

bool read_csv_text(std::string_view text, const std::string& name, table_file& table, std::string& error)
{
    table = {};
    table.exists = true;
    if (text.empty()) return true;
    const std::size_t mark = byte_order_mark_length(text);
    std::size_t pos = mark;
    std::vector<std::string> names, fields;
    const csv_record_end header_end = next_csv_record(text, pos, names);
    if (header_end == csv_record_end::torn && begins_a_header(text.substr(mark))) {
        table.torn = true;
        return true;
    }
    csv_layout layout;
    const std::string why = header_end == csv_record_end::whole ? header_problem(names, layout)
                                                                : "it is not a header that this tool writes";
    if (!why.empty()) {
        error = name + " is not a corpus table of this tool: " + why;
        return false;
    }
    table.header = std::string(text.substr(mark, pos - mark));
    table.whole_bytes = pos;
    const std::size_t n_bands = (names.size() - layout.fixed()) / 3;
    const std::vector<column_kind> kinds = column_kinds(names.size(), layout);
    std::size_t line = 2;
    while (pos < text.size()) {
        const std::size_t begin = pos;
        const csv_record_end end = next_csv_record(text, pos, fields);
        const auto refuse = [&](const std::string& problem) {
            error = line_problem(name, line, problem);
            return false;
        };
        if (end == csv_record_end::bad) return refuse("its quotes are not the writer's");
        // A torn row must be one that the writer was writing: no more fields
        // than the header, each finished field of its column's kind.
        if (end == csv_record_end::torn && fields.size() > names.size())
            return refuse("it has more fields than the header");
        if (end == csv_record_end::whole && fields.size() != names.size())
            return refuse("it has " + std::to_string(fields.size()) + " fields where the header has " +
                          std::to_string(names.size()));
        const std::size_t finished = end == csv_record_end::whole ? fields.size() : fields.size() - 1;
        const std::string status = fields.size() > status_column + (end == csv_record_end::torn ? 1 : 0)
                                       ? fields[status_column]
                                       : std::string();
        for (std::size_t i = 0; i < finished; ++i) {
            if (std::string problem = field_problem(names[i], kinds[i], fields[i], status); !problem.empty())
                return refuse(problem);
        }
        if (end == csv_record_end::torn) {
            table.torn = true;
            return true;
        }
        row_values row;
        if (std::string problem = row_of(names, fields, layout, n_bands, row); !problem.empty())
            return refuse(problem);
        table.records.emplace_back(text.substr(begin, pos - begin));
        table.rows.push_back(std::move(row));
        table.whole_bytes = pos;
        line += std::size_t(std::count(text.begin() + std::ptrdiff_t(begin), text.begin() + std::ptrdiff_t(pos), '\n'));
    }
    return true;
}

bool read_jsonl_text(std::string_view text, const std::string& name, table_file& table, std::string& error)
{
    table = {};
    table.exists = true;
    std::size_t pos = 0;
    for (std::size_t line = 1; pos < text.size(); ++line) {
        const std::size_t end = text.find('\n', pos);
        const std::string_view bytes = text.substr(pos, end == std::string_view::npos ? end : end + 1 - pos);
        const std::string parsed = with_kept_bytes_replaced(bytes);
        const json record = json::parse(parsed, nullptr, false);
        row_values row;
        std::string why = record.is_discarded() ? "it is not JSON" : record_of(record, row);
        // The parser would pass over a byte-order mark or spaces before the record.
        if (why.empty() && bytes.substr(0, record_start.size()) != record_start)
            why = "it does not begin with " + std::string(record_start) + " as the records of this tool do";
        if (why.empty()) row.id = kept_bytes_of(bytes, record_start.size());
        if (end == std::string_view::npos) {
            // A last line without its line feed: a write cut short, when it
            // is the beginning (or all) of a record of this tool.
            if (why.empty() || begins_a_record(parsed)) {
                table.torn = true;
                return true;
            }
        }
        if (!why.empty()) {
            error = line_problem(name, line, why);
            return false;
        }
        table.records.emplace_back(bytes);
        table.rows.push_back(std::move(row));
        pos = end + 1;
        table.whole_bytes = pos;
    }
    return true;
}

namespace {

// A missing file is a table that does not exist.
bool read_table_file(const std::string& path, table_file& table, std::string& error,
                     bool (*read_text)(std::string_view, const std::string&, table_file&, std::string&))
{
    table = {};
    bool readable = true;
    const std::string text = read_file(path, table.exists, readable);
    if (!readable) {
        error = "cannot read " + path;
        return false;
    }
    return !table.exists || read_text(text, path, table, error);
}

}  // namespace

bool read_csv_table(const std::string& path, table_file& table, std::string& error)
{
    return read_table_file(path, table, error, read_csv_text);
}

bool read_jsonl_table(const std::string& path, table_file& table, std::string& error)
{
    return read_table_file(path, table, error, read_jsonl_text);
}

}  // namespace bandlvl
