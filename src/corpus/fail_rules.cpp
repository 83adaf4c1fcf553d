// Parsing and checking the --fail-if rules.
#include "corpus/fail_rules.h"

#include <cmath>
#include <cstdlib>

#include "base/text_format.h"

namespace bandlvl {

namespace {

// Turns the text of a --fail-if rule into a measure name, a figure, a direction and a bound, then
// tests such rules against a finished comparison. parse_fail_rule peels the name from its end and
// maps the rest to a name that fired_rules compares with the comparison's own measure names, so
// both must agree on the spelling. A figure without pairs comes out of figure_of as NaN, which
// fired_rules counts as firing.
std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

bool ends_with(const std::string& text, const std::string& end)
{
    // The size test comes first: for a shorter text the subtraction would wrap and compare would
    // throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

double figure_of(const measure_figures& f, fail_rule::figure which)
{
    if (f.n == 0) return std::nan("");
    switch (which) {
    case fail_rule::figure::mean: return f.mean_delta;
    case fail_rule::figure::ci_low: return f.ci.low;
    case fail_rule::figure::ci_high: return f.ci.high;
    }
    return std::nan("");
}

}  // namespace

bool parse_fail_rule(const std::string& text, fail_rule& rule, std::string& error)
{
    // A name without a suffix sets no figure, so a reused rule would keep that of an earlier
    // parse.
    rule = {};
    rule.text = text;
    const std::size_t op = text.find_first_of("<>");
    const auto refuse = [&](const std::string& why) {
        error = "--fail-if '" + text + "': " + why +
                "; give NAME < VALUE or NAME > VALUE, NAME one of snr_mean_delta, lsd_bin_mean_delta, "
                "lsd_band_mean_delta, band_K_db_delta, any_band_db_delta, each optionally with _ci_low or _ci_high";
        return false;
    };
    if (op == std::string::npos || text.find_first_of("<>", op + 1) != std::string::npos)
        return refuse("one comparison < or > is needed");
    rule.below = text[op] == '<';
    std::string name = trimmed(text.substr(0, op));
    const std::string value = trimmed(text.substr(op + 1));
    char* end = nullptr;
    rule.bound = std::strtod(value.c_str(), &end);
    // strtod stops at the first character it cannot use, so "0.5dB" leaves end short of the text's
    // end. It also accepts inf and nan, which the finite test refuses.
    if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(rule.bound))
        return refuse("'" + value + "' is not a number");
    // The interval suffix stands last and must go before _delta is looked for:
    // band_3_db_delta_ci_low becomes band_3_db_delta, then band_3_db.
    if (ends_with(name, "_ci_low")) {
        rule.which = fail_rule::figure::ci_low;
        name.resize(name.size() - 7);
    } else if (ends_with(name, "_ci_high")) {
        rule.which = fail_rule::figure::ci_high;
        name.resize(name.size() - 8);
    }
    if (!ends_with(name, "_delta")) return refuse("'" + name + "' is not a figure");
    name.resize(name.size() - 6);
    if (name == "snr_mean") {
        rule.measure = "weighted_snr";
    } else if (name == "lsd_bin_mean" || name == "lsd_band_mean") {
        rule.measure = name;
    } else if (name == "any_band_db") {
        rule.measure = "any_band";
    } else if (name.rfind("band_", 0) == 0 && ends_with(name, "_db") && name.size() > 8) {
        // Cuts the 5 characters of "band_" and the 3 of "_db": band_12_db has 10, so 2 are left,
        // "12". The digit and length tests run before stoi, which would throw on other text.
        const std::string k = name.substr(5, name.size() - 8);
        if (k.find_first_not_of("0123456789") != std::string::npos || k.size() > 2 || std::stoi(k) > 24)
            return refuse("'" + k + "' is not a band index 0..24");
        // Going through a number drops a leading zero, so band_07_db finds the measure band_7_db.
        rule.measure = "band_" + std::to_string(std::stoi(k)) + "_db";
    } else {
        return refuse("'" + name + "_delta' is not a figure");
    }
    return true;
}

std::vector<std::string> fired_rules(const std::vector<fail_rule>& rules, const comparison& result, std::string& error)
{
    std::vector<std::string> fired;
    for (const fail_rule& rule : rules) {
        std::vector<const measure_comparison*> measures;
        for (const measure_comparison& m : result.measures)
            if (m.name == rule.measure || (rule.measure == "any_band" && m.band >= 0)) measures.push_back(&m);
        // An unknown measure discards the rules fired so far and reports an error. any_band
        // without bands is no error; it fires after the loop.
        if (measures.empty() && rule.measure != "any_band") {
            error = "--fail-if '" + rule.text + "': the tables have no " + rule.measure;
            return {};
        }
        // A band whose edges differ between the rates is judged at each rate.
        for (const measure_comparison* m : measures)
            for (const figures_row& row : figures_rows(*m)) {
                const double value = figure_of(row.figures, rule.which);
                // Both comparisons are strict: "snr_mean_delta < -0.5" fires at -0.6 but not at
                // -0.5.
                const bool fires = std::isnan(value) || (rule.below ? value < rule.bound : value > rule.bound);
                if (!fires) continue;
                const std::string name = m->name + (row.rate.empty() ? "" : " at " + row.rate + " Hz");
                std::string line = rule.text + ": ";
                if (std::isnan(value))
                    line += "no pair measured in both for " + name;
                else
                    append_format(line, "%s %s is %.17g (%ld pairs)", name.c_str(),
                                  rule.which == fail_rule::figure::mean     ? "mean_delta"
                                  : rule.which == fail_rule::figure::ci_low ? "ci_low"
                                                                             : "ci_high",
                                  value, row.figures.n);
                fired.push_back(line);
            }
        if (measures.empty()) fired.push_back(rule.text + ": no band measured in both tables");
    }
    return fired;
}

}  // namespace bandlvl
