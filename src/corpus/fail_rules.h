// --fail-if rules: a figure of a comparison against a bound, for a build gate.
//
// Grammar (spaces optional):  RULE  := NAME OP VALUE
//   OP    := "<" | ">"
//   NAME  := MEASURE "_delta" [ "_ci_low" | "_ci_high" ]
//   MEASURE := "snr_mean" | "lsd_bin_mean" | "lsd_band_mean" | "band_" K "_db" | "any_band_db"
//   VALUE := a decimal number (strtod, finite)
// MEASURE_delta is the mean difference candidate - baseline, _ci_low and
// _ci_high its interval's ends. any_band_db fires when any band's figure does.
// A rule on a measure without a pair measured in both fires: a gate does not
// pass on missing figures. A band that is compared per rate only (its edges
// differ between the rates) is judged at each rate.
#pragma once

#include <string>
#include <vector>

#include "corpus/compare.h"

namespace bandlvl {

struct fail_rule {
    std::string text;     // as given
    std::string measure;  // weighted_snr, lsd_bin_mean, lsd_band_mean, band_K_db, or "any_band"
    enum class figure { mean, ci_low, ci_high } which = figure::mean;
    bool below = true;  // "<"
    double bound = 0.0;
};

// False with error set when the text is not a rule of the grammar.
bool parse_fail_rule(const std::string& text, fail_rule& rule, std::string& error);

// The rules that fire, each as "RULE: MEASURE FIGURE is VALUE (N pairs)"; error set (and
// nothing fired) when a rule names a band the comparison does not have.
std::vector<std::string> fired_rules(const std::vector<fail_rule>& rules, const comparison& result,
                                     std::string& error);

}  // namespace bandlvl
