// Summary statistics of a corpus table, as JSON and as console text.
#include "corpus/summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "bandlvl/analysis.h"
#include "base/text_format.h"
#include "corpus/compared_table.h"

namespace bandlvl {

namespace {

// Turns the rows of a corpus table into counts, statistics and per-band sums, and prints them as
// one JSON line or as console text. Rows enter through summary_builder, which passes each to the
// sums of the whole table and, with grouping on, to those of one group. summary_sums keeps the
// finite values in vectors and the band sums in a map; finish() derives the statistics without
// changing either. Both outputs read only the finished corpus_summary, where NaN marks a statistic
// that does not exist: null in JSON, a dash in text.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The value at fraction i / 20 of the sorted values: linear interpolation at
// (n - 1) i / 20, with the fraction kept as the integer remainder.
double twentieth(const std::vector<double>& sorted, long i)
{
    // sorted must hold at least one value; statistics_of returns earlier when there is none. For
    // 10 values, i = 1 gives position 9, so j = 0, remainder 9 and the result (11 sorted[0] + 9
    // sorted[1]) / 20; i = 19 gives position 171, so j = 8 and remainder 11.
    const long n = long(sorted.size());
    const long position = i * (n - 1);
    const long j = position / 20;
    const long remainder = position - 20 * j;
    // Also keeps j + 1 in range: with a single value j is already the last index, and the
    // remainder is then 0.
    if (remainder == 0) return sorted[std::size_t(j)];
    return (sorted[std::size_t(j)] * double(20 - remainder) + sorted[std::size_t(j + 1)] * double(remainder)) /
           20.0;
}

// Takes a copy because it sorts: the caller's vector keeps the order of the rows. Both sums are
// taken before the sort, since rounding makes a floating-point sum depend on its order.
value_statistics statistics_of(std::vector<double> values)
{
    value_statistics s{0, nan, nan, nan, nan, nan, nan, nan};
    s.count = long(values.size());
    if (values.empty()) return s;
    double sum = 0.0;
    for (double v : values) sum += v;
    s.mean = sum / double(s.count);
    // With one value n - 1 would be zero, so std stays NaN. For 2 and 4 the mean is 3, squares is
    // 2 and std is sqrt(2 / 1), about 1.414.
    if (s.count > 1) {
        double squares = 0.0;
        for (double v : values) squares += (v - s.mean) * (v - s.mean);
        s.std = std::sqrt(squares / double(s.count - 1));
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    s.p5 = twentieth(values, 1);
    s.p95 = twentieth(values, 19);
    s.min = values.front();
    s.max = values.back();
    return s;
}

// A NaN let in here would make the mean NaN and break the ordering that std::sort needs.
void add_finite(std::vector<double>& values, float v)
{
    if (std::isfinite(v)) values.push_back(double(v));
}

nlohmann::ordered_json number(double v)
{
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json statistics_json(const value_statistics& s)
{
    return {{"count", s.count},   {"mean", number(s.mean)}, {"std", number(s.std)},
            {"median", number(s.median)}, {"p5", number(s.p5)}, {"p95", number(s.p95)},
            {"min", number(s.min)}, {"max", number(s.max)}};
}

}  // namespace

// A failed row still counts in pairs_ and in the warnings, but returns before it adds a value or a
// band.
void summary_sums::add(const row_values& row)
{
    ++pairs_;
    // One bit per kind: warnings of 5 raise with_warnings_ by one and kinds 0 and 2 by one each,
    // so the kinds can add up to more than with_warnings_.
    if (row.warnings != 0) {
        ++with_warnings_;
        for (int k = 0; k < warning_kind_count; ++k)
            if (row.warnings & (std::uint32_t(1) << k)) ++pairs_with_warning_[std::size_t(k)];
        if (warned_pairs_.size() < pairs_named) warned_pairs_.push_back({row.id, warnings_cell(row.warnings)});
    }
    if (!row.ok && failed_pairs_.size() < pairs_named) failed_pairs_.push_back({row.id, row.error});
    if (!row.ok) return;
    ++ok_;
    add_finite(snr_, row.weighted_snr);
    add_finite(lsd_bin_, row.lsd_bin_mean);
    add_finite(lsd_band_, row.lsd_band_mean);
    // A rate that did not read back as a number pools with no other.
    const float Fs = std::isfinite(row.Fs) ? row.Fs : 0.0f;
    for (std::size_t k = 0; k < row.bands.size(); ++k) {
        const row_values::band& b = row.bands[k];
        if (!b.present) continue;
        // A band starts where the one before it ends, and band 0 at 0 Hz. Unknown edges become -1,
        // which no real edge equals, so such rows pool only among themselves.
        const float lower = !row.edges_known ? -1.0f : k == 0 ? 0.0f : row.upper_edges[k - 1];
        const float upper = row.edges_known ? row.upper_edges[k] : -1.0f;
        band_sums_of_files& sums = bands_[{Fs, int(k), lower, upper}];
        ++sums.files;
        sums.ratio_db_sum += b.ratio_db;
        sums.sum_ref += b.sum_ref;
        sums.sum_eval += b.sum_eval;
    }
}

corpus_summary summary_sums::finish() const
{
    corpus_summary s;
    s.pairs = pairs_;
    s.ok = ok_;
    s.failed = pairs_ - ok_;
    s.with_warnings = with_warnings_;
    s.pairs_with_warning = pairs_with_warning_;
    s.failed_pairs = failed_pairs_;
    s.warned_pairs = warned_pairs_;
    s.weighted_snr = statistics_of(snr_);
    s.lsd_bin_mean = statistics_of(lsd_bin_);
    s.lsd_band_mean = statistics_of(lsd_band_);
    // An entry exists only once a row has added to it, so files is at least 1 and the division is
    // defined. The map's key order gives the bands by rate, then band number.
    for (const auto& [key, b] : bands_) {
        const auto& [Fs, band, lower, upper] = key;
        // Undoes the -1 of add(): the summary carries a flag and zeros instead, and readers must
        // look at the flag first.
        const bool known = upper >= 0.0f;
        s.bands.push_back({band, b.files, b.ratio_db_sum / double(b.files), b.sum_ref, b.sum_eval,
                           band_ratio_of(b.sum_ref, b.sum_eval).ratio_db, Fs, known, known ? lower : 0.0f,
                           known ? upper : 0.0f});
    }
    return s;
}

void summary_builder::add(const row_values& row)
{
    all_.add(row);
    // The first row of a group creates its sums, so a group without rows never appears.
    if (group_by_ > 0) groups_[group_of(row.id, group_by_)].add(row);
}

corpus_summary summary_builder::finish() const
{
    corpus_summary s = all_.finish();
    s.group_by = group_by_;
    // The groups come from summary_sums, which sets neither group_by nor groups, so the nesting
    // ends at one level.
    for (const auto& [name, sums] : groups_) s.groups.push_back({name, sums.finish()});
    return s;
}

namespace {

// Null rather than the stored 0, because 0 is also the true lower edge of band 0.
nlohmann::ordered_json edge(const band_summary& b, float hz)
{
    return b.edges_known ? number(double(hz)) : nlohmann::ordered_json(nullptr);
}

// Shared by the whole table and each group, so both have the same keys in the same order.
nlohmann::ordered_json summary_object(const corpus_summary& s)
{
    nlohmann::ordered_json j;
    j["pairs"] = s.pairs;
    j["ok"] = s.ok;
    j["failed"] = s.failed;
    j["pairs_with_warnings"] = nlohmann::ordered_json::object();
    for (int k = 0; k < warning_kind_count; ++k)
        j["pairs_with_warnings"][warning_token(warning_kind(k))] = s.pairs_with_warning[std::size_t(k)];
    j["weighted_snr"] = statistics_json(s.weighted_snr);
    j["lsd_bin_mean"] = statistics_json(s.lsd_bin_mean);
    j["lsd_band_mean"] = statistics_json(s.lsd_band_mean);
    // Set before the loop so that a summary without bands still has the key, as an empty array.
    j["bands"] = nlohmann::ordered_json::array();
    for (const band_summary& b : s.bands)
        j["bands"].push_back({{"Fs", number(double(b.Fs))},
                              {"band", b.band},
                              {"lower_hz", edge(b, b.lower_hz)},
                              {"upper_hz", edge(b, b.upper_hz)},
                              {"files", b.files},
                              {"mean_ratio_db", number(b.mean_ratio_db)},
                              {"pooled_ratio_db", number(b.pooled_ratio_db)},
                              {"sum_ref", number(b.sum_ref)},
                              {"sum_eval", number(b.sum_eval)}});
    return j;
}

}  // namespace

std::string summary_json(const corpus_summary& s)
{
    nlohmann::ordered_json j = summary_object(s);
    if (s.group_by > 0) {
        j["group_by"] = s.group_by;
        j["groups"] = nlohmann::ordered_json::array();
        for (const group_summary& g : s.groups) {
            // The name is put in first: ordered_json keeps insertion order, so update() places the
            // summary's keys after it.
            nlohmann::ordered_json group = {{"group", g.name}};
            group.update(summary_object(g.summary));
            j["groups"].push_back(std::move(group));
        }
    }
    return j.dump() + "\n";
}

namespace {

void append_statistics(std::string& out, const corpus_summary& s)
{
    append_format(out, "\n%-14s %6s %10s %10s %10s %10s %10s %10s %10s\n", "dB", "count", "mean", "std",
                  "median", "p5", "p95", "min", "max");
    const std::pair<const char*, const value_statistics*> rows[] = {
        {"weighted_snr", &s.weighted_snr}, {"lsd_bin_mean", &s.lsd_bin_mean},
        {"lsd_band_mean", &s.lsd_band_mean}};
    for (const auto& [name, v] : rows) {
        append_format(out, "%-14s %6ld", name, v->count);
        // A number takes a space and 10 places; the dash fills the same 11 characters to keep the
        // columns aligned.
        for (double x : {v->mean, v->std, v->median, v->p5, v->p95, v->min, v->max}) {
            if (std::isfinite(x)) {
                append_format(out, " %10.4f", x);
            } else {
                out += "          -";  // no such statistic (std of one value)
            }
        }
        out += '\n';
    }
    append_format(out, "\n%7s %4s %15s %6s %14s %16s\n", "Fs", "band", "edges Hz", "files", "mean ratio dB",
                  "pooled ratio dB");
    for (const band_summary& b : s.bands) {
        std::string edges = "-";
        if (b.edges_known) {
            edges.clear();
            append_format(edges, "%.9g-%.9g", double(b.lower_hz), double(b.upper_hz));
        }
        append_format(out, "%7.9g %4d %15s %6ld %14.6f %16.6f\n", double(b.Fs), b.band, edges.c_str(), b.files,
                      b.mean_ratio_db, b.pooled_ratio_db);
    }
    if (s.group_by > 0) {
        // One line per group: its counts and the means of its three values.
        append_format(out, "\n%-24s %6s %8s %6s %12s %12s %13s\n", "group", "pairs", "measured", "failed",
                      "weighted_snr", "lsd_bin_mean", "lsd_band_mean");
        for (const group_summary& g : s.groups) {
            const corpus_summary& c = g.summary;
            const std::string name = g.name.empty() ? "." : escape_controls(g.name);  // ".": no folder
            append_format(out, "%-24s %6ld %8ld %6ld", name.c_str(), c.pairs, c.ok, c.failed);
            // Each mean is paired with the width of its heading, which the * in the format takes
            // as an argument.
            for (const auto& [v, width] : {std::pair{&c.weighted_snr, 12}, std::pair{&c.lsd_bin_mean, 12},
                                           std::pair{&c.lsd_band_mean, 13}}) {
                if (std::isfinite(v->mean)) {
                    append_format(out, " %*.4f", width, v->mean);
                } else {
                    append_format(out, " %*s", width, "-");
                }
            }
            out += '\n';
        }
    }
}

}  // namespace

std::string summary_text(const corpus_summary& s)
{
    std::string out;
    append_format(out, "%ld %s: %ld measured, %ld failed\n", s.pairs, s.pairs == 1 ? "pair" : "pairs", s.ok,
                  s.failed);
    if (s.with_warnings > 0) {
        append_format(out, "%ld with warnings:", s.with_warnings);
        for (int k = 0; k < warning_kind_count; ++k)
            if (const long n = s.pairs_with_warning[std::size_t(k)]; n > 0)
                append_format(out, " %ld %s,", n, warning_token(warning_kind(k)));
        // Each kind leaves a comma behind it; the last one is overwritten, giving a line such as
        // "3 with warnings: 2 a, 1 b,", with the line feed in place of the final comma.
        out.back() = '\n';
    }
    // With no pair measured there is nothing to tabulate, and the group table is left out too.
    if (s.ok > 0) append_statistics(out, s);
    // The pairs to look at, by id, with why.
    const auto list = [&](const char* what, long count, const std::vector<named_pair>& named) {
        if (named.empty()) return;
        append_format(out, "\n%s", what);
        // The lists are capped at pairs_named while the counts are not: 35 failures print as "(the
        // first 20 of 35)".
        if (std::size_t(count) > named.size()) append_format(out, " (the first %zu of %ld)", named.size(), count);
        out += ":\n";
        for (const named_pair& p : named) out += "  " + escape_controls(p.id) + ": " + p.why + "\n";
    };
    list("failed pairs", s.failed, s.failed_pairs);
    list("pairs with warnings", s.with_warnings, s.warned_pairs);
    return out;
}

}  // namespace bandlvl
