// The CSV grammar of the corpus table (RFC 4180, line feed ends a record):
// quoting a field for writing, splitting a record when reading.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bandlvl {

// Appends text as one field: quoted, with its quotes doubled, when it holds a
// comma, a quote or a line break.
void append_csv_field(std::string& out, std::string_view text);

enum class csv_record_end {
    whole,  // the record and its line feed
    torn,   // the text ends inside the record
    bad,    // a quote or carriage return outside a quoted field's quotes, or text
            // after a closing quote
};

// Splits the record that starts at text[pos] into its fields; when whole,
// moves pos past its line feed. When torn, fields holds what the record has so
// far, its last field perhaps cut.
csv_record_end next_csv_record(std::string_view text, std::size_t& pos, std::vector<std::string>& fields);

// The bytes of the UTF-8 byte-order mark that text begins with (0 or 3), which
// spreadsheets put before the header.
std::size_t byte_order_mark_length(std::string_view text);

}  // namespace bandlvl
