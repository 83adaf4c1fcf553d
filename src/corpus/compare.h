// The paired comparison of two corpus tables: per measure the differences
// candidate - baseline over the pairs measured in both, with their interval,
// test and effect size, per rate and per group, and the worst regressions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corpus/compared_table.h"
#include "corpus/paired_statistics.h"

namespace bandlvl {

struct compare_options {
    std::uint64_t seed = 1;
    int resamples = 10000;
    double level = 0.95;
    double tie_tolerance = 0.01;  // |improvement| up to this is a tie (units of the measure)
    double band_target_db = 0.0;  // a band ratio is better the closer it is to this
    int group_by = 0;             // path level of the id that groups the pairs (0: none)
    int worst = 5;                // regressions listed per measure
    int jobs = 1;                 // threads computing the figures (any number: the same bytes)
    int frame_plots = 3;          // report: worst pairs measured again for their per-frame plot
};

// Which way a measure improves.
enum class better_when { higher, lower, closer_to_target };

struct measure_figures {
    long n = 0;
    double mean_delta = 0.0, median_delta = 0.0;
    interval ci{};
    signed_rank_test test;
    double p_holm = 0.0;  // bands: Holm over the bands of the same grouping
    long wins = 0, ties = 0, losses = 0;
};

struct pair_delta {
    std::string id;
    double baseline = 0.0, candidate = 0.0, delta = 0.0;
    double improvement = 0.0;  // > 0: the candidate is better
};

struct measure_comparison {
    std::string name;  // weighted_snr, lsd_bin_mean, lsd_band_mean, band_K_db
    int band = -1;     // K for a band, else -1
    better_when better = better_when::higher;
    double lower_hz = 0.0, upper_hz = 0.0;  // bands: NaN when the pairs disagree or do not say
    // Bands: false when the band's pairs are of rates at which its edges differ
    // (or are not known): then only the figures per rate are computed, `all`
    // and by_group stay empty.
    bool pooled = true;
    measure_figures all;
    std::map<std::string, measure_figures> by_rate;   // key: Fs in Hz
    std::map<std::string, std::pair<double, double>> rate_hz;  // bands: each rate's edges
    std::map<std::string, measure_figures> by_group;  // key: the id's folder at the group level
    std::vector<pair_delta> worst;                    // largest losses first
};

struct comparison {
    compare_options options;
    std::string baseline_path, candidate_path;
    long matched = 0;          // ids in both tables
    long measured_in_both = 0; // of those, ok in both
    std::vector<std::string> only_in_baseline, only_in_candidate;
    struct failure {
        std::string id, table, error;  // table: "baseline" or "candidate"
    };
    std::vector<failure> failed;
    std::vector<measure_comparison> measures;  // the three values, then the bands in order
};

// The comparison of two tables whose settings agree (see measurement_difference).
comparison compare_tables(const compared_table& baseline, const compared_table& candidate,
                          const compare_options& options);

// The figures of one measure's differences (improvements in the same order).
measure_figures figures_of(const std::vector<double>& deltas, const std::vector<double>& improvements,
                           const compare_options& options);

// The figures a table of a comparison shows for a measure: its overall
// figures, or for a band that is not pooled one row per rate (rate set).
struct figures_row {
    const measure_comparison& measure;
    std::string rate, hz;
    const measure_figures& figures;
};
std::vector<figures_row> figures_rows(const measure_comparison& measure);

// The comparison as a JSON document, a Markdown table and a console summary.
std::string comparison_json(const comparison& result);
std::string comparison_markdown(const comparison& result);
std::string comparison_text(const comparison& result);

// How a measure improves, in words ("higher", "lower", "closer to 0 dB").
std::string better_text(const measure_comparison& measure, double target_db);

}  // namespace bandlvl
