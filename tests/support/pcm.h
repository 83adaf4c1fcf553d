// Test fixtures: temporary folders, test signals and little-endian 16-bit files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bandlvl_test {

// A fresh folder under the system's temporary directory, removed with the object.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// n samples of a sine at hz with a little deterministic noise, sampled at Fs.
std::vector<std::int16_t> tone(std::size_t n, double amplitude, double hz, double Fs);

// n samples at 16000 Hz of a 1000 Hz sine with 30 % pseudo-random noise from seed.
std::vector<std::int16_t> noisy_tone(std::size_t n, double amplitude, unsigned seed);

// The lines of text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

void write_pcm(const std::string& path, const std::vector<std::int16_t>& values);
void write_bytes(const std::string& path, const std::string& bytes);
std::string read_bytes(const std::string& path);

}  // namespace bandlvl_test
