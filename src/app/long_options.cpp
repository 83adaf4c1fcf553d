// The long options: one table for the scan, the hints and the --help lines.
#include "app/long_options.h"

#include <algorithm>
#include <cstdio>

#include "app/options.h"
#include "app/value_conversions.h"
#include "bandlvl/analysis.h"
#include "bandlvl/delay.h"
#include "base/text_format.h"
#include "dsp/limits.h"
#include "dsp/rates.h"

namespace bandlvl {

namespace {

// A number of the help text as printf's %g writes it (500, 5000, 60).
std::string number(double value)
{
    std::string text;
    append_format(text, "%g", value);
    return text;
}

// "11025, 22050 and 44100 Hz": the extended rates whose longest exact window
// is below the buffers' length.
std::string rates_with_shorter_windows(int& longest)
{
    // Every match overwrites longest, so after the loop it holds the window of the last listed
    // rate in extended_rates_hz, which is the largest of them only while the table keeps its
    // windows in rising order. With no match the caller's value stays and the returned text is
    // just " Hz".
    std::vector<int> rates;
    for (int rate : extended_rates_hz) {
        if (longest_exact_window(float(rate)) < max_samples) {
            rates.push_back(rate);
            longest = longest_exact_window(float(rate));
        }
    }
    std::string text;
    // The first entry gets no separator, the last gets " and " and the others ", ". The test for
    // the first comes before the one for the last, so a single rate stands alone.
    for (std::size_t i = 0; i < rates.size(); ++i)
        text += (i == 0 ? "" : i + 1 == rates.size() ? " and " : ", ") + std::to_string(rates[i]);
    return text + " Hz";
}

std::string extended_rates_help()
{
    // The starting value is what the help shows when no rate has a shorter window. The call below
    // must finish before the text is put together, because it changes longest through its
    // reference.
    int longest = max_samples;
    const std::string limited = rates_with_shorter_windows(longest);
    return "-r may also be " + extended_rates_text() + ";\nat " + limited + " the window is at most " +
           std::to_string(longest) + " samples\n";
}

// Builds the rows in the order in which --help prints them. Help texts may span several lines, but
// each must end in a line feed, since long_options_help splits on it. The limits come from the
// constants themselves, so the help follows when they change.
std::vector<long_option> make_table()
{
    using id = long_option::id;
    using value = long_option::value;
    return {
        {id::help, "--help", value::none, "", "this text\n"},
        {id::version, "--version", value::none, "", "the version\n"},
        {id::quiet, "--quiet", value::none, "", "no banner, echo, progress or Done lines; warnings and errors stay\n"},
        {id::raw, "--raw", value::none, "",
         "read -i and -o as headerless 16-bit PCM even when they begin\n"
         "like a sound file or have the name of one\n"},
        {id::json, "--json", value::required, "FILE",
         "append one JSON line per run with settings, counts and all values\n"},
        {id::frames, "--frames", value::required, "FILE",
         "write a CSV line per frame with its flags and measures\n"
         "(FILE - for either: standard output, which then carries only that\n"
         "data; the console text goes to standard error)\n"},
        {id::threads, "--threads", value::required, "N",
         "measure on N threads, 1.." + std::to_string(max_threads) +
             " (default 1; 0: one per processor);\n"
             "every output is the same bytes for any N\n"},
        {id::delay, "--delay", value::required, "N",
         "the processed signal lags the reference by N samples (N < 0:\n"
         "it leads): its first N samples are skipped, or -N zeros put first\n"},
        {id::align, "--align", value::optional, "[MS]",
         "estimate that delay within +-MS ms (default " + number(delay_default_max_ms) + ", at most " +
             number(delay_max_ms_limit) + ")\n" + "from the first " + number(delay_default_lead_s) +
             " s and apply it; refused when unclear\n"},
        {id::extended_rates, "--extended-rates", value::none, "", extended_rates_help()},
    };
}

// Matches the whole argument exactly: neither an abbreviation nor "--json=out" is found. The
// pointer refers into the static table and so stays valid after the call.
const long_option* find_long_option(std::string_view arg)
{
    for (const long_option& option : long_option_table())
        if (option.name == arg) return &option;
    return nullptr;
}

}  // namespace

std::span<const long_option> long_option_table()
{
    // Built once, on the first call, and never changed after that. The spans, and the pointers
    // that find_long_option returns, rely on these rows staying where they are.
    static const std::vector<long_option> table = make_table();
    return table;
}

// Tries the more definite hints first: a known name before "=" gets advice on how to give its
// value, and anything else gets the nearest name in the table, if there is one.
std::string unknown_long_option(const std::string& arg)
{
    std::string why = "unknown option " + escape_controls(arg);
    const std::size_t equals = arg.find('=');
    // Without "=", equals is npos and substr yields the whole argument. The view points into arg,
    // so it needs no copy while this function runs.
    const std::string_view name = std::string_view(arg).substr(0, equals);
    if (const long_option* option = equals != std::string::npos ? find_long_option(name) : nullptr) {
        // "--quiet=1" ends here with "--quiet takes no value", while "--delay=5" goes on to the
        // next line and is told to write "--delay 5".
        if (option->takes == long_option::value::none) return why + "; " + std::string(name) + " takes no value";
        return why + "; give the value as the next argument: " + std::string(name) + " " +
               escape_controls(arg.substr(equals + 1));
    }
    std::vector<std::string_view> names;
    for (const long_option& option : long_option_table()) names.push_back(option.name);
    // Only the part before "=" is compared, so that a long value does not make a slightly mistyped
    // name look far from the right one.
    const std::string_view nearest = nearest_name(name, names);
    if (!nearest.empty()) why += "; did you mean " + std::string(nearest) + "?";
    return why;
}

std::string long_options_help()
{
    // "    --frames FILE  write ...": the descriptions in one column, 19
    // characters in.
    constexpr std::size_t column = 15;
    std::string text;
    for (const long_option& option : long_option_table()) {
        std::string head(option.name);
        if (!option.value_name.empty()) head += " " + std::string(option.value_name);
        // Pads to the column but leaves at least one space after a longer head. "--frames FILE"
        // has 13 characters and is padded to 15; "--extended-rates" has 16 and becomes 17, so its
        // first line starts two characters further right than its second.
        head.resize(std::max(column, head.size() + 1), ' ');
        std::size_t at = 0;
        while (at < option.help.size()) {
            // One past the line feed, so each piece keeps its own line end. A help text without a
            // final line feed would make npos + 1 wrap to 0, put at back to the start and keep the
            // loop running forever.
            const std::size_t end = option.help.find('\n', at) + 1;
            text += "    " + (at == 0 ? head : std::string(column, ' ')) + option.help.substr(at, end - at);
            at = end;
        }
    }
    return text;
}

// Sorts the arguments in one pass: long options set fields of the result, and the others go to
// rest for start_up. It prints nothing and does not stop at a malformed option, so a --help or
// --version further on is still found.
long_options scan_long_options(const std::vector<std::string>& args)
{
    long_options found;
    // The first malformed option says why.
    const auto malformed = [&found](std::string why) {
        if (!found.malformed) found.refusal = std::move(why);
        found.malformed = true;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Argument 0 is the program name and goes through as it is, even if it is spelled like an
        // option.
        const long_option* option = i > 0 ? find_long_option(arg) : nullptr;
        if (!option) {
            found.echoed.push_back(arg);
            found.rest.push_back(arg);
            // The value of a short option is never taken for a long option.
            if (i > 0 && arg.size() >= 2 && arg[0] == '-' && short_option_takes_value(arg[1]) &&
                i + 1 < args.size()) {
                // Both lists get the value: the first push advances i and the second reads the
                // same element. In "-t --json" the results file is therefore named "--json". The
                // test looks at the second character only, as start_up does, so that both pair
                // options with values alike.
                found.rest.push_back(args[++i]);
                found.echoed.push_back(args[i]);
            }
            continue;
        }
        const bool has_next = i + 1 < args.size();
        // The value of --threads is not echoed in its case below either. Every other long option
        // echoes its own value where it consumes it.
        if (option->which != long_option::id::threads) found.echoed.push_back(arg);
        switch (option->which) {
        case long_option::id::help:
        case long_option::id::version:
            // Only the first request takes effect: once wanted has left run, a later --help or
            // --version changes nothing.
            if (found.wanted == long_options::request::run)
                found.wanted = option->which == long_option::id::help ? long_options::request::help
                                                                      : long_options::request::version;
            break;
        case long_option::id::quiet:
            found.quiet = true;
            break;
        case long_option::id::raw:
            found.raw = true;
            break;
        case long_option::id::extended_rates:
            found.extended_rates = true;
            break;
        case long_option::id::json:
        case long_option::id::frames:
            // An empty name is refused because an empty path stands for "not given". Any other
            // argument is taken as the name, even one that begins with "--". When the option is
            // given twice, the later name replaces the earlier.
            if (!has_next || args[i + 1].empty()) {
                malformed(arg + " needs a file name as the next argument");
            } else {
                (option->which == long_option::id::json ? found.json_path : found.frames_path) = args[++i];
                found.echoed.push_back(args[i]);
            }
            break;
        case long_option::id::threads:
            if (!has_next) {
                malformed("--threads needs a number of threads");
            } else if (!parse_threads(args[++i], found.threads)) {
                // The parse above has already advanced i, so args[i] is the rejected value, which
                // does not turn up in rest as well.
                malformed("--threads takes a whole number from 0 (one per processor) to " +
                          std::to_string(max_threads) + ", not '" + escape_controls(args[i]) + "'");
            }
            break;
        case long_option::id::delay:
        case long_option::id::align: {
            const auto kind = option->which == long_option::id::delay ? long_options::alignment::given
                                                                      : long_options::alignment::estimated;
            // Giving the same option twice is accepted, and the later value counts. Only a mix of
            // the two is malformed, and the scan still goes on to read this option's value.
            if (found.align != long_options::alignment::none && found.align != kind)
                malformed("--delay and --align cannot both be given");
            found.align = kind;
            if (kind == long_options::alignment::given) {
                // The next argument is consumed only when it parses. Otherwise it stays for the
                // next turn of the loop, where it is treated like any other argument.
                if (has_next && parse_whole_number(args[i + 1], found.delay)) {
                    found.echoed.push_back(args[++i]);
                } else {
                    malformed(has_next ? "--delay takes a whole number of samples, not '" + args[i + 1] + "'"
                                       : "--delay needs a number of samples");
                }
            } else if (has_next && parse_decimal(args[i + 1], found.align_max_ms)) {
                // The value is optional, so an argument that parse_decimal declines is left in
                // place as the next option and the default range remains. The text is kept as
                // typed beside the number.
                found.align_max_ms_text = args[++i];
                found.echoed.push_back(found.align_max_ms_text);
            }
            break;
        }
        }
    }
    // Checked after the loop because the two options may come in either order. Two outputs on one
    // stream would mix JSON with CSV lines.
    if (!found.malformed && found.json_path == "-" && found.frames_path == "-")
        malformed("--json - and --frames - cannot both write to standard output");
    return found;
}

}  // namespace bandlvl
