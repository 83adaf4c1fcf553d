// The corpus table: one CSV row and one JSON line per pair, written and read back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/measure_pair.h"
#include "dsp/band_sets.h"

namespace bandlvl {

// What the summary takes from a row. Read back from a written row it has the
// same bits as when the row was written.
struct row_values {
    std::string id;
    bool ok = false;
    std::string error;            // the failure's text, when not ok
    std::uint32_t warnings = 0;   // bit 1 << k for each warning_kind k the pair had
    float Fs = 0.0f;  // the pair's rate: its bands' edges depend on it
    float weighted_snr = 0.0f;
    float lsd_bin_mean = 0.0f;
    float lsd_band_mean = 0.0f;
    struct band {
        bool present = false;  // the pair's per-band report has this band's line
        double ratio_db = 0.0;
        double sum_ref = 0.0;
        double sum_eval = 0.0;
    };
    std::array<band, n_band_edges> bands{};
    // The upper edges in Hz of the band set's bands at the row's rate: band K
    // covers upper_edges[K - 1] (0 Hz for band 0) to upper_edges[K]. Known for
    // an ok row, unless it was read from a table written without them.
    bool edges_known = false;
    band_edge_set upper_edges{};
};

// The tokens of the warning kinds in bits (row_values::warnings), ';'-separated.
std::string warnings_cell(std::uint32_t bits);

// The bands of a set: its edges up to the first 0.
int count_bands(std::int32_t band_set);

// The upper edges of band_set's bands at rate Fs, as a measurement uses them
// (every edge above Fs/2 clamped to it); the entries after the set's end are 0.
band_edge_set band_edges_at(std::int32_t band_set, float Fs);

row_values values_of(const corpus_pair& pair, const pair_outcome& outcome);

// What a column of the table holds.
enum class column_kind {
    text,      // id, file names: any text
    status,    // ok or error
    error,     // the failure's text: empty in an ok row
    warnings,  // warning tokens, ';'-separated, in a row of either status
    single,    // a single (Fs, the three values)
    count,     // an integer
    optional_count,  // an integer or empty (a file's samples)
    optional,  // a double or empty (delay peak, band values, duration)
    edges,     // singles separated by ";" (band_edges_hz)
};

// Where the columns of a header's layout are: with the facts (warnings,
// samples, duration) or without (earlier versions), with or without the
// delay, with or without the band edges (earlier versions).
struct csv_layout {
    bool facts = true;
    bool with_delay = false;
    bool with_edges = false;
    std::size_t fs() const { return facts ? 7 : 6; }
    std::size_t values() const { return facts ? 14 : 10; }  // weighted_snr, then the other two
    std::size_t edges_column() const { return (facts ? 17 : 13) + (with_delay ? 2 : 0); }
    std::size_t fixed() const { return edges_column() + (with_edges ? 1 : 0); }  // the first band column
};

// The kinds of the columns that csv_header(n_bands, with_delay, with_edges, facts) names.
std::vector<column_kind> column_kinds(std::size_t n_columns, const csv_layout& layout);

// The CSV header line: id, reference, processed, vad, status, error,
// warnings (the tokens of the pair's warnings, ';'-separated), Fs, samples_ref
// and samples_eval (the samples of each signal file; empty when a file does
// not tell), duration_s (the signal read in whole frames, 6 decimals), the
// three counts and the three values, then band_K_db for each band of the set,
// then band_K_sum_ref and band_K_sum_eval (the sums that pool the bands over
// files). Singles are written with 9 significant digits, doubles with 17, so
// that each reads back to the same value. With a delay option (with_delay),
// delay_samples and delay_peak (empty unless estimated) follow lsd_band_mean.
// band_edges_hz comes right before band_0_db: the row's upper edges of its
// n_bands bands, separated by ";" (4000;8000;8000;8000 for set 1 at 16000
// Hz). Tables written before that column (with_edges false) are read too, and
// so are those written before the facts (facts false: no warnings,
// samples_ref, samples_eval and duration_s).
std::string csv_header(int n_bands, bool with_delay, bool with_edges = true, bool facts = true);
std::string csv_row(const corpus_pair& pair, const pair_outcome& outcome, int n_bands, bool with_delay);

// The JSON line of bandlvl --json for the pair (no results file: null), with
// "id" and "status" first, and with_delay its delay fields as bandlvl writes
// them with --delay or --align, then "warnings" (an array of tokens),
// "samples_ref" and "samples_eval" (null when a file does not tell) and
// "duration_s"; for a pair that failed: id, status, error, the file names and
// "warnings". Names keep their bytes (json_names::byte_preserving): a byte
// that is not UTF-8 is the escape of a lone surrogate, as the CSV keeps it as
// it is, so that resume and merge find every id again.
std::string jsonl_record(const corpus_pair& pair, const pair_outcome& outcome, bool with_delay);

// A table file read back: its header (CSV), each whole record's bytes and
// values, and where the whole records end (a torn last record lies beyond).
struct table_file {
    bool exists = false;
    std::string header;  // the CSV header line with its line feed; empty for JSON lines
    std::vector<std::string> records;
    std::vector<row_values> rows;
    std::size_t whole_bytes = 0;  // from the file's first byte (a CSV's byte-order mark included)
    bool torn = false;  // bytes after the last whole record
};

// Reads a CSV table or a JSON lines file as this tool writes them, strictly:
// the CSV header must be one that csv_header writes, every row must have its
// columns, each field the type its column holds; every field of a JSON line
// is checked for presence and type before it is used. A last record without
// its line feed is torn (a write cut short) when its bytes could begin a
// record of this tool. False, with error naming the file and the line, for
// anything else (the file is not a table of this tool). A missing file is
// read as one that does not exist; a CSV file may begin with a byte-order
// mark.
bool read_csv_table(const std::string& path, table_file& table, std::string& error);
bool read_jsonl_table(const std::string& path, table_file& table, std::string& error);

// The same on a file's bytes, with name standing for its path in the error.
bool read_csv_text(std::string_view text, const std::string& name, table_file& table, std::string& error);
bool read_jsonl_text(std::string_view text, const std::string& name, table_file& table, std::string& error);

}  // namespace bandlvl
