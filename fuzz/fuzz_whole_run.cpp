// Fuzz target: whole runs, in-process, from the files to the results report.
//
// Input layout (all values little-endian):
//   byte 0      rate: one of 8000, 16000, 32000, 48000, 16000.0001, 8000, 44100, "abc"
//   bytes 1-2   -f value, a 16-bit integer written in decimal
//   bytes 3-4   -l value, likewise
//   byte 5      -k value, 0..4 (4 is refused)
//   bytes 6, 7  -b and -c values, -1..25 (the ends are refused)
//   byte 8      flags: 1 -m, 2 a VAD file, 4 a mask file, 8 the evaluated signal
//               is a copy of the reference, 16 --quiet, 32 --json, 64 --frames,
//               128 neither -f nor -l (the default lengths)
//   bytes 9-14  byte counts of the reference, the evaluated and the VAD file
//   byte 15     the count n (0..15) of the bytes that follow
//   n bytes     appended to every file name ('/', NUL and line feeds become '_',
//               so that the console's own lines stay recognisable)
//   then        the reference, evaluated and VAD bytes; the rest is the mask file
// The files are written into a scratch folder and the run appends to a results
// file there that already holds a line. The signals are cut so that a run does
// a bounded amount of transform work, whatever the lengths.
//
// Each input runs twice. Both runs must end alike, print the same text and
// append the same report (no state survives a run); a failing run leaves the
// results and JSON files as they were; a report is whole and holds only
// finite numbers; the JSON line is valid JSON that agrees with the report.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/console.h"
#include "app/run.h"
#include "scratch.h"

using bandlvl_fuzz::broken;
using bandlvl_fuzz::require;

namespace {

constexpr std::size_t header_bytes = 16;
// Frames times transform length, at most: a few milliseconds per run.
constexpr long work_budget = 1L << 15;
const std::string earlier_results = "an earlier report\n";
const std::string earlier_json = "{\"earlier\":true}\n";
const std::string closing_rule =
    "\n--------------------------------------------------------------------------------------------------------------\n\n";

bandlvl_fuzz::scratch* folder = nullptr;

struct fuzz_run {
    std::vector<std::string> args;
    std::string results_path;
    std::string json_path;
    std::string frames_path;
    bool json = false;
    bool frames = false;
    bool compact = false;
    bool quiet = false;
};

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The length the tool will take for a -f or -l value (0: the fallback).
long length_used(std::int16_t value, long fallback)
{
    if (value > 4096) return 4096;
    return value == 0 ? fallback : value;
}

fuzz_run build(const std::uint8_t* data, std::size_t size)
{
    static const char* const rates[] = {"8000", "16000", "32000", "48000", "16000.0001", "8000", "44100", "abc"};
    static const long frame_defaults[] = {160, 320, 640, 960, 320, 160, 882, 0};
    const std::uint8_t* h = data;
    const unsigned rate = h[0] % 8u;
    const auto l_frame = static_cast<std::int16_t>(u16(h + 1));
    const auto l_fft = static_cast<std::int16_t>(u16(h + 3));
    const std::uint8_t flags = h[8];
    const bool default_lengths = (flags & 128) != 0;

    fuzz_run run;
    run.compact = (flags & 1) != 0;
    run.quiet = (flags & 16) != 0;
    run.json = (flags & 32) != 0;
    run.frames = (flags & 64) != 0;

    // Split the rest into the four files.
    std::size_t at = header_bytes;
    auto take = [&](std::size_t wanted) {
        const std::size_t n = std::min(wanted, size - at);
        std::string bytes(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return bytes;
    };
    std::string suffix = take(h[15] % 16u);
    for (char& c : suffix)
        if (c == '/' || c == '\0' || c == '\n') c = '_';
    std::string ref = take(u16(h + 9));
    std::string eval = take(u16(h + 11));
    const std::string vad = take(u16(h + 13));
    const std::string mask = take(size - at);
    if (flags & 8) eval = ref;

    // Bound the work: every frame transforms at most max(l_fft, 960) samples
    // (the band step raises a short window to at most 960).
    const long frame = default_lengths ? frame_defaults[rate] : length_used(l_frame, frame_defaults[rate]);
    const long window = default_lengths ? frame : length_used(l_fft, frame);
    if (frame >= 1 && window >= 1) {
        const long frames = std::max(1L, work_budget / std::max({window, frame, 960L}));
        const auto max_bytes = static_cast<std::size_t>(2 * (frames * frame + window));
        if (ref.size() > max_bytes) ref.resize(max_bytes);
        if (eval.size() > max_bytes) eval.resize(max_bytes);
    }
    folder->remove_others();
    const auto name = [&](const char* base) { return folder->file(base + suffix); };
    bandlvl_test::write_bytes(name("ref"), ref);
    bandlvl_test::write_bytes(name("eval"), eval);
    bandlvl_test::write_bytes(name("vad"), vad);
    bandlvl_test::write_bytes(name("mask"), mask);
    bandlvl_test::write_bytes(name("results"), earlier_results);
    bandlvl_test::write_bytes(name("json"), earlier_json);
    bandlvl_test::write_bytes(name("frames"), "");
    run.results_path = name("results");
    run.json_path = name("json");
    run.frames_path = name("frames");

    run.args = {"bandlvl", "-i", name("ref"), "-o", name("eval"), "-t", run.results_path, "-r", rates[rate]};
    if (!default_lengths) {
        run.args.insert(run.args.end(), {"-f", std::to_string(l_frame), "-l", std::to_string(l_fft)});
    }
    run.args.insert(run.args.end(), {"-k", std::to_string(h[5] % 5), "-b", std::to_string(h[6] % 27 - 1), "-c",
                                     std::to_string(h[7] % 27 - 1)});
    if (run.compact) run.args.push_back("-m");
    if (flags & 2) run.args.insert(run.args.end(), {"-v", name("vad")});
    if (flags & 4) run.args.insert(run.args.end(), {"-s", name("mask")});
    if (run.quiet) run.args.push_back("--quiet");
    if (run.json) run.args.insert(run.args.end(), {"--json", run.json_path});
    if (run.frames) run.args.insert(run.args.end(), {"--frames", run.frames_path});
    return run;
}

struct run_output {
    int status;
    std::string console;
    std::string results;
    std::string json;
    std::string frames;
};

run_output run_once(const fuzz_run& run)
{
    bandlvl::string_console out;
    const int status = bandlvl::run(run.args, out);
    return {status, out.text(), bandlvl_test::read_bytes(run.results_path), bandlvl_test::read_bytes(run.json_path),
            bandlvl_test::read_bytes(run.frames_path)};
}

bool has_non_finite(const std::string& text)
{
    return text.find("nan") != std::string::npos || text.find("inf") != std::string::npos;
}

// A band line as the per-band report prints it, from the values of the JSON line.
std::string band_text(const nlohmann::json& band)
{
    char line[200];
    std::snprintf(line, sizeof line,
                  "Ener Ratio (Out/In) for critical band %2i (%5.0f Hz - %5.0f Hz) =%+10.6f dB (%+7.2f%%)\n",
                  band.at("band").get<int>(), band.at("lower_hz").get<double>(), band.at("upper_hz").get<double>(),
                  band.at("ratio_db").get<double>(), band.at("ratio_percent").get<double>());
    return line;
}

bool is_utf8(const std::string& text)
{
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// The JSON line parses, names the files, and agrees with the text report.
void check_json(const fuzz_run& run, const std::string& line, const std::string& report, std::size_t command_size)
{
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    require(!j.is_discarded() && j.is_object(), "the JSON line is valid JSON", line);
    try {
        if (is_utf8(run.results_path))
            require(j.at("results") == run.results_path, "the JSON line names the results file", line);
        require(j.at("compact_output") == run.compact, "the JSON line tells the layout", line);
        const long read = j.at("frames_read"), measured = j.at("frames_measured"), active = j.at("vad_active_frames");
        require(0 <= active && active <= measured && measured <= read, "the JSON counts nest", line);
        if (run.compact) return;
        std::string bands;
        for (const auto& band : j.at("bands")) bands += band_text(band);
        // The band lines lie between the "For ... Frames" line and the closing rule.
        const std::size_t first = report.find('\n', command_size) + 1;
        require(report.compare(first, report.size() - closing_rule.size() - first, bands) == 0,
                "the JSON bands are the report's band lines", line);
    } catch (const nlohmann::json::exception& e) {
        broken("the JSON line has every documented field", e.what());
    }
}

// A successful run appended one whole report, and one JSON line when asked.
void check_report(const fuzz_run& run, const run_output& first, const std::string& report)
{
    require(!report.empty() && report.back() == '\n', "a report ends with a line feed", first.console);
    std::string command;
    for (const std::string& arg : run.args) command += arg + ' ';
    command += '\n';
    if (run.compact) {
        require(report.find('\n') == report.size() - 1, "a compact report is one line", report);
        require(!has_non_finite(report), "a report holds finite numbers only", report);
    } else {
        require(report.rfind(command, 0) == 0, "a per-band report starts with the command line", report);
        // The numbers follow the command line, whose file names could hold "nan".
        require(!has_non_finite(report.substr(command.size())), "a report holds finite numbers only", report);
        require(report.size() >= closing_rule.size() &&
                    report.compare(report.size() - closing_rule.size(), closing_rule.size(), closing_rule) == 0,
                "a per-band report ends with the closing rule", report);
    }
    if (!run.quiet) {
        const std::string done = "\n Done.\n\n\n";
        require(first.console.size() >= done.size() &&
                    first.console.compare(first.console.size() - done.size(), done.size(), done) == 0,
                "a finished run ends its console text with Done", first.console);
    }
    if (run.json) {
        require(first.json.rfind(earlier_json, 0) == 0, "the JSON file keeps its earlier content");
        const std::string line = first.json.substr(earlier_json.size());
        require(!line.empty() && line.find('\n') == line.size() - 1, "a run appends one JSON line", line);
        check_json(run, line, report, command.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static bandlvl_fuzz::scratch scratch_folder;
    folder = &scratch_folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < header_bytes) return 0;
    const fuzz_run run = build(data, size);

    const run_output first = run_once(run);
    require(first.status >= 0 && first.status <= 2, "the status is 0, 1 or 2", first.console);
    require(first.results.rfind(earlier_results, 0) == 0, "the earlier results stay", first.results);
    const std::string report = first.results.substr(earlier_results.size());
    if (first.status == 0) {
        check_report(run, first, report);
    } else {
        require(report.empty(), "a failing run appends nothing to the results file", first.console);
        require(first.json == earlier_json, "a failing run appends nothing to the JSON file", first.console);
        require(first.console.find("\n Done.\n\n") == std::string::npos, "a failing run is not done", first.console);
    }

    const run_output second = run_once(run);
    require(second.status == first.status, "a second run ends alike", second.console);
    require(second.console == first.console, "a second run prints the same", second.console);
    require(second.results == earlier_results + report + report, "a second run appends the same report",
            second.results);
    require(second.frames == first.frames, "a second run writes the same frames file");
    if (first.status == 0 && run.json)
        require(second.json == first.json + first.json.substr(earlier_json.size()), "a second run appends the same JSON line");
    return 0;
}
