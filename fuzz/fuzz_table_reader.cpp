// Fuzz target: the corpus table reader, on CSV and on JSON lines.
//
// The input is the bytes of a table file; both readers read it. Neither may
// abort or read out of bounds (the sanitizers watch), a refusal names the line
// on one line, and a table that is read must agree with its bytes: the header
// and the records are the bytes up to where the whole records end, anything
// after them is a torn last record, and reading the whole records alone again
// gives the same rows, bit for bit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "corpus/csv_grammar.h"
#include "corpus/table.h"
#include "scratch.h"

using namespace bandlvl;
using bandlvl_fuzz::require;

namespace {

bool same_bits(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

bool same_rows(const row_values& a, const row_values& b)
{
    if (a.id != b.id || a.ok != b.ok || a.error != b.error || a.warnings != b.warnings || !same_bits(&a.weighted_snr, &b.weighted_snr, sizeof(float)) ||
        !same_bits(&a.lsd_bin_mean, &b.lsd_bin_mean, sizeof(float)) ||
        !same_bits(&a.lsd_band_mean, &b.lsd_band_mean, sizeof(float)) || a.edges_known != b.edges_known ||
        !same_bits(a.upper_edges.data(), b.upper_edges.data(), sizeof(float) * a.upper_edges.size()))
        return false;
    for (std::size_t k = 0; k < a.bands.size(); ++k) {
        const row_values::band& x = a.bands[k];
        const row_values::band& y = b.bands[k];
        if (x.present != y.present || !same_bits(&x.ratio_db, &y.ratio_db, sizeof(double)) ||
            !same_bits(&x.sum_ref, &y.sum_ref, sizeof(double)) || !same_bits(&x.sum_eval, &y.sum_eval, sizeof(double)))
            return false;
    }
    return true;
}

void read_once(std::string_view text, bool csv)
{
    const auto read = csv ? read_csv_text : read_jsonl_text;
    table_file table;
    std::string error;
    if (!read(text, "t", table, error)) {
        require(error.rfind("t", 0) == 0 && error.find('\n') == std::string::npos && error.size() < 1000,
                "a refusal names the file, on one line", error);
        return;
    }
    require(table.exists, "a text read is a table that exists");
    require(table.rows.size() == table.records.size(), "every record has its row");
    require(table.whole_bytes <= text.size(), "the whole records lie within the text");
    require(table.torn == (table.whole_bytes < text.size()), "bytes after the whole records are a torn record");
    require(csv || table.header.empty(), "JSON lines have no header");
    std::string whole = table.header;
    for (const std::string& record : table.records) {
        require(!record.empty() && record.back() == '\n', "a whole record ends in its line feed");
        whole += record;
    }
    const std::string_view read_part = text.substr(0, table.whole_bytes);
    const std::size_t mark = csv && !whole.empty() ? byte_order_mark_length(read_part) : 0;
    require(read_part.substr(mark) == whole, "the header and the records are the text's bytes");

    table_file again;
    require(read(read_part, "t", again, error), "the whole records alone are read again", error);
    require(!again.torn && again.rows.size() == table.rows.size(), "the whole records alone read the same");
    for (std::size_t i = 0; i < table.rows.size(); ++i)
        require(same_rows(again.rows[i], table.rows[i]), "the whole records alone read the same values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read_once(text, true);
    read_once(text, false);
    return 0;
}
