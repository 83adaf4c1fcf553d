// The paired comparison of two tables and its JSON, Markdown and console forms.
#include "corpus/compare.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text_format.h"

namespace bandlvl {

namespace {

// Two result tables are matched by id, and each measure gets paired differences, an interval, a
// signed-rank test and win, tie and loss counts. compare_tables first gathers the values of each
// measure serially, overall, per rate and per group. It then computes the figures in parallel, and
// corrects the band p-values only once all threads have joined. The JSON, Markdown and console
// writers read the finished comparison and compute no statistics. NaN stands for "no value"
// throughout: it drops a pair from a measure, marks band edges that are unknown or disagree, and
// prints as null, "n/a" or an empty cell.
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// Names one measure to compare. A band of -1 marks a whole-row measure, looked up by name; 0 or
// more is an index into the row's bands, and the name then serves as a label only.
struct measure_key {
    std::string name;
    int band;
    better_when better;
};

// A measure's differences and improvements, overall, per rate and per group.
using values_and_gains = std::pair<std::vector<double>, std::vector<double>>;
struct measure_inputs {
    // In each pair of vectors, first holds the differences and second the improvements, with the
    // same index for the same pair of rows. Both must be appended to together.
    values_and_gains all;
    std::map<std::string, values_and_gains> rates, groups;
};

// Reads one measure from a row. A band that is not present yields NaN, which makes the difference
// non-finite, so compare_tables skips the pair. The last return also catches any name not tested
// before it, so a new whole-row measure needs its own line here as well as an entry in keys.
double value_of(const row_values& row, const measure_key& key)
{
    if (key.band >= 0) {
        const row_values::band& b = row.bands[static_cast<std::size_t>(key.band)];
        return b.present ? b.ratio_db : nan_value;
    }
    if (key.name == "weighted_snr") return double(row.weighted_snr);
    if (key.name == "lsd_bin_mean") return double(row.lsd_bin_mean);
    return double(row.lsd_band_mean);
}

// Turns a pair of values into a gain whose sign means the same for every measure: positive is
// better. With a target of 0 dB, a baseline of 2 and a candidate of -1 give |2| - |-1| = 1, a
// gain, although the difference is -3.
double improvement_of(better_when better, double baseline, double candidate, double target)
{
    switch (better) {
    case better_when::higher: return candidate - baseline;
    case better_when::lower: return baseline - candidate;
    case better_when::closer_to_target: return std::fabs(baseline - target) - std::fabs(candidate - target);
    }
    return 0.0;
}

// Text key for a sampling rate, such as "44100" for 44100.0. by_rate and rate_hz are both keyed by
// it, so the writers can look up a rate's edges by the name of its figures. Rates that agree to
// nine significant digits share a key.
std::string rate_key(double Fs)
{
    std::string out;
    append_format(out, "%.9g", Fs);
    return out;
}

// The same Hz in every pair, else NaN.
double common(double& seen, bool& first, double value)
{
    // The first value is taken as it is, and any later mismatch turns seen into NaN. Since NaN
    // equals nothing, the result then stays NaN: 100, 100, 200, 100 ends as NaN.
    if (first) {
        seen = value;
        first = false;
    } else if (!(seen == value)) {
        seen = nan_value;
    }
    return seen;
}

}  // namespace

// Computes all figures for one set of pairs. The two vectors describe the same pairs: the
// statistics use the signed differences, while wins and losses use the improvements. Worker
// threads call it concurrently, so it must keep to its arguments and locals.
measure_figures figures_of(const std::vector<double>& deltas, const std::vector<double>& improvements,
                           const compare_options& options)
{
    measure_figures f;
    f.n = long(deltas.size());
    f.mean_delta = exact_mean(deltas);
    f.median_delta = median_of(deltas);
    f.ci = bootstrap_mean_interval(deltas, options.seed, options.resamples, options.level);
    f.test = wilcoxon_signed_rank(deltas);
    // Starts as the uncorrected p-value. Only band measures have it replaced later, by the Holm
    // step in compare_tables.
    f.p_holm = f.test.p_value;
    for (double gain : improvements) {
        // Both comparisons are strict, so an improvement of exactly the tolerance is a tie: with
        // 0.01, gains of 0.01 and -0.01 both tie and 0.02 wins.
        if (gain > options.tie_tolerance)
            ++f.wins;
        else if (gain < -options.tie_tolerance)
            ++f.losses;
        else
            ++f.ties;
    }
    return f;
}

// Matches the rows, collects each measure's values, computes the figures on threads, then applies
// Holm's correction. The order matters: pointers into inputs and result.measures are taken only
// after both vectors have stopped growing, and the correction needs every p-value.
comparison compare_tables(const compared_table& baseline, const compared_table& candidate,
                          const compare_options& options)
{
    comparison result;
    result.options = options;
    result.baseline_path = baseline.path;
    result.candidate_path = candidate.path;

    std::map<std::string, const compared_row*> candidate_by_id;
    // emplace leaves an existing entry alone, so the first candidate row with a given id wins. The
    // map points into candidate.rows, which must stay unchanged during the call.
    for (const compared_row& row : candidate.rows) candidate_by_id.emplace(row.values.id, &row);
    std::set<std::string> baseline_ids;
    // The pairs in the baseline's order.
    std::vector<std::pair<const compared_row*, const compared_row*>> both;
    for (const compared_row& row : baseline.rows) {
        // A repeated baseline id is skipped, so an id forms at most one pair and does not count
        // twice in the tests.
        if (!baseline_ids.insert(row.values.id).second) continue;
        const auto found = candidate_by_id.find(row.values.id);
        if (found == candidate_by_id.end()) {
            result.only_in_baseline.push_back(row.values.id);
            continue;
        }
        // Counted before the ok checks, so matched includes pairs where a side failed. A pair that
        // failed in both tables adds two entries to failed, and only pairs with both rows ok go on
        // to the measures.
        ++result.matched;
        const compared_row& other = *found->second;
        if (!row.values.ok) result.failed.push_back({row.values.id, "baseline", row.error});
        if (!other.values.ok) result.failed.push_back({row.values.id, "candidate", other.error});
        if (row.values.ok && other.values.ok) both.emplace_back(&row, &other);
    }
    // Runs after the baseline loop because it needs the complete set of baseline ids.
    for (const compared_row& row : candidate.rows)
        if (!baseline_ids.count(row.values.id)) result.only_in_candidate.push_back(row.values.id);
    result.measured_in_both = long(both.size());

    std::vector<measure_inputs> inputs;  // per measure, in the order of result.measures
    std::vector<measure_key> keys = {{"weighted_snr", -1, better_when::higher},
                                     {"lsd_bin_mean", -1, better_when::lower},
                                     {"lsd_band_mean", -1, better_when::lower}};
    for (int k = 0; k < n_band_edges; ++k) {
        // A band becomes a measure only if at least one pair has it present on both sides;
        // otherwise it would have no differences to report.
        const bool any = std::any_of(both.begin(), both.end(), [&](const auto& p) {
            return p.first->values.bands[static_cast<std::size_t>(k)].present &&
                   p.second->values.bands[static_cast<std::size_t>(k)].present;
        });
        if (any) keys.push_back({"band_" + std::to_string(k) + "_db", k, better_when::closer_to_target});
    }

    for (const measure_key& key : keys) {
        measure_comparison m;
        m.name = key.name;
        m.band = key.band;
        m.better = key.better;
        m.lower_hz = m.upper_hz = nan_value;
        bool first_lower = true, first_upper = true;
        // This reference, and those to its members below, hold for this iteration only: the next
        // emplace_back may move the elements of inputs.
        measure_inputs& in = inputs.emplace_back();
        auto& rates = in.rates;
        auto& groups = in.groups;
        auto& deltas = in.all.first;
        auto& gains = in.all.second;
        std::vector<pair_delta> pairs;
        for (const auto& [b, c] : both) {
            const double vb = value_of(b->values, key), vc = value_of(c->values, key);
            const double delta = vc - vb;
            // A value missing from either row, or a difference that is not a
            // number (both infinite), leaves the pair out of this measure.
            if (!std::isfinite(delta)) continue;
            const double gain = improvement_of(key.better, vb, vc, options.band_target_db);
            deltas.push_back(delta);
            gains.push_back(gain);
            // The pair is filed under the baseline row's rate, and the band edges below are read
            // from the baseline row too.
            auto& rate = rates[rate_key(b->Fs)];
            rate.first.push_back(delta);
            rate.second.push_back(gain);
            // A group_by of zero or less turns grouping off, which leaves by_group empty.
            if (options.group_by > 0) {
                auto& group = groups[group_of(b->values.id, options.group_by)];
                group.first.push_back(delta);
                group.second.push_back(gain);
            }
            pairs.push_back({b->values.id, vb, vc, delta, gain});
            if (key.band >= 0) {
                const auto i = static_cast<std::size_t>(key.band);
                // Called for its effect on m.lower_hz, which it updates through the reference; the
                // returned value is not needed.
                common(m.lower_hz, first_lower, b->lower_hz[i]);
                common(m.upper_hz, first_upper, b->upper_hz[i]);
                // Each rate's own edges (bands clamp at Fs/2).
                const auto [edges, added] = m.rate_hz.try_emplace(rate_key(b->Fs), b->lower_hz[i], b->upper_hz[i]);
                // added is true for the first pair of a rate, which stores its edges. A later pair
                // at that rate with other edges sets both to NaN, and a band with more than one
                // rate then cannot be pooled.
                if (!added && !(edges->second.first == b->lower_hz[i] && edges->second.second == b->upper_hz[i]))
                    edges->second = {nan_value, nan_value};
            }
        }
        // A band pools across rates only where its edges are known and the same at each.
        if (key.band >= 0 && m.rate_hz.size() > 1)
            m.pooled = std::all_of(m.rate_hz.begin(), m.rate_hz.end(), [&](const auto& entry) {
                // Every rate is compared with the first entry of the map. If a band ends at 8000
                // Hz for one rate and at 12000 Hz for another, the pairs measure different ranges,
                // and one mean over them would mix the two.
                const auto& first = m.rate_hz.begin()->second;
                return !std::isnan(entry.second.first) && !std::isnan(entry.second.second) &&
                       entry.second == first;
            });
        if (!m.pooled) {
            m.lower_hz = m.upper_hz = nan_value;  // no one pair of edges
            // A group can contain pairs of several rates, so its figures would mix bands just as
            // the overall ones would. The values per rate are kept, and so is the list of worst
            // pairs.
            groups.clear();
        }
        // Indexing creates an entry for each rate that has a usable pair; the jobs below fill it
        // in.
        for (const auto& entry : rates) m.by_rate[entry.first];
        for (const auto& entry : groups) m.by_group[entry.first];
        // Largest losses first; equal losses by id.
        std::stable_sort(pairs.begin(), pairs.end(), [](const pair_delta& x, const pair_delta& y) {
            // Ids are unique among the pairs, so the tie-break fixes the order completely and the
            // list does not depend on the order of the table.
            return x.improvement < y.improvement || (x.improvement == y.improvement && x.id < y.id);
        });
        for (const pair_delta& p : pairs) {
            // The list is sorted from the largest loss, so the first pair that is not a loss ends
            // it. The limit is the one figures_of uses for losses, so a tie is not listed as a
            // worst pair.
            if (int(m.worst.size()) >= options.worst || !(p.improvement < -options.tie_tolerance)) break;
            m.worst.push_back(p);
        }
        result.measures.push_back(std::move(m));
    }

    // Every set of figures is independent of the others (each interval starts its
    // own generator), so they are computed on options.jobs threads with the
    // same bytes for any number.
    std::vector<std::pair<const values_and_gains*, measure_figures*>> jobs;
    // inputs[i] belongs to result.measures[i]. Each job pairs read-only values with a result slot
    // of its own, which is what lets the threads write without locks. An unpooled band gets no
    // overall job, only those per rate.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        measure_comparison& m = result.measures[i];
        if (m.pooled) jobs.emplace_back(&inputs[i].all, &m.all);
        for (const auto& [name, values] : inputs[i].rates) jobs.emplace_back(&values, &m.by_rate[name]);
        for (const auto& [name, values] : inputs[i].groups) jobs.emplace_back(&values, &m.by_group[name]);
    }
    // Thread t takes jobs t, t + T, t + 2 T ... (T threads): no shared state.
    const std::size_t threads_wanted = std::min(jobs.size(), std::size_t(std::max(1, options.jobs)));
    const auto work = [&](std::size_t first) {
        for (std::size_t j = first; j < jobs.size(); j += threads_wanted)
            *jobs[j].second = figures_of(jobs[j].first->first, jobs[j].first->second, options);
    };
    {
        std::vector<std::thread> threads;
        // Starts at 1 because the calling thread does share 0 itself; a single thread therefore
        // starts no others.
        for (std::size_t t = 1; t < threads_wanted; ++t) threads.emplace_back(work, t);
        work(0);
        // The threads use jobs and inputs by reference and write into result, so they must finish
        // before the p-values are read below.
        for (std::thread& t : threads) t.join();
    }

    // Holm over the bands, overall and within each rate and group.
    std::vector<measure_comparison*> bands;
    for (measure_comparison& m : result.measures)
        if (m.band >= 0) bands.push_back(&m);
    // Corrects one family of p-values: the figures that figures_in picks from each band. A null
    // pointer or an n of zero keeps a band out, so bands without data do not make the correction
    // stricter. The adjusted values are written back by position. By Holm's method, p-values of
    // 0.01, 0.04 and 0.03 become 0.03, 0.06 and 0.06.
    const auto holm = [&](auto figures_in) {
        std::vector<measure_figures*> present;
        for (measure_comparison* m : bands)
            if (measure_figures* f = figures_in(*m); f != nullptr && f->n > 0) present.push_back(f);
        std::vector<double> p;
        for (const measure_figures* f : present) p.push_back(f->test.p_value);
        const std::vector<double> adjusted = holm_adjusted(p);
        for (std::size_t i = 0; i < present.size(); ++i) present[i]->p_holm = adjusted[i];
    };
    holm([](measure_comparison& m) { return &m.all; });
    // The names are collected over all bands because a band may lack a rate or group that another
    // has; the lookups below return null for those.
    std::set<std::string> rate_names, group_names;
    for (measure_comparison* m : bands) {
        for (const auto& entry : m->by_rate) rate_names.insert(entry.first);
        for (const auto& entry : m->by_group) group_names.insert(entry.first);
    }
    for (const std::string& name : rate_names)
        holm([&](measure_comparison& m) { auto f = m.by_rate.find(name); return f == m.by_rate.end() ? nullptr : &f->second; });
    for (const std::string& name : group_names)
        holm([&](measure_comparison& m) { auto f = m.by_group.find(name); return f == m.by_group.end() ? nullptr : &f->second; });
    return result;
}

// Wording for the direction of a measure, shared by all three output forms. The target appears
// only for bands, as in "closer to 0 dB".
std::string better_text(const measure_comparison& measure, double target_db)
{
    switch (measure.better) {
    case better_when::higher: return "higher";
    case better_when::lower: return "lower";
    case better_when::closer_to_target: {
        std::string out = "closer to ";
        append_format(out, "%g dB", target_db);
        return out;
    }
    }
    return {};
}

namespace {

using ordered = nlohmann::ordered_json;

// One set of figures as a JSON object, its keys in the order of insertion. p_holm is written only
// for bands, since the correction covers nothing else. NaN is serialised as null, so an n of zero
// gives null rather than a p-value that was never tested.
ordered figures_json(const measure_figures& f, bool band)
{
    ordered out;
    out["n"] = f.n;
    out["mean_delta"] = f.mean_delta;
    out["median_delta"] = f.median_delta;
    out["ci_low"] = f.ci.low;
    out["ci_high"] = f.ci.high;
    out["p_value"] = f.n > 0 ? f.test.p_value : nan_value;
    if (band) out["p_holm"] = f.n > 0 ? f.p_holm : nan_value;
    // The order of the cases matters: an empty set and one with only zero differences are named
    // before the exact flag is consulted.
    out["test"] = f.n == 0 ? "none" : f.test.nonzero == 0 ? "no nonzero difference" : f.test.exact ? "exact" : "normal approximation";
    // The smaller rank sum. Differences of 1, -2 and 3 have ranks 1, 2 and 3, so R+ = 4, R- = 2
    // and the statistic is 2; the effect size is (4 - 2) / 6, about 0.33.
    out["statistic"] = f.n > 0 ? std::min(f.test.r_plus, f.test.r_minus) : nan_value;
    out["nonzero"] = f.test.nonzero;
    // z belongs to the normal approximation, so the key is absent for an exact test.
    if (!f.test.exact && f.test.nonzero > 0) out["z"] = f.test.z;
    out["effect_size"] = f.n > 0 ? f.test.effect_size : nan_value;
    out["wins"] = f.wins;
    out["ties"] = f.ties;
    out["losses"] = f.losses;
    return out;
}

const char* const unpooled_text = "the band's edges differ between the rates of its pairs: its figures are per rate "
                                  "(by_rate) only";

std::string interval_text(const comparison& result)
{
    std::string out;
    append_format(out, "%g %% percentile bootstrap interval of the mean difference: %d resamples of the pairs, "
                       "std::mt19937_64 seeded with %llu, index = high 64 bits of draw * n",
                  result.options.level * 100.0, result.options.resamples,
                  static_cast<unsigned long long>(result.options.seed));
    return out;
}

}  // namespace

// Writes the method, the pairing and then the measures keyed by name. The method texts are fixed
// strings, so a change to the statistics or to the direction of a measure has to be repeated here.
std::string comparison_json(const comparison& result)
{
    const compare_options& o = result.options;
    ordered doc;
    doc["baseline"] = result.baseline_path;
    doc["candidate"] = result.candidate_path;
    ordered method;
    method["difference"] = "candidate - baseline, per pair matched by id, over the pairs measured in both "
                           "whose difference is finite";
    method["interval"] = interval_text(result);
    method["seed"] = o.seed;
    method["resamples"] = o.resamples;
    method["level"] = o.level;
    method["test"] = "two-sided Wilcoxon signed-rank test of the differences; zero differences left out "
                     "(scipy zero_method wilcox); exact distribution with at most 50 nonzero differences and "
                     "no zero or tied magnitude, else the normal approximation with the tie correction, "
                     "no continuity correction; p = 1 with no nonzero difference";
    method["effect_size"] = "matched-pairs rank-biserial correlation (R+ - R-) / (R+ + R-) over the nonzero "
                            "differences; > 0: the candidate's values are larger";
    method["multiple_comparisons"] = "Holm's step-down correction over the bands (p_holm), overall and "
                                     "within each rate and group";
    method["better"] = "weighted_snr higher, lsd_bin_mean and lsd_band_mean lower, band_K_db closer to band_target_db";
    method["tie_tolerance"] = o.tie_tolerance;
    method["band_target_db"] = o.band_target_db;
    method["group_by"] = o.group_by;
    doc["method"] = method;
    ordered pairs;
    pairs["matched"] = result.matched;
    pairs["measured_in_both"] = result.measured_in_both;
    pairs["only_in_baseline"] = result.only_in_baseline;
    pairs["only_in_candidate"] = result.only_in_candidate;
    // Created as an array so that a run without failures writes [] and not null; the objects and
    // arrays below are made explicit for the same reason.
    ordered failed = ordered::array();
    for (const comparison::failure& f : result.failed) failed.push_back({{"id", f.id}, {"table", f.table}, {"error", f.error}});
    pairs["failed"] = failed;
    doc["pairs"] = pairs;
    ordered measures = ordered::object();
    for (const measure_comparison& m : result.measures) {
        const bool band = m.band >= 0;
        ordered entry;
        if (band) {
            entry["band"] = m.band;
            entry["lower_hz"] = m.lower_hz;
            entry["upper_hz"] = m.upper_hz;
        }
        entry["better"] = better_text(m, o.band_target_db);
        // A pooled measure has its overall figures merged straight into the entry. An unpooled
        // band carries the explanation instead, and readers must use by_rate.
        if (m.pooled)
            entry.update(figures_json(m.all, band));
        else
            entry["per_rate_only"] = unpooled_text;
        ordered rates = ordered::object(), groups = ordered::object();
        for (const auto& [name, f] : m.by_rate) {
            ordered figures;
            if (band) {
                const auto edges = m.rate_hz.find(name);
                figures["lower_hz"] = edges == m.rate_hz.end() ? nan_value : edges->second.first;
                figures["upper_hz"] = edges == m.rate_hz.end() ? nan_value : edges->second.second;
            }
            figures.update(figures_json(f, band));
            rates[name] = figures;
        }
        for (const auto& [name, f] : m.by_group) groups[name] = figures_json(f, band);
        entry["by_rate"] = rates;
        entry["by_group"] = groups;
        ordered worst = ordered::array();
        for (const pair_delta& p : m.worst)
            worst.push_back({{"id", p.id}, {"baseline", p.baseline}, {"candidate", p.candidate}, {"delta", p.delta},
                             {"improvement", p.improvement}});
        entry["worst"] = worst;
        measures[m.name] = entry;
    }
    doc["measures"] = measures;
    // Indents by one space. dump throws on strings that are not valid UTF-8, which applies to the
    // ids, paths and error texts.
    return doc.dump(1) + "\n";
}

namespace {

// The format must take exactly one double. The default keeps the sign, so 0.5 becomes "+0.500";
// callers pass "%g" for plain settings such as the level.
std::string signed_figure(double value, const char* format = "%+.3f")
{
    if (std::isnan(value)) return "n/a";
    std::string out;
    append_format(out, format, value);
    return out;
}

// Small values switch to scientific form so they do not print as 0.000: 0.0004 gives "4.0e-04",
// while 0.0421 gives "0.042".
std::string p_text(double p)
{
    if (std::isnan(p)) return "n/a";
    std::string out;
    append_format(out, p < 0.001 ? "%.1e" : "%.3f", p);
    return out;
}

// A band's edges, or "" where they are not known.
std::string hz_text(double lower_hz, double upper_hz)
{
    if (std::isnan(lower_hz) || std::isnan(upper_hz)) return "";
    std::string out;
    append_format(out, "%g-%g Hz", lower_hz, upper_hz);
    return out;
}

}  // namespace

// Decides which lines the Markdown and console tables show: one with an empty rate for a pooled
// measure, otherwise one per rate with that rate's own edges. Both writers rely on the empty rate
// to leave out the "at ... Hz" note.
std::vector<figures_row> figures_rows(const measure_comparison& m)
{
    if (m.pooled) return {{m, "", m.band < 0 ? "" : hz_text(m.lower_hz, m.upper_hz), m.all}};
    std::vector<figures_row> rows;
    for (const auto& [rate, f] : m.by_rate) {
        const auto edges = m.rate_hz.find(rate);
        rows.push_back({m, rate, edges == m.rate_hz.end() ? "" : hz_text(edges->second.first, edges->second.second), f});
    }
    return rows;
}

namespace {

std::string pairs_line(const comparison& r)
{
    std::string out;
    append_format(out, "%ld pairs in both tables, %ld measured in both; %zu only in the baseline, %zu only in the "
                       "candidate, %zu failures",
                  r.matched, r.measured_in_both, r.only_in_baseline.size(), r.only_in_candidate.size(),
                  r.failed.size());
    return out;
}

}  // namespace

// Builds one table row for each entry of figures_rows, then a paragraph on the method. The cells
// must stay in step with the header and the alignment line, eleven columns each.
std::string comparison_markdown(const comparison& r)
{
    std::string out = "| measure | Hz | better | n | mean delta | " + signed_figure(r.options.level * 100.0, "%g") +
                      " % CI | median delta | p | p (Holm) | effect size | wins / ties / losses |\n"
                      "|---|---|---|---:|---:|---|---:|---:|---:|---:|---|\n";
    for (const measure_comparison& measure : r.measures)
        for (const figures_row& row : figures_rows(measure)) {
            const measure_comparison& m = row.measure;
            const measure_figures& f = row.figures;
            // The Holm cell stays blank for whole-row measures, which are not corrected, whereas a
            // band without pairs shows "n/a".
            out += "| `" + m.name + "`" + (row.rate.empty() ? "" : " at " + row.rate + " Hz") + " | " + row.hz +
                   " | " + better_text(m, r.options.band_target_db) + " | " + std::to_string(f.n) + " | " +
                   signed_figure(f.mean_delta) + " | [" + signed_figure(f.ci.low) + ", " + signed_figure(f.ci.high) +
                   "] | " + signed_figure(f.median_delta) + " | " + p_text(f.n > 0 ? f.test.p_value : nan_value) +
                   " | " + (m.band >= 0 ? p_text(f.n > 0 ? f.p_holm : nan_value) : std::string("")) + " | " +
                   signed_figure(f.n > 0 ? f.test.effect_size : nan_value, "%+.2f") + " | " +
                   std::to_string(f.wins) + " / " + std::to_string(f.ties) + " / " + std::to_string(f.losses) +
                   " |\n";
        }
    out += "\nDifferences are candidate - baseline over " + std::to_string(r.measured_in_both) +
           " pairs measured in both (" + pairs_line(r) + "). " + interval_text(r) +
           ". p: two-sided Wilcoxon signed-rank test; Holm's correction over the bands; effect size: matched-pairs "
           "rank-biserial correlation; a tie is an improvement within " +
           signed_figure(r.options.tie_tolerance, "%g") + ".\n";
    return out;
}

std::string comparison_text(const comparison& r)
{
    std::string out = "Comparison: " + r.candidate_path + " (candidate) against " + r.baseline_path + " (baseline)\n";
    out += pairs_line(r) + "\n";
    // The column widths are repeated in the row format below; change both together or the headings
    // no longer line up.
    append_format(out, "%-14s %-13s %6s %9s %21s %9s %8s %8s %7s  %s\n", "measure", "Hz", "n", "mean", "interval",
                  "median", "p", "p Holm", "effect", "wins/ties/losses (better)");
    for (const measure_comparison& measure : r.measures)
        for (const figures_row& row : figures_rows(measure)) {
            const measure_comparison& m = row.measure;
            const measure_figures& f = row.figures;
            const std::string ci = "[" + signed_figure(f.ci.low) + ", " + signed_figure(f.ci.high) + "]";
            // The c_str() pointers refer to temporary strings, which live until the end of this
            // full expression and so outlast the call. They must not be stored in variables
            // beforehand.
            append_format(out, "%-14s %-13s %6ld %9s %21s %9s %8s %8s %7s  %ld/%ld/%ld (%s)%s\n", m.name.c_str(),
                          row.hz.c_str(), f.n, signed_figure(f.mean_delta).c_str(), ci.c_str(),
                          signed_figure(f.median_delta).c_str(),
                          p_text(f.n > 0 ? f.test.p_value : nan_value).c_str(),
                          m.band >= 0 ? p_text(f.n > 0 ? f.p_holm : nan_value).c_str() : "",
                          signed_figure(f.n > 0 ? f.test.effect_size : nan_value, "%+.2f").c_str(), f.wins, f.ties,
                          f.losses, better_text(m, r.options.band_target_db).c_str(),
                          row.rate.empty() ? "" : (" at " + row.rate + " Hz only").c_str());
        }
    // Unmatched ids and failures follow the table one per line, naming the rows that the counts in
    // pairs_line only total.
    for (const std::string& id : r.only_in_baseline) out += "only in the baseline: " + id + "\n";
    for (const std::string& id : r.only_in_candidate) out += "only in the candidate: " + id + "\n";
    for (const comparison::failure& f : r.failed) out += "failed in the " + f.table + ": " + f.id + ": " + f.error + "\n";
    return out;
}

}  // namespace bandlvl
