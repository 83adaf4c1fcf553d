// format_json_line: a small writer for one flat record with a list of bands.
#include "report/json_report.h"

#include <cmath>

#include "report/text_format.h"

namespace bandlvl {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0. Well-formed: no
// overlong form, no surrogate, nothing above U+10FFFF; the lead byte sets the
// range of the second byte, and every later byte is 0x80..0xbf.
std::size_t utf8_length(const std::string& s, std::size_t i)
{
    // Where char is signed, bytes from 0x80 up would be negative and fail the range tests, hence
    // the cast.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = byte(0);
    std::size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    // Lead bytes 0xc0, 0xc1, those above 0xf4 and stray continuation bytes match no branch, leave
    // n at 0 and are refused below.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        if (c == 0xe0) low = 0xa0;
        // For example, 0xed 0xa0 0x80 would encode a surrogate; its second byte exceeds 0x9f, so
        // the result is 0.
        if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;
    }
    // The size test stands before the reads of byte(1), so a sequence cut off by the end of the
    // string is refused without looking past it.
    if (n == 0 || i + n > s.size() || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((byte(k) & 0xc0) != 0x80) return 0;
    return n;
}

// Writes one JSON object straight into a string it does not own: the constructor opens the brace,
// the members append in call order, and the destructor closes it. The string must outlive the
// object, and the text is complete only once the object's scope has ended.
class json_object {
public:
    explicit json_object(std::string& out, json_names names = json_names::replaced)
        : out_(out), names_(names)
    {
        out_ += '{';
    }
    ~json_object() { out_ += '}'; }
    json_object(const json_object&) = delete;
    json_object& operator=(const json_object&) = delete;

    // Puts the comma before every member but the first. Exactly one value must follow each call,
    // either from the methods below or appended to the string by the caller.
    void key(const char* name)
    {
        if (!first_) out_ += ',';
        first_ = false;
        string(name);
        out_ += ':';
    }
    void field(const char* name, const std::string& value)
    {
        key(name);
        string(value);
    }
    // An empty value becomes null here, whereas field writes it as "".
    void optional(const char* name, const std::string& value)
    {
        key(name);
        if (value.empty()) {
            out_ += "null";
        } else {
            string(value);
        }
    }
    // Integers of other types need a cast to long, since an int converts equally well to long,
    // bool and double and the call would be ambiguous. Text must arrive as std::string, because a
    // bare character pointer would pick the bool overload.
    void field(const char* name, long value)
    {
        key(name);
        append_format(out_, "%ld", value);
    }
    void field(const char* name, bool value)
    {
        key(name);
        out_ += value ? "true" : "false";
    }
    // Nine digits identify a single and seventeen a double. Through field, 0.1f would print as
    // 0.10000000149011612 instead of 0.100000001.
    void single(const char* name, float value) { number(name, double(value), "%.9g"); }
    void field(const char* name, double value) { number(name, value, "%.17g"); }

private:
    void number(const char* name, double value, const char* format)
    {
        key(name);
        // JSON has no form for NaN or infinity, so both become null and the line stays parseable.
        if (!std::isfinite(value)) {
            out_ += "null";
            return;
        }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        append_format(out_, format, value);
#pragma GCC diagnostic pop
    }

    void string(const std::string& s)
    {
        out_ += '"';
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == '"' || c == '\\') {
                out_ += '\\';
                out_ += char(c);
            } else if (c < 0x20) {
                append_format(out_, "\\u%04x", unsigned(c));
            } else if (c < 0x80) {
                out_ += char(c);
            } else if (const std::size_t n = utf8_length(s, i)) {
                out_.append(s, i, n);
                // The loop's own ++i takes the last step: a three-byte sequence at 4 moves i to 6,
                // then to 7.
                i += n - 1;
            } else if (names_ == json_names::byte_preserving) {
                // Only this one byte is consumed; the scan resumes at the next, which may begin a
                // valid sequence.
                append_format(out_, "\\u%04x", lone_byte_escape(c));  // a byte that is not UTF-8
            } else {
                out_ += "\\ufffd";  // a byte that is not UTF-8
            }
        }
        out_ += '"';
    }

    std::string& out_;
    json_names names_;
    bool first_ = true;
};

}  // namespace

namespace {

void add_text_fields(json_object& record, std::span<const json_text_field> fields)
{
    for (const json_text_field& f : fields) {
        if (f.nullable) {
            record.optional(f.name, f.value);
        } else {
            record.field(f.name, f.value);
        }
    }
}

}  // namespace

std::string format_json_line(const run_summary& summary, const analysis_result& result,
                             std::span<const json_text_field> leading)
{
    std::string out;
    {
        // The inner block ends the record's life before the newline is added, so the closing brace
        // comes first.
        json_object record(out, summary.names);
        add_text_fields(record, leading);
        record.field("version", summary.version);
        record.field("reference", summary.reference);
        record.field("evaluated", summary.evaluated);
        record.optional("vad", summary.vad);
        record.optional("mask", summary.mask);
        record.optional("results", summary.results);
        record.single("Fs", result.settings.Fs);
        record.field("l_frame", long(result.setup.l_frame));
        record.field("l_fft", long(result.setup.l_fft));
        record.field("n_fft", long(result.setup.n_fft));
        record.field("band_set", long(result.settings.band_set));
        record.field("start_band", long(result.settings.start_band));
        record.field("stop_band", long(result.settings.stop_band));
        record.field("compact_output", summary.compact_output);
        // Without the delay option the three keys are absent altogether, not null.
        if (summary.delay_option) {
            record.field("delay_samples", long(result.settings.delay));
            record.field("delay_estimated", summary.delay_estimated);
            // The NaN reaches number and is written as null when no delay was estimated.
            record.field("delay_peak", summary.delay_estimated ? summary.delay_peak : std::nan(""));
        }
        record.field("frames_read", long(result.frames_read));
        record.field("frames_measured", long(result.frames_measured));
        record.field("vad_active_frames", long(result.vad_active_frames));
        record.single("weighted_snr", result.weighted_snr);
        record.single("lsd_bin_mean", result.lsd_bin_mean);
        record.single("lsd_band_mean", result.lsd_band_mean);
        // The array has no method of its own: after the key, its brackets and commas go directly
        // into out, the same string that record writes to.
        record.key("bands");
        out += '[';
        for (const band_values& line : result.bands) {
            // Comparing addresses finds the first element, so commas fall only between bands; an
            // empty list gives [].
            if (&line != &result.bands.front()) out += ',';
            // Each pass has its own object with its own first_ flag, closed at the end of the
            // pass, before the next comma or the bracket.
            json_object band(out);
            band.field("band", long(line.band));
            band.field("lower_hz", line.lower_hz);
            band.field("upper_hz", line.upper_hz);
            band.field("ratio_db", line.ratio_db);
            band.field("ratio_percent", line.ratio_percent);
            band.field("sum_ref", line.sum_ref);
            band.field("sum_eval", line.sum_eval);
        }
        out += ']';
    }
    out += '\n';
    return out;
}

std::string format_json_text_line(std::span<const json_text_field> fields, json_names names)
{
    std::string out;
    {
        // With no fields the result is {} and a newline.
        json_object record(out, names);
        add_text_fields(record, fields);
    }
    out += '\n';
    return out;
}

}  // namespace bandlvl
