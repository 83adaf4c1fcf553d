// File names in the JSON line: escaped where JSON needs it, kept where they are
// well-formed UTF-8, and every other byte written as U+FFFD, so that the line is
// always valid JSON. The whole-run fuzz target found names with a lead byte
// above 0xf4 copied through as if they began a three-byte sequence.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "report/json_report.h"

using namespace bandlvl;

namespace {

const std::string replaced = "\xef\xbf\xbd";  // U+FFFD

std::string replacements(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) text += replaced;
    return text;
}

struct name_case {
    const char* what;
    std::string name;
    std::string read_back;  // the name as a JSON reader gets it
};

const name_case cases[] = {
    {"plain", "r.pcm", "r.pcm"},
    {"quote, backslash and control bytes", "a\"b\\c\td\x01\x1f", "a\"b\\c\td\x01\x1f"},
    {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e"},
    {"the last code point before the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
    {"the largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"a lead byte above 0xf4 (the fuzz finding)", "x\xfe\x88\xa1y", "x" + replacements(3) + "y"},
    {"0xf5 and 0xff", "\xf5\x80\x80\x80\xff", replacements(5)},
    {"an overlong two-byte form", "\xc0\xaf", replacements(2)},
    {"an overlong three-byte form", "\xe0\x80\xaf", replacements(3)},
    {"an overlong four-byte form", "\xf0\x80\x80\xaf", replacements(4)},
    {"a surrogate", "\xed\xa0\x80", replacements(3)},
    {"above U+10FFFF", "\xf4\x90\x80\x80", replacements(4)},
    {"a sequence cut short", "a\xe2\x82", "a" + replacements(2)},
    {"a lone continuation byte", "\x80z", replacements(1) + "z"},
};

class JsonNames : public testing::TestWithParam<name_case> {};

TEST_P(JsonNames, ReadBackAsValidUtf8)
{
    const name_case& c = GetParam();
    run_summary summary;
    summary.version = "1.0.0";
    summary.reference = summary.evaluated = summary.results = summary.vad = summary.mask = c.name;
    const std::string line = format_json_line(summary, analysis_result{});
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << line;
    for (const char* field : {"reference", "evaluated", "results", "vad", "mask"})
        EXPECT_EQ(record.at(field), c.read_back) << field;
}

void PrintTo(const name_case& c, std::ostream* out) { *out << c.what; }

INSTANTIATE_TEST_SUITE_P(Names, JsonNames, testing::ValuesIn(cases), [](const testing::TestParamInfo<name_case>& param) {
    std::string name;
    for (const char ch : std::string(param.param.what))
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    return name;
});

}  // namespace
