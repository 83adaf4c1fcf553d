// Writes the timing signal pair of signal_pair.h to two files:
//
//   make_signal_pair RATE_HZ SECONDS REFERENCE_FILE EVALUATED_FILE
//
// Both are headerless signed 16-bit little-endian samples. The content depends
// only on the arguments (and on the C library's sine).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "signal_pair.h"

namespace {

// Returns false on a short write. Splitting by value, not by memory layout, gives the same file on
// a host of either byte order.
bool write_le16(std::FILE* file, const std::vector<std::int16_t>& block)
{
    std::vector<unsigned char> bytes(block.size() * 2);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // The unsigned cast wraps modulo 65536, so the shift below brings in zeros: -2 becomes
        // 0xFFFE and is stored as FE FF.
        const auto u = static_cast<std::uint16_t>(block[i]);
        bytes[2 * i] = static_cast<unsigned char>(u & 0xff);
        bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s RATE_HZ SECONDS REFERENCE_FILE EVALUATED_FILE\n", argv[0]);
        return 2;
    }
    const long rate = std::atol(argv[1]);
    const long seconds = std::atol(argv[2]);
    // atol gives 0 for text without a leading number, so "abc" is refused here too.
    if (rate <= 0 || seconds <= 0) {
        std::fprintf(stderr, "rate and seconds must be positive\n");
        return 2;
    }
    std::FILE* ref_file = std::fopen(argv[3], "wb");
    std::FILE* eval_file = std::fopen(argv[4], "wb");
    if (!ref_file || !eval_file) {
        std::fprintf(stderr, "cannot create the output files\n");
        return 1;
    }
    bandlvl_bench::signal_pair signals{double(rate)};
    std::vector<std::int16_t> ref_block, eval_block;
    bool ok = true;
    // Blocks bound the memory used: 16000 samples go out as three blocks of 4096 and one of 3712.
    for (long left = rate * seconds; left > 0 && ok;) {
        const long count = left < 4096 ? left : 4096;
        ref_block.resize(std::size_t(count));
        eval_block.resize(std::size_t(count));
        // One generator runs through all blocks, so block boundaries leave no trace in the
        // signals, and each call keeps the pair aligned.
        for (long i = 0; i < count; ++i) signals.next(ref_block[std::size_t(i)], eval_block[std::size_t(i)]);
        ok = write_le16(ref_file, ref_block) && write_le16(eval_file, eval_block);
        left -= count;
    }
    // fclose stands first so that it runs even after a failed write; buffered bytes may fail only
    // here.
    ok = (std::fclose(ref_file) == 0) && ok;
    ok = (std::fclose(eval_file) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "write error\n");
        return 1;
    }
    return 0;
}
