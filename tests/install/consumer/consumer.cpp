// A program built against the installed library only: it measures a pair of
// files it writes with measure_files, the same samples with analyze, and a
// pair whose reference is missing.
#include <bandlvl/analysis.h>
#include <bandlvl/files.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes headerless 16-bit samples and truncates an existing file. The folder must already exist,
// since fopen creates none, and a false return makes main stop before it measures.
bool write_pcm(const std::string& path, const std::vector<std::int16_t>& samples)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    for (std::int16_t s : samples) {
        // The low byte goes first whatever the host's byte order: -3 is 0xfffd and is written as
        // fd ff.
        const unsigned char bytes[2] = {static_cast<unsigned char>(s & 0xff),
                                        static_cast<unsigned char>((s >> 8) & 0xff)};
        std::fwrite(bytes, 1, 2, file);
    }
    // Closing flushes what is still buffered, so a failure of that last write also gives false.
    return std::fclose(file) == 0;
}

// Returns the exit status 1, so main can report and leave in one statement.
int fail(const std::string& why)
{
    std::fprintf(stderr, "consumer: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return fail("give a folder to write the pair into");
    const std::string folder = argv[1];
    std::vector<std::int16_t> reference(16000), processed(16000);
    for (std::size_t n = 0; n < reference.size(); ++n) {
        reference[n] = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(0.05 * double(n))));
        // Half the reference plus an offset that cycles from -3 to 3: at n = 1 the reference is
        // 400 and this gives 200 + 1 - 3 = 198. The peak stays near 4000, well inside 16 bits.
        processed[n] = static_cast<std::int16_t>(reference[n] / 2 + static_cast<int>(n % 7) - 3);
    }
    const bandlvl::file_pair pair{folder + "/reference.pcm", folder + "/processed.pcm", "", ""};
    if (!write_pcm(pair.reference, reference) || !write_pcm(pair.processed, processed))
        return fail("cannot write the pair into " + folder);

    bandlvl::analysis_settings settings;
    settings.Fs = 16000.0f;
    settings.band_set = 0;
    bandlvl::file_options options;
    options.rate_given = true;
    bandlvl::files_result from_files;
    const bandlvl::files_error error = bandlvl::measure_files(pair, settings, options, from_files);
    if (!error.ok()) return fail("measure_files: " + error.message);
    bandlvl::analysis_result in_memory;
    if (!bandlvl::analyze(settings, reference, processed, in_memory).ok()) return fail("analyze failed");
    // 16000 samples in 50 frames are 320 a frame, or 20 ms at 16000 Hz. The levels are compared
    // exactly, with no tolerance, because both calls get the same samples and settings.
    if (from_files.analysis.frames_read != 50 || from_files.analysis.weighted_snr != in_memory.weighted_snr ||
        from_files.analysis.bands.size() != in_memory.bands.size() ||
        from_files.analysis.bands[0].ratio_db != in_memory.bands[0].ratio_db)
        return fail("the files and the samples measured differently");

    // The processed file exists, so only the reference can be refused.
    const bandlvl::file_pair missing{folder + "/none.pcm", pair.processed, "", ""};
    const bandlvl::files_error refused = bandlvl::measure_files(missing, settings, options, from_files);
    if (refused.kind != bandlvl::failure::open_reference ||
        refused.message != "Error opening reference input file: " + missing.reference + " !!" ||
        refused.error_number == 0)
        return fail("a missing reference gave: " + refused.message);
    std::printf("consumer: %lld frames, weighted SNR %.6f dB\n",
                static_cast<long long>(from_files.analysis.frames_read), double(from_files.analysis.weighted_snr));
    return 0;
}
