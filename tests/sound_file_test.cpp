// Sound files as signal inputs, through the real binary: WAV, FLAC and AIFF
// give the same report as their samples in headerless PCM; float and double
// sound files read back as the 16-bit samples they were made from; MP3 is
// decoded or refused; files of the wrong format or that cannot be decoded are
// refused; files that look or are named like sound files are never read as
// samples, and --raw forces headerless reading.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "bandlvl/files.h"
#include "files/input_file.h"
#if BANDLVL_WITH_SNDFILE
#include <sndfile.h>
#endif
#include "support/fifo.h"
#include "support/pcm.h"
#include "support/run_binary.h"
#include "support/runs_fixture.h"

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


const std::vector<std::string> rate_args = {"-t", "t.txt", "-r", "16000"};

#if BANDLVL_WITH_SNDFILE
// The band lines of a per-band report.
std::vector<std::string> lines_of_report(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind("Ener Ratio", 0) == 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The value in dB of a band line.
double band_db(const std::string& line)
{
    const std::size_t at = line.find(") =");
    return at == std::string::npos ? std::nan("") : std::strtod(line.c_str() + at + 3, nullptr);
}
#endif

class SoundFormats : public testing::Test {
protected:
    void SetUp() override
    {
        ref = noisy_tone(16000, 12000, 1);
        eval = noisy_tone(16000, 5000, 2);
        write_pcm(dir.file("r.pcm"), ref);
        write_pcm(dir.file("e.pcm"), eval);
    }
    // The report that a run of ref against eval appends to a fresh t.txt,
    // without its first line (the command line) unless compact; the status
    // must be 0.
    std::string report(const std::string& ref_name, const std::string& eval_name,
                       std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"-i", ref_name, "-o", eval_name};
        args.insert(args.end(), rate_args.begin(), rate_args.end());
        args.insert(args.end(), extra.begin(), extra.end());
        ::unlink(dir.file("t.txt").c_str());
        const run_result r = run_bandlvl(dir.path().string(), args);
        EXPECT_EQ(r.status, 0) << ref_name << " " << eval_name << "\n" << r.stdout_text;
        const std::string text = read_bytes(dir.file("t.txt"));
        const std::size_t first_line = text.find('\n');
        const bool compact = std::find(extra.begin(), extra.end(), "-m") != extra.end();
        return first_line == std::string::npos || compact ? text : text.substr(first_line + 1);
    }
#if BANDLVL_WITH_SNDFILE
    // A one-channel 16000 Hz sound file holding values, written as doubles
    // (libsndfile stores them in the file's own sample type).
    void write_sound(const std::string& name, int format, const std::vector<double>& values)
    {
        SF_INFO info{};
        info.channels = 1;
        info.samplerate = 16000;
        info.format = format;
        SNDFILE* f = sf_open(dir.file(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(sf_write_double(f, values.data(), sf_count_t(values.size())), sf_count_t(values.size()));
        sf_close(f);
    }
    static std::vector<double> normalised(const std::vector<std::int16_t>& samples, double gain = 1.0)
    {
        std::vector<double> v;
        for (const std::int16_t s : samples) v.push_back(gain * double(s) / 32768.0);
        return v;
    }
#endif

    temp_dir dir;
    std::vector<std::int16_t> ref, eval;
};

#if BANDLVL_WITH_SNDFILE
// A float or a double copy of a 16-bit signal gives the report of the 16-bit
// signal, byte for byte; a float copy at half amplitude reads 6.02 dB lower in
// every band (a decoder that scaled by the file's peak would hide the gain).
TEST_F(SoundFormats, FloatAndDoubleFilesReadAsTheirSixteenBitSamples)
{
    write_sound("r16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, normalised(ref));
    write_sound("rf.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, normalised(ref));
    write_sound("ef.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, normalised(eval));
    write_sound("rd.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, normalised(ref));
    write_sound("ed.aiff", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, normalised(eval));
    write_sound("rf.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, normalised(ref));
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"-k", "0"}, {"-m"}}) {
        SCOPED_TRACE(extra[0]);
        const std::string expected = report("r.pcm", "e.pcm", extra);
        ASSERT_GT(expected.size(), 20u);
        EXPECT_EQ(report("r16.wav", "e.pcm", extra), expected);
        EXPECT_EQ(report("rf.wav", "ef.wav", extra), expected);
        EXPECT_EQ(report("rd.wav", "ed.aiff", extra), expected);
        EXPECT_EQ(report("rf.caf", "ef.wav", extra), expected);
    }

    write_sound("half.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, normalised(ref, 0.5));
    const std::vector<std::string> bands = lines_of_report(report("rf.wav", "half.wav", {"-k", "0"}));
    ASSERT_GE(bands.size(), 17u);
    for (const std::string& line : bands) {
        EXPECT_NEAR(band_db(line), -6.0206, 0.002) << line;
        EXPECT_NE(line.find("( -75.0"), std::string::npos) << line;
    }
}

// An MP3 file, recognised by its ID3 tag or by an MPEG frame header at the
// start of a file named *.mp3, is decoded when the installed libsndfile can
// decode MP3 and refused otherwise; it is never read as samples. The signal's
// band energy survives the coding within a fraction of a dB.
TEST_F(SoundFormats, Mp3FilesAreDecodedOrRefused)
{
    if (::access("/usr/bin/lame", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/lame to make the MP3 files (tools/install_deps.sh installs it)";
    const std::string lame = "cd '" + dir.path().string() +
                             "' && /usr/bin/lame --quiet -r -s 16 --bitwidth 16 --signed --little-endian -m m -b 64 2>/dev/null ";
    ASSERT_EQ(std::system((lame + "r.pcm r.mp3").c_str()), 0);
    ASSERT_EQ(std::system((lame + "--tt tagged --id3v2-only r.pcm tagged.dat").c_str()), 0);
    ASSERT_EQ(read_bytes(dir.file("r.mp3")).substr(0, 1), "\xff");
    ASSERT_EQ(read_bytes(dir.file("tagged.dat")).substr(0, 3), "ID3");

    SF_INFO info{};
    SNDFILE* probe = sf_open(dir.file("r.mp3").c_str(), SFM_READ, &info);
    const bool decodes = probe != nullptr;
    if (probe) sf_close(probe);
    if (decodes) {
        const std::string decoded = report("r.pcm", "r.mp3");
        const std::vector<std::string> bands = lines_of_report(decoded);
        ASSERT_EQ(bands.size(), 2u) << decoded;
        EXPECT_NEAR(band_db(bands[0]), 0.0, 1.0) << bands[0];
        EXPECT_EQ(report("r.pcm", "tagged.dat"), decoded);
    } else {
        for (const char* name : {"r.mp3", "tagged.dat"}) {
            const run_result r = run_bandlvl(dir.path().string(), {"-i", "r.pcm", "-o", name, "-t", "t.txt", "-r", "16000"});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.stdout_text.find(std::string("Error in evaluated input file: ") + name +
                                         " is not a readable sound file ("),
                      std::string::npos)
                << r.stdout_text;
        }
    }
}

// Every warning of a pair is a value of measure_files with its kind, in the
// order found, and the command line prints exactly those texts: on standard
// output the raised window, on standard error the others.
TEST_F(SoundFormats, WarningsAreValuesThatTheCommandLinePrints)
{
    std::vector<double> tiny = normalised(ref, 1e-5);  // peak ~0.13 of a 16-bit step
    std::vector<double> not_finite = normalised(ref);
    not_finite[100] = std::numeric_limits<double>::quiet_NaN();
    not_finite[200] = -std::numeric_limits<double>::infinity();
    write_sound("rf.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, normalised(ref));
    write_sound("tiny.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, tiny);
    write_sound("nan.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, not_finite);
    write_pcm(dir.file("short.pcm"), std::vector<std::int16_t>(eval.begin(), eval.begin() + 10000));
    write_pcm(dir.file("tiny.pcm"), std::vector<std::int16_t>(eval.begin(), eval.begin() + 100));
    const bool lame = ::access("/usr/bin/lame", X_OK) == 0;
    if (lame) {
        const std::string encode = "cd '" + dir.path().string() +
                                   "' && /usr/bin/lame --quiet -r -s 16 --bitwidth 16 --signed --little-endian -m m ";
        ASSERT_EQ(std::system((encode + "-b 32 r.pcm cbr.mp3 2>/dev/null").c_str()), 0);
        ASSERT_EQ(std::system((encode + "-V 5 r.pcm vbr.mp3 2>/dev/null").c_str()), 0);
    }
    using k = bandlvl::warning_kind;
    struct warning_case {
        std::string reference, evaluated;
        std::vector<std::string> options;
        std::vector<k> expected;
        bool mp3 = false;
    } cases[] = {
        {"r.pcm", "e.pcm", {}, {}},
        {"rf.wav", "tiny.wav", {}, {k::float_below_step}},
        {"nan.wav", "e.pcm", {}, {k::float_not_finite}},
        {"r.pcm", "short.pcm", {}, {k::length_mismatch}},
        {"r.pcm", "tiny.pcm", {}, {k::length_mismatch, k::no_frame_measured}},
        {"r.pcm", "e.pcm", {"-f", "160", "-l", "128", "-k", "0"}, {k::l_fft_raised}},
        {"r.pcm", "cbr.mp3", {}, {k::mp3_delay_unknown, k::length_mismatch}, true},
        {"r.pcm", "vbr.mp3", {}, {}, true},
    };
    for (const warning_case& c : cases) {
        SCOPED_TRACE(c.reference + " " + c.evaluated);
        if (c.mp3 && !lame) continue;
        bandlvl::analysis_settings settings;
        settings.Fs = 16000.0f;
        for (std::size_t i = 0; i + 1 < c.options.size(); i += 2) {
            const std::int16_t value = std::int16_t(std::stoi(c.options[i + 1]));
            if (c.options[i] == "-f") settings.l_frame = value;
            if (c.options[i] == "-l") settings.l_fft = value;
            if (c.options[i] == "-k") settings.band_set = value;
        }
        bandlvl::file_options options;
        options.rate_given = true;
        bandlvl::files_result result;
        const bandlvl::files_error error =
            bandlvl::measure_files({dir.file(c.reference), dir.file(c.evaluated), {}, {}}, settings, options, result);
        if (c.mp3 && !error.ok()) continue;  // a libsndfile that cannot decode MP3
        ASSERT_TRUE(error.ok()) << error.message;
        std::vector<k> kinds;
        std::string on_errors, on_output;
        for (const bandlvl::file_warning& w : result.warnings) {
            kinds.push_back(w.kind);
            (w.kind == k::l_fft_raised ? on_output : on_errors) += w.message;
            EXPECT_EQ(w.message.back(), '\n');
        }
        EXPECT_EQ(kinds, c.expected);

        std::vector<std::string> args = {"-i", c.reference, "-o", c.evaluated, "-t", "t.txt", "-r", "16000"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Full paths in the library's texts, names as given in the command line's.
        std::string shown = on_errors;
        for (const std::string& name : {c.reference, c.evaluated})
            for (std::size_t at; (at = shown.find(dir.file(name))) != std::string::npos;)
                shown.replace(at, dir.file(name).size(), name);
        const run_result r = run_bandlvl(dir.path().string(), args);
        EXPECT_EQ(r.status, 0) << r.stdout_text;
        EXPECT_EQ(r.stderr_text, shown);
        if (!on_output.empty()) {
            EXPECT_NE(r.stdout_text.find(on_output), std::string::npos) << r.stdout_text;
        }
    }
    EXPECT_STREQ(bandlvl::warning_token(k::length_mismatch), "length_mismatch");
    for (int i = 0; i < bandlvl::warning_kind_count; ++i) {
        bandlvl::warning_kind back{};
        ASSERT_TRUE(bandlvl::warning_kind_of(bandlvl::warning_token(k(i)), back));
        EXPECT_EQ(back, k(i));
    }
    bandlvl::warning_kind none{};
    EXPECT_FALSE(bandlvl::warning_kind_of("length", none));
}

#endif  // BANDLVL_WITH_SNDFILE

// A file named like a sound file, or beginning like one, that cannot be
// decoded is refused with one line (and a hint on standard error) and leaves
// the results file alone; --raw
// reads it (and any signal file) as headerless samples, exactly as the same
// bytes read from a source that has neither a name nor a header (a pipe).
TEST_F(SoundFormats, SoundNamesAndHeadersAreNeverReadAsSamples)
{
    const std::string bytes = read_bytes(dir.file("r.pcm"));
    const std::string expected = report("r.pcm", "e.pcm");
    for (const char* suffix : {"wav", "flac", "ogg", "opus", "mp3", "aif", "aiff", "caf", "w64", "rf64", "WAV"}) {
        const std::string name = std::string("r.") + suffix;
        SCOPED_TRACE(name);
        write_bytes(dir.file(name), bytes);
        ::unlink(dir.file("t.txt").c_str());
        const run_result r = run_bandlvl(dir.path().string(), {"-i", name, "-o", "e.pcm", "-t", "t.txt", "-r", "16000"});
        EXPECT_EQ(r.status, 1);
        const std::string line = "Error in reference input file: " + name + " is not a readable sound file (";
        const std::size_t at = r.stdout_text.find(line);
        ASSERT_NE(at, std::string::npos) << r.stdout_text;
        EXPECT_EQ(r.stdout_text.find('\n', at), r.stdout_text.size() - 1) << r.stdout_text;
        EXPECT_EQ(r.stderr_text, "bandlvl: " + name +
                                     " begins like a sound file or has the name of one; --raw reads -i and -o as "
                                     "headerless PCM\n");
        EXPECT_EQ(read_bytes(dir.file("t.txt")), "");
        EXPECT_EQ(report(name, "e.pcm", {"--raw"}), expected);
    }

    // Headerless samples that happen to begin with a container's magic or an ID3 tag.
    for (const std::string magic : {"RIFF", "fLaC", "ID3\x04"}) {
        SCOPED_TRACE(magic);
        const std::string lookalike = magic + bytes.substr(4);
        write_bytes(dir.file("look.pcm"), lookalike);
        const run_result r = run_bandlvl(dir.path().string(), {"-i", "r.pcm", "-o", "look.pcm", "-t", "t.txt", "-r", "16000"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.stdout_text.find("Error in evaluated input file: look.pcm is not a readable sound file ("),
                  std::string::npos)
            << r.stdout_text;

        ::unlink(dir.file("pipe").c_str());
        make_fifo(dir.file("pipe"));
        fifo_plan plan;
        plan.bytes = lookalike;
        plan.chunk = 4096;
        std::string from_pipe;
        {
            fifo_feeder feeder(dir.file("pipe"), plan);
            from_pipe = report("r.pcm", "pipe");
            EXPECT_TRUE(feeder.finish());
        }
        EXPECT_EQ(report("r.pcm", "look.pcm", {"--raw"}), from_pipe);
        EXPECT_NE(from_pipe, expected);
    }
}

// The conversion of decoded values: times 32768, to nearest with ties to
// even, clipped; what is not a number is silence.
TEST(NormalisedToPcm, ScalesRoundsAndClips)
{
    struct conversion {
        double value;
        std::int16_t sample;
    };
    const conversion cases[] = {
        {0.0, 0},         {0.5, 16384},          {-1.0, -32768},        {1.0, 32767},
        {-4.0, -32768},   {3.0e38, 32767},       {0.5 / 32768, 0},      {1.5 / 32768, 2},
        {-2.5 / 32768, -2}, {32766.5 / 32768, 32766}, {std::numeric_limits<double>::quiet_NaN(), 0},
        {-std::numeric_limits<double>::infinity(), -32768},
    };
    for (const conversion& c : cases) EXPECT_EQ(bandlvl::normalised_to_pcm(c.value), c.sample) << c.value;
}

}  // namespace
