// Sound files (WAV, FLAC, AIFF) as signal inputs, through the real binary:
// the same report as their samples in headerless PCM, and the refusals of
// files of the wrong format or that cannot be decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/pcm.h"
#include "support/runs_fixture.h"

#if BANDLVL_WITH_SNDFILE
#include <sndfile.h>
#endif

using namespace bandlvl_test;

namespace {

class SoundFiles : public tone_pair_fixture {};

#if BANDLVL_WITH_SNDFILE

// A WAV or FLAC file gives exactly the report of the same samples as
// headerless PCM.
TEST_F(SoundFiles, ReadLikeTheirSamples)
{
    const std::vector<std::int16_t> ref = noisy_tone(16000, 9000, 1);
    const std::vector<std::int16_t> eval = noisy_tone(16000, 4000, 2);
    auto write_sound = [&](const std::string& name, int format, int channels, int rate,
                           const std::vector<std::int16_t>& samples) {
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = rate;
        info.format = format;
        SNDFILE* f = sf_open(dir.file(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        std::vector<std::int16_t> frames;
        for (const std::int16_t s : samples)
            for (int c = 0; c < channels; ++c) frames.push_back(s);
        sf_write_short(f, frames.data(), sf_count_t(frames.size()));
        sf_close(f);
    };
    write_sound("r.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, ref);
    write_sound("e.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16000, eval);
    write_sound("e.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 16000, eval);
    write_sound("stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16000, ref);
    write_sound("r44.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, ref);

    ASSERT_EQ(run({"-m", "-k", "0"}).status, 0);
    ASSERT_EQ(run({"-m", "-k", "0"}, "r.wav", "e.flac").status, 0);
    ASSERT_EQ(run({"-m", "-k", "0"}, "r.pcm", "e.aiff").status, 0);
    const std::vector<std::string> compact = lines_of(file("t.txt"));
    ASSERT_EQ(compact.size(), 3u);
    EXPECT_EQ(compact[1], compact[0]);
    EXPECT_EQ(compact[2], compact[0]);

    const std::string wav = file("r.wav");
    write_bytes(dir.file("truncated.wav"), wav.substr(0, 20));
    struct refused {
        std::string ref, eval, tail;
    };
    const refused cases[] = {
        {"stereo.wav", "e.pcm", "Error in reference input file: stereo.wav holds 2 channels at 16000 Hz, not 1 channel at 16000 Hz !!\n"},
        {"r.pcm", "r44.wav", "Error in evaluated input file: r44.wav holds 1 channel at 44100 Hz, not 1 channel at 16000 Hz !!\n"},
        {"truncated.wav", "e.pcm", "Error in reference input file: truncated.wav is not a readable sound file ("},
    };
    for (const refused& c : cases) {
        const std::string before = file("t.txt");
        const run_result r = run({"-m"}, c.ref, c.eval);
        EXPECT_EQ(r.status, 1) << c.ref;
        EXPECT_NE(r.stdout_text.find(c.tail), std::string::npos) << r.stdout_text;
        EXPECT_EQ(std::count(r.stdout_text.begin(), r.stdout_text.end(), '\n') -
                      std::count(r.stdout_text.begin(), r.stdout_text.begin() + std::ptrdiff_t(r.stdout_text.find("Error in")), '\n'),
                  1);
        EXPECT_EQ(file("t.txt"), before);
    }
}

#else
TEST_F(SoundFiles, ReadLikeTheirSamples) { GTEST_SKIP() << "built without libsndfile (BANDLVL_WITH_SNDFILE=OFF)"; }
#endif

}  // namespace
