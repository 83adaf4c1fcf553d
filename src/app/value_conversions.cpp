// The conversions of option values from their text.
#include "app/value_conversions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "bandlvl/analysis.h"

namespace bandlvl {

// Turns option text into numbers in two ways. The lenient functions ignore whatever follows the
// number and report no error, so "12ab" gives 12. The strict ones return a bool and assign value
// only after the last check has passed.
std::int32_t parse_int32(const std::string& text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::int16_t parse_int16(const std::string& text)
{
    // The clamp comes before the cut to 16 bits: 3000000000 becomes 2147483647, whose low 16 bits
    // give -1.
    return static_cast<std::int16_t>(parse_int32(text));
}

float parse_single(const std::string& text)
{
    return round_to_single(std::strtod(text.c_str(), nullptr));
}

bool parse_threads(const std::string& text, int& value)
{
    // Nine digits are at most 999999999, so std::stoi cannot overflow and throw. Leading zeros
    // count towards the nine.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const int parsed = std::stoi(text);
    if (parsed > max_threads) return false;
    value = parsed;
    return true;
}

bool parse_whole_number(const std::string& text, std::int64_t& value)
{
    // strtoll would skip leading blanks, and would leave end at the end of an empty text, so both
    // are refused first.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno == ERANGE) return false;
    value = parsed;
    return true;
}

bool parse_decimal(const std::string& text, double& value)
{
    const std::size_t first = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // Keeps out the blanks, "inf" and "nan" that strtod itself would accept.
    if (text.size() <= first || !(std::isdigit(static_cast<unsigned char>(text[first])) || text[first] == '.'))
        return false;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // Refuses trailing text such as "5ms", and a lone point, for which strtod converts nothing.
    if (end != text.c_str() + text.size()) return false;
    value = parsed;
    return true;
}

}  // namespace bandlvl
