// The HTML report of a corpus table or of a comparison: one self-contained
// page, charts as SVG written here, a small inline script for the pair table.
#pragma once

#include <string>

#include "corpus/compare.h"
#include "corpus/compared_table.h"

namespace bandlvl {

std::string table_report_html(const compared_table& table, const compare_options& options);
std::string comparison_report_html(const compared_table& baseline, const compared_table& candidate,
                                   const comparison& result, const compare_options& options);

}  // namespace bandlvl
