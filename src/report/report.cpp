// The text of the results report in both layouts, from an analysis result.
#include "report/report.h"

#include "base/text_format.h"

namespace bandlvl {

// Builds one report as a string and hands it back, so that writing it is left to the caller. The
// compact layout returns early with one line; otherwise the arguments, the frames line and one
// line per band follow in that order, closed by a dashed rule.
std::string format_report(const report_layout& layout, const analysis_result& result)
{
    std::string out;
    if (layout.compact_output) {
        append_format(out, "%6.2f,\t", double(result.weighted_snr));
        append_format(out, "%f,\t", double(result.lsd_bin_mean));
        append_format(out, "%f\n", double(result.lsd_band_mean));
        return out;
    }

    // A space follows each argument, the last one too: the arguments a and b give "a b " before
    // the line end.
    for (const std::string& arg : layout.args) {
        out += arg;
        out += ' ';
    }
    out += '\n';
    append_format(out, "For %s Frames\n", layout.vad_given ? "Only ACTIVE" : "all");
    for (const band_values& line : result.bands) {
        append_format(out,
                      "Ener Ratio (Out/In) for critical band %2i (%5.0f Hz - %5.0f Hz) =%+10.6f dB "
                      "(%+7.2f%%)\n",
                      line.band, line.lower_hz, line.upper_hz, line.ratio_db, line.ratio_percent);
    }
    out += "\n--------------------------------------------------------------------------------------------------------------\n\n";
    return out;
}

}  // namespace bandlvl
