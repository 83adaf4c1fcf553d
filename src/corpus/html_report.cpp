// The HTML report: summary, per-band curves, histograms, the pair table, worst and failed pairs.
#include "corpus/html_report.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "corpus/pair_frames.h"
#include "base/text_format.h"

namespace bandlvl {

namespace {

// Builds an HTML page as one string, for a single table or for a baseline and a candidate with
// their comparison. The two functions at the end join fragments from the section functions; charts
// are inline SVG, placed through a chart_frame that maps values to pixels. NaN stands for a
// missing figure: a cell shows n/a and carries null, and a chart leaves the point out. The page's
// script finds its elements by the ids and data attributes that pairs_section writes, so these
// must change together. Frame plots read the pairs' files again while the page is being built.
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// Replaces both kinds of quote as well, so the result fits between tags and inside a quoted
// attribute. Other bytes pass unchanged, and the page declares them to be UTF-8. Escaping twice
// would show the entities themselves, so callers pass raw text.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The format must take exactly one double. NaN gives n/a whatever the format, so code that writes
// a machine-readable attribute tests for NaN first and writes null instead.
std::string fixed(double value, const char* format = "%.3f")
{
    if (std::isnan(value)) return "n/a";
    std::string out;
    append_format(out, format, value);
    return out;
}

// A figure shown rounded, its full value in data-value for scripts and tests.
std::string figure_cell(const std::string& key, double value, const char* format = "%.3f")
{
    std::string out = "<td class=\"num\" data-figure=\"" + escaped(key) + "\" data-value=\"";
    out += std::isnan(value) ? std::string("null") : fixed(value, "%.17g");
    out += "\">" + fixed(value, format) + "</td>";
    return out;
}

// The index is shared: 0, 1 and 2 mean the same measures here, in measure_value and in the loops
// up to 3 below. These names also become part of the data-figure keys, so a rename changes what
// scripts look up.
const char* const measure_names[] = {"weighted_snr", "lsd_bin_mean", "lsd_band_mean"};

double measure_value(const row_values& row, int i)
{
    return i == 0 ? double(row.weighted_snr) : i == 1 ? double(row.lsd_bin_mean) : double(row.lsd_band_mean);
}

// --- SVG charts -------------------------------------------------------------

struct chart_frame {
    // Sizes and margins are in pixels; the area between the margins holds the plot. With these
    // defaults it runs from 56 to 544 across and from 16 to 216 down.
    double width = 560, height = 260, left = 56, right = 16, top = 16, bottom = 44;
    double x_min = 0, x_max = 1, y_min = 0, y_max = 1;
    // x_max must differ from x_min, or this divides by zero; the same holds for y. With the
    // defaults the plot is 560 - 56 - 16 = 488 pixels wide, so 0.5 lands at 56 + 244 = 300.
    double x(double v) const { return left + (v - x_min) / (x_max - x_min) * (width - left - right); }
    // SVG counts y downwards, so the value is subtracted from the bottom edge: with the defaults
    // y_min lands at 216 and y_max at 16.
    double y(double v) const { return height - bottom - (v - y_min) / (y_max - y_min) * (height - top - bottom); }
};

std::string coordinate(double v) { return fixed(v, "%.1f"); }

// Makes a range that a chart can divide by, with 5 % of room at both ends. Equal ends are moved
// apart first: 3 .. 3 becomes 2 .. 4 and then 1.9 .. 4.1. A range left at 0 .. 0 because no finite
// value was found is handled the same way.
void widen(double& low, double& high)
{
    if (!(high > low)) {
        low -= 1.0;
        high += 1.0;
    }
    const double pad = (high - low) * 0.05;
    low -= pad;
    high += pad;
}

// Leaves the svg element open: the caller adds its shapes and the closing tag. The ticks and grid
// lines use the frame's y range, so that must be set before this call. Later elements are painted
// over earlier ones, so the data drawn afterwards covers the grid.
std::string svg_open(const chart_frame& f, const std::string& title)
{
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" + coordinate(f.width) +
                      "\" height=\"" + coordinate(f.height) + "\" role=\"img\" aria-label=\"" + escaped(title) +
                      "\"><title>" + escaped(title) + "</title>";
    out += "<rect x=\"" + coordinate(f.left) + "\" y=\"" + coordinate(f.top) + "\" width=\"" +
           coordinate(f.width - f.left - f.right) + "\" height=\"" + coordinate(f.height - f.top - f.bottom) +
           "\" fill=\"#fafafa\" stroke=\"#999\"/>";
    // Five y ticks.
    for (int i = 0; i <= 4; ++i) {
        // The ticks split the range into four equal steps without rounding to even numbers: 0 ..
        // 11 gives 0, 2.75, 5.5, 8.25 and 11.
        const double v = f.y_min + (f.y_max - f.y_min) * i / 4.0;
        out += "<text x=\"" + coordinate(f.left - 4) + "\" y=\"" + coordinate(f.y(v) + 4) +
               "\" text-anchor=\"end\" class=\"tick\">" + fixed(v, "%.3g") + "</text>";
        out += "<line x1=\"" + coordinate(f.left) + "\" x2=\"" + coordinate(f.width - f.right) + "\" y1=\"" +
               coordinate(f.y(v)) + "\" y2=\"" + coordinate(f.y(v)) + "\" stroke=\"#e4e4e4\"/>";
    }
    return out;
}

std::string x_label(const chart_frame& f, const std::string& text)
{
    // The middle of the plot area, not of the image, since the margins differ: (56 + 560 - 16) / 2
    // = 300 with the default frame.
    return "<text x=\"" + coordinate((f.left + f.width - f.right) / 2) + "\" y=\"" + coordinate(f.height - 4) +
           "\" text-anchor=\"middle\" class=\"label\">" + escaped(text) + "</text>";
}

std::string histogram_svg(const std::vector<double>& values, const std::string& title)
{
    std::vector<double> finite;
    // One infinite value would make the range infinite and the bin arithmetic meaningless. The
    // count in the label is that of the values kept here.
    for (double v : values)
        if (std::isfinite(v)) finite.push_back(v);
    if (finite.empty()) return "<p>No value to draw for " + escaped(title) + ".</p>";
    const auto [low_it, high_it] = std::minmax_element(finite.begin(), finite.end());
    double low = *low_it, high = *high_it;
    // When the values are all equal the width would be zero and the bin index a division by zero.
    // A lone 3 gets the range 2.5 .. 3.5 and falls into bin 10, in the middle.
    if (!(high > low)) {
        low -= 0.5;
        high += 0.5;
    }
    const int bins = 20;
    std::vector<long> counts(bins, 0);
    for (double v : finite) {
        // The highest value computes to 20, one past the last bin, and the clamp puts it into bin
        // 19. Over 0 .. 10 a value of 4.9 gives 9.8 and so bin 9.
        int b = int((v - low) / (high - low) * bins);
        counts[static_cast<std::size_t>(std::clamp(b, 0, bins - 1))]++;
    }
    chart_frame f;
    f.width = 370;
    f.height = 220;
    f.x_min = low;
    f.x_max = high;
    f.y_min = 0;
    // At least one value was counted, so the tallest bin is 1 or more and the y range cannot be
    // empty. The factor leaves room above it: a tallest bin of 10 gives a scale up to 11.
    f.y_max = double(*std::max_element(counts.begin(), counts.end())) * 1.1;
    std::string out = svg_open(f, title);
    for (int b = 0; b < bins; ++b) {
        const double x0 = low + (high - low) * b / bins, x1 = low + (high - low) * (b + 1) / bins;
        const double c = double(counts[static_cast<std::size_t>(b)]);
        // A rect is placed by its top edge, so y is that of the count and the height reaches down
        // to y(0). One pixel is taken off the width as a gap: 298 / 20 = 14.9 pixels per bin leave
        // a bar of 13.9. SVG does not allow a negative width, hence the max.
        out += "<rect class=\"bar\" x=\"" + coordinate(f.x(x0)) + "\" y=\"" + coordinate(f.y(c)) + "\" width=\"" +
               coordinate(std::max(0.0, f.x(x1) - f.x(x0) - 1)) + "\" height=\"" + coordinate(f.y(0) - f.y(c)) +
               "\" fill=\"#4a7ab5\"><title>" + fixed(x0, "%.3g") + " .. " + fixed(x1, "%.3g") + ": " +
               std::to_string(counts[static_cast<std::size_t>(b)]) + "</title></rect>";
    }
    for (int i = 0; i <= 4; ++i) {
        const double v = low + (high - low) * i / 4.0;
        out += "<text x=\"" + coordinate(f.x(v)) + "\" y=\"" + coordinate(f.height - f.bottom + 14) +
               "\" text-anchor=\"middle\" class=\"tick\">" + fixed(v, "%.3g") + "</text>";
    }
    out += x_label(f, title + " (" + std::to_string(finite.size()) + " pairs)") + "</svg>";
    return out;
}

// One point per band at equal spacing, labelled with its Hz: a line through
// the centres, a shaded spread between low and high, and the files per band.
struct band_point {
    int band;
    // An upper_hz of NaN means that the edges are unknown, and the label falls back to the band's
    // number. low and high are the quartiles when bands_section fills them, and the interval's
    // ends when comparison_section does.
    double lower_hz, upper_hz, centre, low, high;
    long files;
};

// With error_bars a band gets a dot and a vertical bar; without, the dots are joined by a line
// over a shaded area. The x position is the point's place in the list, not its band number, so an
// absent band leaves no gap.
std::string band_svg(const std::vector<band_point>& points, const std::string& title, const std::string& y_text,
                     bool error_bars)
{
    if (points.empty()) return "<p>No band to draw for " + escaped(title) + ".</p>";
    chart_frame f;
    f.width = 760;
    f.height = 300;
    f.bottom = 70;
    // Half a step of room on both sides puts a point in the middle of its slot. Four points share
    // 688 pixels, 172 apiece, and the first stands at 56 + 86 = 142.
    f.x_min = -0.5;
    f.x_max = double(points.size()) - 0.5;
    double low = 0.0, high = 0.0;
    // Lets the first finite value set both ends. Starting from 0 would stretch the scale: values
    // from 5 to 7 would be drawn on 0 .. 7.
    bool first = true;
    for (const band_point& p : points)
        for (double v : {p.centre, p.low, p.high})
            if (std::isfinite(v)) {
                low = first ? v : std::min(low, v);
                high = first ? v : std::max(high, v);
                first = false;
            }
    // Must follow the loop and precede svg_open, which draws the ticks from the result. It also
    // gives a usable range when no value was finite.
    widen(low, high);
    f.y_min = low;
    f.y_max = high;
    std::string out = svg_open(f, title);
    std::string spread_top, spread_bottom, line;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const band_point& p = points[i];
        const double x = f.x(double(i));
        std::string hz = std::isnan(p.upper_hz) ? "band " + std::to_string(p.band)
                                                : fixed(p.lower_hz, "%g") + "-" + fixed(p.upper_hz, "%g");
        // The text ends at the band's x and is turned by 40 degrees about that same point, so long
        // Hz ranges run down to the left without covering one another. The larger bottom margin
        // set above makes room for them.
        out += "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(f.height - f.bottom + 12) +
               "\" text-anchor=\"end\" class=\"tick\" transform=\"rotate(-40 " + coordinate(x) + " " +
               coordinate(f.height - f.bottom + 12) + ")\">" + escaped(hz) + "</text>";
        out += "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(f.top + 12) +
               "\" text-anchor=\"middle\" class=\"files\">" + std::to_string(p.files) + "</text>";
        // The label and the file count are already written, so a band without a finite centre
        // keeps its place on the axis but gets no mark. The line then runs straight from its left
        // neighbour to its right one.
        if (!std::isfinite(p.centre)) continue;
        if (error_bars) {
            out += "<line x1=\"" + coordinate(x) + "\" x2=\"" + coordinate(x) + "\" y1=\"" + coordinate(f.y(p.low)) +
                   "\" y2=\"" + coordinate(f.y(p.high)) + "\" stroke=\"#b5452f\" stroke-width=\"2\"/>";
            out += "<circle cx=\"" + coordinate(x) + "\" cy=\"" + coordinate(f.y(p.centre)) +
                   "\" r=\"3.5\" fill=\"#b5452f\"><title>band " + std::to_string(p.band) + " (" + escaped(hz) +
                   " Hz): " + fixed(p.centre) + " [" + fixed(p.low) + ", " + fixed(p.high) + "]</title></circle>";
        } else {
            // The shaded area is one closed outline. The top edge is appended from left to right,
            // while the bottom edge is put in front of what is there and so runs from right to
            // left. For two bands: top 0, top 1, bottom 1, bottom 0. Appending both would make the
            // outline cross itself.
            spread_top += (spread_top.empty() ? "M" : " L") + coordinate(x) + " " + coordinate(f.y(p.high));
            spread_bottom = " L" + coordinate(x) + " " + coordinate(f.y(p.low)) + spread_bottom;
            line += (line.empty() ? "M" : " L") + coordinate(x) + " " + coordinate(f.y(p.centre));
            out += "<circle cx=\"" + coordinate(x) + "\" cy=\"" + coordinate(f.y(p.centre)) +
                   "\" r=\"3\" fill=\"#4a7ab5\"><title>band " + std::to_string(p.band) + " (" + escaped(hz) +
                   " Hz): mean " + fixed(p.centre) + ", p25 " + fixed(p.low) + ", p75 " + fixed(p.high) + ", " +
                   std::to_string(p.files) + " files</title></circle>";
        }
    }
    // The line marks no difference. It is drawn when 0 lies inside the scale; otherwise y(0) would
    // fall outside the plot area.
    if (error_bars && f.y_min < 0 && f.y_max > 0)
        out += "<line x1=\"" + coordinate(f.left) + "\" x2=\"" + coordinate(f.width - f.right) + "\" y1=\"" +
               coordinate(f.y(0)) + "\" y2=\"" + coordinate(f.y(0)) + "\" stroke=\"#333\"/>";
    // The path stays empty with error bars and when no centre was finite. The spread's strings are
    // filled in the same branch, so this one test covers them too.
    if (!line.empty()) {
        out += "<path d=\"" + spread_top + spread_bottom + " Z\" fill=\"#4a7ab5\" fill-opacity=\"0.2\"/>";
        out += "<path d=\"" + line + "\" fill=\"none\" stroke=\"#4a7ab5\" stroke-width=\"2\"/>";
    }
    // The text is turned about its own anchor, so it stays centred on the height of the plot at x
    // = 14.
    out += "<text x=\"14\" y=\"" + coordinate((f.top + f.height - f.bottom) / 2) +
           "\" class=\"label\" text-anchor=\"middle\" transform=\"rotate(-90 14 " +
           coordinate((f.top + f.height - f.bottom) / 2) + ")\">" + escaped(y_text) + "</text>";
    out += x_label(f, "band (Hz); the number above each band: files") + "</svg>";
    return out;
}

// Per-frame SNR over time, one line per series (at most 2000 points each).
struct frame_series {
    std::string label, colour;
    // Not owned: the frames must outlive the drawing. Entry i of start_s and of frame_snr belong
    // to the same frame, and the drawing code indexes both by the length of start_s.
    const pair_frames* frames;
};

std::string frames_svg(const std::vector<frame_series>& series, const std::string& title)
{
    chart_frame f;
    f.width = 760;
    f.height = 220;
    bool first = true;
    double x_high = 0.0, low = 0.0, high = 0.0;
    // The first pass finds one range over all series, so that a baseline and a candidate are drawn
    // to the same scale. It looks at all frames, including those that the thinning below leaves
    // out.
    for (const frame_series& one : series)
        for (std::size_t i = 0; i < one.frames->start_s.size(); ++i) {
            const double y = double(one.frames->frame_snr[i]);
            if (!std::isfinite(y)) continue;
            x_high = std::max(x_high, one.frames->start_s[i]);
            low = first ? y : std::min(low, y);
            high = first ? y : std::max(high, y);
            first = false;
        }
    widen(low, high);
    f.x_min = 0.0;
    // Without a finite frame after time 0 the axis would have no length and f.x would divide by
    // zero.
    f.x_max = x_high > 0.0 ? x_high : 1.0;
    f.y_min = low;
    f.y_max = high;
    std::string out = svg_open(f, title);
    double legend_x = f.left + 8;
    for (const frame_series& one : series) {
        const std::size_t n = one.frames->start_s.size();
        // Rounds up, so at most 2000 points remain: 2000 frames give step 1, 2001 give step 2 and
        // 1001 points, 5000 give step 3 and 1667 points. Frames in between are dropped, not
        // averaged, so a short dip can be missing from the line though the scale allows for it.
        const std::size_t step = n > 2000 ? (n + 1999) / 2000 : 1;
        std::string path;
        for (std::size_t i = 0; i < n; i += step) {
            const double y = double(one.frames->frame_snr[i]);
            // A frame without a finite SNR is left out, and the line joins the frames on either
            // side of it.
            if (!std::isfinite(y)) continue;
            path += (path.empty() ? "M" : " L") + coordinate(f.x(one.frames->start_s[i])) + " " + coordinate(f.y(y));
        }
        out += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + one.colour + "\" stroke-width=\"1.2\"/>";
        out += "<text x=\"" + coordinate(legend_x) + "\" y=\"" + coordinate(f.top + 14) + "\" class=\"label\" fill=\"" +
               one.colour + "\">" + escaped(one.label) + "</text>";
        // Estimates the label's width at 7 pixels a byte plus a gap: "baseline" has 8, so the next
        // label starts 68 pixels further on.
        legend_x += 12.0 + 7.0 * double(one.label.size());
    }
    for (int i = 0; i <= 4; ++i) {
        const double v = f.x_max * i / 4.0;
        out += "<text x=\"" + coordinate(f.x(v)) + "\" y=\"" + coordinate(f.height - f.bottom + 14) +
               "\" text-anchor=\"middle\" class=\"tick\">" + fixed(v, "%.3g") + "</text>";
    }
    return out + x_label(f, "time (s); frame SNR (dB) of the measured frames") + "</svg>";
}

// The frames of up to `count` rows (with a candidate's rows, both), measured
// again; a pair that cannot be measured says why.
std::string frames_section(const std::vector<std::pair<const compared_row*, const compared_row*>>& rows, int count)
{
    // The heading is written even when nothing is drawn, and the note below it then says so. Rows
    // are taken from the front, so the caller must pass them with the worst first.
    std::string out = "<h3>Per-frame SNR of the worst pairs</h3>\n";
    if (count <= 0 || rows.empty()) return out + "<p class=\"note\">None drawn (--frame-plots 0, or no pair).</p>\n";
    out += "<p class=\"note\">Measured again on the spot from the files the table names (relative names from "
           "the folder the report was made in).</p>\n<div class=\"row\">";
    for (std::size_t i = 0; i < rows.size() && int(i) < count; ++i) {
        // The measuring happens here, so the time to build the page grows with count. A failure
        // ends up as a note under the pair's heading, and the loop goes on with the next pair.
        const pair_frames first = measure_pair_frames(*rows[i].first);
        // Without a candidate row this stays as constructed, and the test below relies on its ok
        // being false then.
        pair_frames second;
        if (rows[i].second != nullptr) second = measure_pair_frames(*rows[i].second);
        out += "<div class=\"frames\"><h4>" + escaped(rows[i].first->values.id) + "</h4>";
        // The series point into first and second, which live until the end of this pass, so the
        // chart must be drawn before that.
        std::vector<frame_series> series;
        if (first.ok) series.push_back({rows[i].second != nullptr ? "baseline" : "frame SNR", "#4a7ab5", &first});
        if (second.ok) series.push_back({"candidate", "#b5452f", &second});
        if (!series.empty()) out += frames_svg(series, "frame SNR of " + rows[i].first->values.id);
        if (!first.ok) out += "<p class=\"note\">Frames not measured: " + escaped(first.error) + "</p>";
        if (rows[i].second != nullptr && !second.ok)
            out += "<p class=\"note\">Candidate's frames not measured: " + escaped(second.error) + "</p>";
        if (first.ok) out += "<p class=\"note\">With " + escaped(first.settings) + ".</p>";
        out += "</div>\n";
    }
    return out + "</div>\n";
}

// --- page parts ------------------------------------------------------------

const char* const page_style =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;margin:0.5em 0}td,th{border:1px solid #ccc;padding:2px 6px}"
    "th{background:#eee}td.num{text-align:right;font-variant-numeric:tabular-nums}"
    "#pairs th{cursor:pointer}.tick{font-size:10px;fill:#444}.label{font-size:12px;fill:#222}"
    ".files{font-size:9px;fill:#777}.chart{margin:4px}.note{color:#555;font-size:90%}"
    "tr.error td{background:#fde8e4}#page-errors{color:#b00}td,th{white-space:nowrap}"
    ".row{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start}.row h4{margin:0.2em 0}";

// Sorting by a header click, filtering by status, group and text; every error
// caught into #page-errors.
const char* const page_script = R"JS(
(function () {
  var errors = document.getElementById('page-errors');
  function report(message) { errors.textContent += message + '\n'; }
  window.addEventListener('error', function (e) { report('error: ' + e.message); });
  try {
    var table = document.getElementById('pairs');
    var body = table.tBodies[0];
    var status = document.getElementById('filter-status');
    var group = document.getElementById('filter-group');
    var text = document.getElementById('filter-text');
    var shown = document.getElementById('rows-shown');
    function filter() {
      var n = 0;
      Array.prototype.forEach.call(body.rows, function (row) {
        var keep = (status.value === '' || row.dataset.status === status.value) &&
                   (group.value === '' || row.dataset.group === group.value) &&
                   (text.value === '' || row.textContent.toLowerCase().indexOf(text.value.toLowerCase()) >= 0);
        row.style.display = keep ? '' : 'none';
        if (keep) n++;
      });
      shown.textContent = n;
    }
    function key(row, column) {
      var cell = row.cells[column];
      var v = cell.getAttribute('data-value');
      if (v !== null) return v === 'null' ? NaN : parseFloat(v);
      return cell.textContent;
    }
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th, column) {
      th.addEventListener('click', function () {
        var up = th.getAttribute('data-sorted') !== 'up';
        Array.prototype.forEach.call(table.tHead.rows[0].cells, function (o) { o.removeAttribute('data-sorted'); });
        th.setAttribute('data-sorted', up ? 'up' : 'down');
        var rows = Array.prototype.slice.call(body.rows);
        rows.sort(function (a, b) {
          var x = key(a, column), y = key(b, column);
          var c;
          if (typeof x === 'number') {
            var xn = isNaN(x), yn = isNaN(y);
            c = xn || yn ? (xn === yn ? 0 : xn ? 1 : -1) : x - y;
            if (xn || yn) return c;
          } else {
            c = x < y ? -1 : x > y ? 1 : 0;
          }
          return up ? c : -c;
        });
        rows.forEach(function (r) { body.appendChild(r); });
      });
    });
    [status, group].forEach(function (e) { e.addEventListener('change', filter); });
    text.addEventListener('input', filter);
    filter();
  } catch (e) {
    report('error: ' + e.message);
  }
})();
)JS";

// Leaves body and html open for page_tail. The title can hold a table's path and is escaped; the
// style is a constant and goes in as it stands. The page-errors element has to exist before the
// script runs, because the script writes its errors there.
std::string page_head(const std::string& title)
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escaped(title) +
           "</title><style>" + page_style + "</style></head><body>\n<h1>" + escaped(title) +
           "</h1>\n<pre id=\"page-errors\"></pre>\n";
}

// The script comes last so that the elements it looks up at once are already in the document. It
// needs the pairs table, which is why both reports put pairs_section before this.
std::string page_tail() { return std::string("<script>") + page_script + "</script>\n</body></html>\n"; }

// Keeps the table's row order and leaves out failed rows and values that are not finite. The
// result can be empty, which the callers have to allow for.
std::vector<double> finite_values(const compared_table& table, int measure)
{
    std::vector<double> out;
    for (const compared_row& row : table.rows)
        if (row.values.ok && std::isfinite(measure_value(row.values, measure)))
            out.push_back(measure_value(row.values, measure));
    return out;
}

// The name in which goes into the table's id and the figure keys, as in
// baseline.weighted_snr.mean. The comparison page holds two summaries, so they need different
// names to keep ids and keys apart.
std::string summary_section(const compared_table& table, const compare_options& options, const std::string& which)
{
    long ok = 0;
    for (const compared_row& row : table.rows) ok += row.values.ok ? 1 : 0;
    std::string out = "<h2>Summary</h2>\n<p>" + std::to_string(table.rows.size()) + " pairs, " + std::to_string(ok) +
                      " measured, " + std::to_string(long(table.rows.size()) - ok) + " failed. Interval: " +
                      fixed(options.level * 100.0, "%g") + " % percentile bootstrap of the mean (" +
                      std::to_string(options.resamples) + " resamples, seed " + std::to_string(options.seed) +
                      ").</p>\n<table class=\"summary\" id=\"summary-" + which + "\"><tr><th>measure</th><th>n</th><th>mean</th><th>ci_low</th>"
                      "<th>ci_high</th><th>median</th><th>p5</th><th>p95</th><th>min</th><th>max</th></tr>\n";
    for (int i = 0; i < 3; ++i) {
        std::vector<double> values = finite_values(table, i);
        // The interval and the mean are taken from the values in table order, before the sort.
        // Resampling that picks by position would give another interval for sorted values, so the
        // sort must stay after it. The quantiles and the use of front and back for min and max
        // need the sorted order.
        const interval ci = bootstrap_mean_interval(values, options.seed, options.resamples, options.level);
        const double mean = exact_mean(values);
        std::sort(values.begin(), values.end());
        const std::string name = which + "." + measure_names[i];
        out += "<tr><td>" + std::string(measure_names[i]) + "</td>" + figure_cell(name + ".n", double(values.size()), "%.0f") +
               figure_cell(name + ".mean", mean) + figure_cell(name + ".ci_low", ci.low) +
               figure_cell(name + ".ci_high", ci.high) + figure_cell(name + ".median", median_of(values)) +
               figure_cell(name + ".p5", sorted_quantile(values, 0.05)) +
               figure_cell(name + ".p95", sorted_quantile(values, 0.95)) +
               figure_cell(name + ".min", values.empty() ? nan_value : values.front()) +
               figure_cell(name + ".max", values.empty() ? nan_value : values.back()) + "</tr>\n";
    }
    return out + "</table>\n";
}

std::string rate_text(double Fs) { return Fs > 0 ? fixed(Fs, "%g") + " Hz" : "rate not given"; }

std::string bands_section(const compared_table& table)
{
    // Keyed by rate and then by band, since the same band number can have other edges at another
    // rate. The maps iterate in ascending order, which gives the order of the charts and of the
    // bands in them.
    std::map<double, std::map<int, std::vector<double>>> by_rate;
    std::map<double, std::map<int, std::pair<double, double>>> hz;
    for (const compared_row& row : table.rows) {
        if (!row.values.ok) continue;
        for (int k = 0; k < n_band_edges; ++k) {
            const auto i = static_cast<std::size_t>(k);
            if (!row.values.bands[i].present || !std::isfinite(row.values.bands[i].ratio_db)) continue;
            by_rate[row.Fs][k].push_back(row.values.bands[i].ratio_db);
            // emplace keeps the first entry, so the edges shown come from the first row that has
            // this band at this rate. The entry is made together with the value above, so the
            // lookup below always finds one.
            hz[row.Fs].emplace(k, std::make_pair(row.lower_hz[i], row.upper_hz[i]));
        }
    }
    std::string out = "<h2>Per band</h2>\n<p class=\"note\">Per rate: the mean band ratio over the files that have "
                      "the band (line), the spread from the 25th to the 75th percentile (shaded), and above each "
                      "band the number of files.</p>\n";
    for (auto& [Fs, bands] : by_rate) {
        std::vector<band_point> points;
        for (auto& [k, values] : bands) {
            // sorted_quantile needs sorted values. Sorting in place is fine here, as the lists are
            // not used again.
            std::sort(values.begin(), values.end());
            const auto& edges = hz[Fs][k];
            points.push_back({k, edges.first, edges.second, exact_mean(values), sorted_quantile(values, 0.25),
                              sorted_quantile(values, 0.75), long(values.size())});
        }
        out += "<h3>" + rate_text(Fs) + "</h3>\n" + band_svg(points, "band ratios at " + rate_text(Fs), "ratio (dB)", false) + "\n";
    }
    return out;
}

std::string histograms_section(const compared_table& table)
{
    std::string out = "<h2>Distributions</h2>\n<div class=\"row\">";
    for (int i = 0; i < 3; ++i) out += histogram_svg(finite_values(table, i), measure_names[i]) + "\n";
    return out + "</div>\n";
}

// The page's script sorts by data-value and not by the rounded text, so 1.23456 and 1.23449 keep
// their order. It reads null as NaN and puts such rows last in both directions.
std::string number_cell(double value)
{
    std::string out = "<td class=\"num\" data-value=\"";
    out += std::isnan(value) ? std::string("null") : fixed(value, "%.17g");
    return out + "\">" + fixed(value) + "</td>";
}

std::string pairs_section(const compared_table& table, const compared_table* candidate, int group_by)
{
    // Looks up candidate rows by id. The pointers lead into candidate->rows, which must not change
    // while the map is in use, and the first row wins if an id occurs twice.
    std::map<std::string, const compared_row*> other;
    if (candidate != nullptr)
        for (const compared_row& row : candidate->rows) other.emplace(row.values.id, &row);
    std::set<std::string> groups;
    // A group_by of 0 is raised to 1, so the filter still has groups. The rows below must use the
    // same level, because the script compares a row's data-group with the chosen option for
    // equality.
    for (const compared_row& row : table.rows) groups.insert(group_of(row.values.id, std::max(group_by, 1)));
    std::string out = "<h2>Pairs</h2>\n<p>Status <select id=\"filter-status\"><option value=\"\">all</option>"
                      "<option value=\"ok\">ok</option><option value=\"error\">error</option></select> "
                      "Group <select id=\"filter-group\"><option value=\"\">all</option>";
    for (const std::string& g : groups) out += "<option value=\"" + escaped(g) + "\">" + escaped(g.empty() ? "(none)" : g) + "</option>";
    out += "</select> Text <input id=\"filter-text\" type=\"search\"> <span id=\"rows-shown\"></span> of " +
           std::to_string(table.rows.size()) +
           " shown. Click a column's header to sort. A pair was measured (ok) or has its error; the table's "
           "warnings column names what a measured pair should be looked at for.</p>\n<table id=\"pairs\"><thead><tr><th>id</th><th>group</th><th>status</th>"
           "<th>Fs</th><th>weighted_snr</th><th>lsd_bin_mean</th><th>lsd_band_mean</th>";
    if (candidate != nullptr)
        out += "<th>candidate status</th><th>candidate weighted_snr</th><th>weighted_snr delta</th>"
               "<th>lsd_bin_mean delta</th><th>lsd_band_mean delta</th>";
    out += "<th>error</th></tr></thead><tbody>\n";
    // The rows are those of the first table; a pair that is in the candidate alone gets no row
    // here. The cells must be written in the order of the header, since sorting goes by column
    // position.
    for (const compared_row& row : table.rows) {
        const row_values& v = row.values;
        const std::string group = group_of(v.id, std::max(group_by, 1));
        const compared_row* c = nullptr;
        if (candidate != nullptr) {
            const auto found = other.find(v.id);
            if (found != other.end()) c = found->second;
        }
        // With a candidate, a pair missing or failed there also counts as an error for the filter
        // and the colour. The status column still shows the first table's own result, so a row
        // found under error can read ok there.
        const bool failed = !v.ok || (candidate != nullptr && (c == nullptr || !c->values.ok));
        out += "<tr data-status=\"" + std::string(failed ? "error" : "ok") + "\" data-group=\"" + escaped(group) +
               "\"" + (failed ? " class=\"error\"" : "") + "><td>" + escaped(v.id) + "</td><td>" + escaped(group) +
               "</td><td>" + (v.ok ? "ok" : "error") + "</td>" + number_cell(row.Fs > 0 ? row.Fs : nan_value);
        for (int i = 0; i < 3; ++i) out += number_cell(v.ok ? measure_value(v, i) : nan_value);
        std::string error = row.error;
        if (candidate != nullptr) {
            // A delta needs both sides measured; otherwise its three cells are n/a. The
            // candidate's own weighted SNR is shown whenever the candidate was measured, even if
            // the baseline failed.
            const bool both = c != nullptr && c->values.ok && v.ok;
            out += std::string("<td>") + (c == nullptr ? "missing" : c->values.ok ? "ok" : "error") + "</td>";
            out += number_cell(c != nullptr && c->values.ok ? measure_value(c->values, 0) : nan_value);
            for (int i = 0; i < 3; ++i)
                out += number_cell(both ? measure_value(c->values, i) - measure_value(v, i) : nan_value);
            // Both sides' reasons share one cell: a baseline error x and a missing candidate row
            // give "x; not in the candidate".
            if (c == nullptr) error += (error.empty() ? "" : "; ") + std::string("not in the candidate");
            else if (!c->error.empty()) error += (error.empty() ? "candidate: " : "; candidate: ") + c->error;
        }
        out += "<td>" + escaped(error) + "</td></tr>\n";
    }
    return out + "</tbody></table>\n";
}

// The text in which follows the heading as it is, so it brings its own leading space and is not
// escaped; the callers pass literals.
std::string failed_section(const compared_table& table, const char* which)
{
    std::string rows;
    for (const compared_row& row : table.rows)
        if (!row.values.ok) rows += "<tr><td>" + escaped(row.values.id) + "</td><td>" + escaped(row.error) + "</td></tr>\n";
    std::string out = "<h2>Failed pairs" + std::string(which) + "</h2>\n";
    if (rows.empty()) return out + "<p>None.</p>\n";
    return out + "<table class=\"failed\"><tr><th>id</th><th>reason</th></tr>\n" + rows + "</table>\n";
}

std::string worst_table_section(const compared_table& table, int worst, int frame_plots)
{
    // Sorting pointers leaves the table in its own order for the sections that come after. They
    // lead into table.rows, which must stay as it is until the section is finished.
    std::vector<const compared_row*> ok;
    for (const compared_row& row : table.rows)
        if (row.values.ok) ok.push_back(&row);
    // A stable sort keeps pairs of equal SNR in table order, so which of them make the cut at the
    // end of the list does not depend on the sort.
    std::stable_sort(ok.begin(), ok.end(), [](const compared_row* a, const compared_row* b) {
        return a->values.weighted_snr < b->values.weighted_snr;
    });
    std::string out = "<h2>Worst pairs</h2>\n<p>The " + std::to_string(worst) +
                      " pairs with the lowest weighted SNR.</p>\n<table id=\"worst\"><tr><th>id</th><th>weighted_snr</th>"
                      "<th>lsd_bin_mean</th><th>lsd_band_mean</th></tr>\n";
    for (std::size_t i = 0; i < ok.size() && int(i) < worst; ++i) {
        out += "<tr><td>" + escaped(ok[i]->values.id) + "</td>";
        for (int m = 0; m < 3; ++m) out += number_cell(measure_value(ok[i]->values, m));
        out += "</tr>\n";
    }
    std::vector<std::pair<const compared_row*, const compared_row*>> rows;
    // Passes all measured rows, lowest SNR first, so the number of plots is bounded by frame_plots
    // alone and may exceed worst. The null second entry marks a report without a candidate.
    for (const compared_row* row : ok) rows.emplace_back(row, nullptr);
    return out + "</table>\n" + frames_section(rows, frame_plots);
}

std::string comparison_section(const comparison& r)
{
    std::string out = "<h2>Comparison: candidate - baseline</h2>\n<p>" + std::to_string(r.measured_in_both) +
                      " pairs measured in both of " + std::to_string(r.matched) + " matched; " +
                      std::to_string(r.only_in_baseline.size()) + " only in the baseline, " +
                      std::to_string(r.only_in_candidate.size()) + " only in the candidate. Interval: " +
                      fixed(r.options.level * 100.0, "%g") + " % percentile bootstrap of the mean difference (" +
                      std::to_string(r.options.resamples) + " resamples, seed " + std::to_string(r.options.seed) +
                      "); p: two-sided Wilcoxon signed-rank test, Holm's correction over the bands; effect size: "
                      "matched-pairs rank-biserial correlation; ties within " + fixed(r.options.tie_tolerance, "%g") +
                      ". An interval that excludes 0 with a small p says the change is more than chance; wins and "
                      "losses say how many pairs it helps.</p>\n<table id=\"comparison\"><tr><th>measure</th>"
                      "<th>better</th><th>n</th><th>mean_delta</th><th>ci_low</th><th>ci_high</th><th>median_delta</th>"
                      "<th>p_value</th><th>p_holm</th><th>effect_size</th><th>wins</th><th>ties</th><th>losses</th></tr>\n";
    for (const measure_comparison& measure : r.measures)
        for (const figures_row& row : figures_rows(measure)) {
            const measure_comparison& m = row.measure;
            const measure_figures& f = row.figures;
            // A band's figures at one rate only: compare.band_K_db.by_rate.RATE.
            const std::string k = "compare." + m.name + (row.rate.empty() ? "" : ".by_rate." + row.rate);
            std::string label = m.name + (row.rate.empty() ? "" : " at " + row.rate + " Hz");
            if (!row.hz.empty()) label += " (" + row.hz + ")";
            // With no pairs the p-value and the effect size are replaced by NaN, so the cells read
            // n/a rather than whatever the test result holds. Holm's correction runs over the
            // bands, so the other measures get an empty cell that keeps the columns aligned.
            out += "<tr><td>" + escaped(label) + "</td><td>" + escaped(better_text(m, r.options.band_target_db)) +
                   "</td>" + figure_cell(k + ".n", double(f.n), "%.0f") + figure_cell(k + ".mean_delta", f.mean_delta) +
                   figure_cell(k + ".ci_low", f.ci.low) + figure_cell(k + ".ci_high", f.ci.high) +
                   figure_cell(k + ".median_delta", f.median_delta) +
                   figure_cell(k + ".p_value", f.n > 0 ? f.test.p_value : nan_value, "%.3g") +
                   (m.band >= 0 ? figure_cell(k + ".p_holm", f.n > 0 ? f.p_holm : nan_value, "%.3g") : "<td></td>") +
                   figure_cell(k + ".effect_size", f.n > 0 ? f.test.effect_size : nan_value, "%+.2f") +
                   figure_cell(k + ".wins", double(f.wins), "%.0f") + figure_cell(k + ".ties", double(f.ties), "%.0f") +
                   figure_cell(k + ".losses", double(f.losses), "%.0f") + "</tr>\n";
        }
    out += "</table>\n";
    // The mean difference becomes the centre, the interval's ends low and high, and the number of
    // pairs the count above the band. A bar that stays clear of the zero line is an interval that
    // excludes 0.
    std::vector<band_point> points;
    for (const measure_comparison& m : r.measures)
        if (m.band >= 0 && m.pooled)  // a band not pooled over the rates has its rows in the table only
            points.push_back({m.band, m.lower_hz, m.upper_hz, m.all.mean_delta, m.all.ci.low, m.all.ci.high, m.all.n});
    out += "<h3>Band ratio differences with their intervals</h3>\n" +
           band_svg(points, "mean band ratio difference", "candidate - baseline (dB)", true) + "\n";
    out += "<h3>Worst regressions</h3>\n<p>Per measure the pairs with the largest losses (beyond the tie "
           "tolerance), by id.</p>\n<div class=\"row\">";
    for (const measure_comparison& m : r.measures) {
        // A measure without a loss beyond the tie tolerance gets no table.
        if (m.worst.empty()) continue;
        out += "<div><h4>" + escaped(m.name) + "</h4><table class=\"regressions\"><tr><th>id</th><th>baseline</th>"
               "<th>candidate</th><th>delta</th></tr>\n";
        for (const pair_delta& p : m.worst)
            out += "<tr><td>" + escaped(p.id) + "</td>" + number_cell(p.baseline) + number_cell(p.candidate) +
                   number_cell(p.delta) + "</tr>\n";
        out += "</table></div>\n";
    }
    return out + "</div>\n";
}

// The worst weighted_snr regressions with both systems' frames.
std::string comparison_frames(const compared_table& baseline, const compared_table& candidate, const comparison& r)
{
    // The comparison holds ids, while measuring the frames needs the full rows, so both tables are
    // indexed by id first.
    std::map<std::string, const compared_row*> base, cand;
    for (const compared_row& row : baseline.rows) base.emplace(row.values.id, &row);
    for (const compared_row& row : candidate.rows) cand.emplace(row.values.id, &row);
    std::vector<std::pair<const compared_row*, const compared_row*>> rows;
    // at throws for an id that a table lacks, so the comparison must have been made from these
    // same two tables.
    for (const measure_comparison& m : r.measures)
        if (m.name == "weighted_snr")
            for (const pair_delta& p : m.worst) rows.emplace_back(base.at(p.id), cand.at(p.id));
    return frames_section(rows, r.options.frame_plots);
}

std::string delta_histograms(const compared_table& baseline, const compared_table& candidate)
{
    std::map<std::string, const compared_row*> other;
    for (const compared_row& row : candidate.rows) other.emplace(row.values.id, &row);
    std::string out = "<h3>Paired differences</h3>\n<div class=\"row\">";
    for (int i = 0; i < 3; ++i) {
        std::vector<double> deltas;
        for (const compared_row& row : baseline.rows) {
            const auto found = other.find(row.values.id);
            // Pairs the rows by id, not by position, and needs both sides measured. The delta is
            // candidate minus baseline, so values to the right of 0 are pairs where the
            // candidate's figure is higher. A delta that is not finite is dropped by
            // histogram_svg.
            if (row.values.ok && found != other.end() && found->second->values.ok)
                deltas.push_back(measure_value(found->second->values, i) - measure_value(row.values, i));
        }
        out += histogram_svg(deltas, std::string(measure_names[i]) + " delta") + "\n";
    }
    return out + "</div>\n";
}

}  // namespace

// The worst pairs come before the failed ones and the full table is last. The null candidate makes
// pairs_section leave out the candidate and delta columns.
std::string table_report_html(const compared_table& table, const compare_options& options)
{
    return page_head("bandlvl-corpus report: " + table.path) + summary_section(table, options, "table") + bands_section(table) +
           histograms_section(table) + worst_table_section(table, options.worst, options.frame_plots) + failed_section(table, "") +
           pairs_section(table, nullptr, options.group_by) + page_tail();
}

// result must come from these two tables, as its ids are looked up in them. The comparison
// sections take their settings from result.options and the summaries from options; if the two
// differ, the page shows intervals made with different settings. The pair table lists the
// baseline's pairs, with the candidate's figures beside them.
std::string comparison_report_html(const compared_table& baseline, const compared_table& candidate,
                                   const comparison& result, const compare_options& options)
{
    return page_head("bandlvl-corpus comparison: " + candidate.path + " against " + baseline.path) +
           comparison_section(result) + comparison_frames(baseline, candidate, result) +
           delta_histograms(baseline, candidate) + "<h2>Baseline: " +
           escaped(baseline.path) + "</h2>\n" + summary_section(baseline, options, "baseline") +
           bands_section(baseline) + histograms_section(baseline) + "<h2>Candidate: " + escaped(candidate.path) +
           "</h2>\n" + summary_section(candidate, options, "candidate") + bands_section(candidate) +
           histograms_section(candidate) +
           failed_section(baseline, " in the baseline") + failed_section(candidate, " in the candidate") +
           pairs_section(baseline, &candidate, options.group_by) + page_tail();
}

}  // namespace bandlvl
