// scratch and the helpers of the fuzz targets.
#include "scratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace bandlvl_fuzz {

// Compares only the names of direct children with fixed_, so a subfolder that isn't listed goes
// with all its contents.
void scratch::remove_others() const
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path(), ignored)) {
        if (fixed_.count(entry.path().filename().string()) == 0)
            std::filesystem::remove_all(entry.path(), ignored);
    }
}

namespace {

// Appends the low bytes of value, lowest first: 0x1234 in 2 bytes gives 34 12. bytes is at most 4,
// the width of value.
void put_le(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xffu);
}

}  // namespace

std::string wav_file(int channels, int rate, int frames)
{
    const auto data_bytes = static_cast<std::uint32_t>(channels * frames * 2);
    std::string out = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36.
    put_le(out, 36 + data_bytes, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);  // PCM
    put_le(out, static_cast<std::uint32_t>(channels), 2);
    put_le(out, static_cast<std::uint32_t>(rate), 4);
    put_le(out, static_cast<std::uint32_t>(rate * channels * 2), 4);
    put_le(out, static_cast<std::uint32_t>(channels * 2), 2);
    put_le(out, 16, 2);
    out += "data";
    put_le(out, data_bytes, 4);
    // The product wraps at 32 bits and the shift keeps its top 12, so samples repeat between runs
    // and stay within 0..4095; i = 1 gives 2531.
    for (std::uint32_t i = 0; i < data_bytes / 2; ++i) put_le(out, (i * 2654435761u) >> 20, 2);
    return out;
}

void broken(const char* rule, std::string_view detail)
{
    // The precision bounds the read, since a string_view need not end in a null.
    std::fprintf(stderr, "\n*** bandlvl broke a rule: %s\n%.*s\n", rule, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

}  // namespace bandlvl_fuzz
