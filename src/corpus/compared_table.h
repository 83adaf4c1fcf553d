// A corpus table read for a comparison or a report: each row's values, its
// error, its rate and the measurement settings the table carries.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "corpus/table.h"

namespace bandlvl {

struct compared_row {
    row_values values;
    std::string error;  // a failed pair's message
    std::string reference, processed, vad, mask;  // the pair's files as the table names them
    double Fs = 0.0;    // 0 when the row does not say
    long long delay_samples = 0;  // JSON lines: the delay the pair was measured with
    // The band edges in Hz where the row carries them (JSON lines) or the band
    // set is known; NaN otherwise.
    std::array<double, n_band_edges> lower_hz{}, upper_hz{};
    // The settings a row carries, by name (for CSV the rate only; JSON lines also
    // delay_samples, the delay the pair was measured with).
    std::map<std::string, std::string> settings;
};

struct compared_table {
    std::string path;
    std::vector<compared_row> rows;
    int band_columns = -1;  // the band set's size: CSV band columns, or the JSON lines' band_set
    // Settings of the whole table, by name: "band set size", "delay columns".
    std::map<std::string, std::string> settings;
};

// Reads a table by its contents (a JSON lines file starts with '{'). False with
// error set when the file is missing, empty or not a corpus table. A torn last
// record is left out.
bool read_compared_table(const std::string& path, compared_table& table, std::string& error);

// The first difference between the measurement settings of two tables, named
// ("Fs of pair a/b.wav: 16000 in the baseline, 8000 in the candidate"), or an
// empty text when every setting both carry agrees.
std::string measurement_difference(const compared_table& baseline, const compared_table& candidate);

// The group of an id at path level: its first `level` folder names (level 0 or
// an id without a folder: "").
std::string group_of(const std::string& id, int level);

}  // namespace bandlvl
