// Quoting and splitting the CSV records of the corpus table.
#include "corpus/csv_grammar.h"

namespace bandlvl {

void append_csv_field(std::string& out, std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

csv_record_end next_csv_record(std::string_view text, std::size_t& pos, std::vector<std::string>& fields)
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
                field += '"';
                ++i;
            } else if (i < text.size() && text[i] != ',' && text[i] != '\n') {
                return csv_record_end::bad;
            } else {
                quoted = false;
            }
        } else if (c == '"' && field.empty() && !was_quoted) {
            quoted = was_quoted = true;
        } else if (c == '"' || c == '\r') {
            return csv_record_end::bad;  // the writer quotes every field that holds one
        } else if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
            was_quoted = false;
        } else if (c == '\n') {
            fields.push_back(std::move(field));
            pos = i;
            return csv_record_end::whole;
        } else {
            field += c;
        }
    }
    // What the record has so far, for a check that it could still become one.
    fields.push_back(std::move(field));
    return csv_record_end::torn;
}

std::size_t byte_order_mark_length(std::string_view text)
{
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

}  // namespace bandlvl
