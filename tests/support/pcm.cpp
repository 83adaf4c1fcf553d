// Test fixtures.
#include "support/pcm.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace bandlvl_test {

temp_dir::temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "bandlvl-test-XXXXXX").string();
    // mkdtemp fills in the six X in place, so pattern must be writable and then holds the folder's
    // real name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    // Failures land here instead of being thrown from a destructor. Owner rights come back first,
    // since a folder without them could not be emptied.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::int16_t> tone(std::size_t n, double amplitude, double hz, double Fs)
{
    std::vector<std::int16_t> x(n);
    // The second sine acts as noise that repeats every 977 samples. Peaks stay within 1.1 times
    // amplitude, so amplitudes up to 29788 fit 16 bits.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / Fs) +
                                        0.1 * amplitude * std::sin(double(i * i % 977))));
    return x;
}

std::vector<std::int16_t> noisy_tone(std::size_t n, double amplitude, unsigned seed)
{
    std::vector<std::int16_t> x(n);
    unsigned state = seed;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        // Bits 16 to 30 of state give 0 to 32767, hence noise from -1 to just below 1.
        const double noise = double(int(state >> 16 & 0x7fff) - 16384) / 16384.0;
        x[i] = std::int16_t(std::lround(amplitude * (std::sin(2 * M_PI * 1000 * double(i) / 16000) + 0.3 * noise)));
    }
    return x;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line end adds no empty line: two lines ends after "a" give "a" and one empty line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void write_pcm(const std::string& path, const std::vector<std::int16_t>& values)
{
    std::string bytes;
    bytes.reserve(values.size() * 2);
    for (const std::int16_t v : values) {
        // Low byte first: -2 becomes 0xfffe and is written as fe, then ff.
        const auto u = static_cast<std::uint16_t>(v);
        bytes += static_cast<char>(u & 0xff);
        bytes += static_cast<char>(u >> 8);
    }
    write_bytes(path, bytes);
}

void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, as it leaves the stream in a failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_bytes(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an exception.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace bandlvl_test
