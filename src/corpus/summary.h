// The summary of a corpus table: statistics of the three values and pooled bands.
#pragma once

#include <array>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "corpus/table.h"

namespace bandlvl {

// Statistics of one value over the pairs measured (values that are not finite
// are left out). With no value every statistic but count is NaN; std is the
// sample standard deviation (n - 1), NaN below two values. median, p5 and p95
// interpolate linearly between the sorted values at (n - 1) p.
struct value_statistics {
    long count = 0;
    double mean, std, median, p5, p95, min, max;
};

// A band is pooled over the pairs of one rate whose band has the same edges:
// the same band has other edges at another rate.
struct band_summary {
    int band = 0;
    long files = 0;                 // pairs measured whose report has the band
    double mean_ratio_db = 0.0;     // mean of their ratios in dB
    double sum_ref = 0.0;           // their band sums added up
    double sum_eval = 0.0;
    double pooled_ratio_db = 0.0;   // the ratio of the added sums, in dB as a file's ratio
    float Fs = 0.0f;                // the rate of those pairs
    bool edges_known = false;       // false for rows of a table written without its edges
    float lower_hz = 0.0f;          // the band covers the frequencies above lower_hz up to upper_hz
    float upper_hz = 0.0f;
};

// A pair named at the end of a run: its id and its error or warnings.
struct named_pair {
    std::string id;
    std::string why;
};
inline constexpr std::size_t pairs_named = 20;  // of each list, the first

struct group_summary;

struct corpus_summary {
    long pairs = 0, ok = 0, failed = 0;
    long with_warnings = 0;                                   // pairs with any warning
    std::array<long, warning_kind_count> pairs_with_warning{};  // by warning_kind
    std::vector<named_pair> failed_pairs, warned_pairs;       // the first pairs_named of each, in order
    value_statistics weighted_snr, lsd_bin_mean, lsd_band_mean;
    std::vector<band_summary> bands;  // the bands that at least one pair has, by rate, then band
    int group_by = 0;                   // the path level of the groups; 0: none
    std::vector<group_summary> groups;  // by name
};

struct group_summary {
    std::string name;
    corpus_summary summary;
};

// The sums of a set of rows, in the order they came.
class summary_sums {
public:
    void add(const row_values& row);
    corpus_summary finish() const;

private:
    long pairs_ = 0, ok_ = 0, with_warnings_ = 0;
    std::array<long, warning_kind_count> pairs_with_warning_{};
    std::vector<named_pair> failed_pairs_, warned_pairs_;
    std::vector<double> snr_, lsd_bin_, lsd_band_;
    struct band_sums_of_files {
        long files = 0;
        double ratio_db_sum = 0.0, sum_ref = 0.0, sum_eval = 0.0;
    };
    // By rate, band and edges (-1 when not known).
    std::map<std::tuple<float, int, float, float>, band_sums_of_files> bands_;
};

// Collects rows in the table's order; the sums are taken in that order, so the
// same table always gives the same bits. With group_by n > 0, also the summary
// of each group of path level n (group_of: the pairs whose ids share their
// first n folders).
class summary_builder {
public:
    explicit summary_builder(int group_by = 0) : group_by_(group_by) {}
    void add(const row_values& row);
    corpus_summary finish() const;

private:
    int group_by_;
    summary_sums all_;
    std::map<std::string, summary_sums> groups_;
};

// The summary as a JSON object on one line (with "pairs_with_warnings": the
// pairs that had each kind, by token), and as text for the console, which
// ends with the first failed pairs and the first pairs with warnings.
std::string summary_json(const corpus_summary& summary);
std::string summary_text(const corpus_summary& summary);

}  // namespace bandlvl
