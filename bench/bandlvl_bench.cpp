// Fast and 4-lane against literal computation, side by side in one run: the
// transform of a pair of blocks per size, and the whole analysis of a frame.
//
// After the usual table, prints for every benchmark the time of the literal
// path divided by the time of the fast one, and of the 4-lane one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dsp/band_sets.h"
#include "dsp/bin_walk.h"
#include "dsp/fast_fft.h"
#include "dsp/real_fft.h"
#include "dsp/frame_analysis.h"
#include "measures/band_energies.h"
#include "measures/level_snr.h"
#include "measures/lsd.h"
#include "measures/run_sums.h"
#include "signal_pair.h"

using namespace bandlvl;

namespace {

// Windowed 16-bit sample values, as the transform sees them.
std::vector<float> random_block(int n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    sample_block window{};
    make_hamming_window(std::int16_t(n), window);
    std::vector<float> block(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        block[std::size_t(k)] = float(double(sample(random)) * double(window[std::size_t(k)]));
    return block;
}

void transform_pair(benchmark::State& state, math_path path)
{
    const int n = int(state.range(0));
    int m = 0;
    while ((1 << m) < n) ++m;
    const std::vector<float> ref_in = random_block(n, 1), eval_in = random_block(n, 2);
    const fast_fft_plan plan(m);
    sample_block ref{}, eval{};
    const std::size_t bytes = sizeof(float) * std::size_t(n);
    for (auto _ : state) {
        std::memcpy(ref.data(), ref_in.data(), bytes);
        std::memcpy(eval.data(), eval_in.data(), bytes);
        if (path == math_path::wide) {
            wide_real_fft_pair(plan, ref.data(), eval.data());
        } else if (path == math_path::fast) {
            fast_real_fft_pair(plan, ref.data(), eval.data());
        } else {
            real_fft(ref.data(), n, m);
            real_fft(eval.data(), n, m);
        }
        benchmark::DoNotOptimize(ref.data());
        benchmark::DoNotOptimize(eval.data());
        benchmark::ClobberMemory();
    }
}

// Every measure of a frame, as the frame loop runs them, over a few seconds of
// the timing signal pair at the rate whose default frame gives this n_fft.
void whole_frame(benchmark::State& state, math_path path)
{
    const int n_fft = int(state.range(0));
    const float Fs = n_fft == 512 ? 16000.0f : 48000.0f;
    std::int16_t l_frame = std::int16_t(Fs / 50);
    std::int16_t l_fft = l_frame;
    const band_edge_set band_edges = select_band_set(0, Fs, l_fft).band_edges;
    const spectral_setup setup = make_spectral_setup(l_fft, Fs);

    constexpr int n_frames = 200;
    bandlvl_bench::signal_pair signals(Fs);
    std::vector<float> ref(std::size_t(n_frames * l_frame)), eval(ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i) {
        std::int16_t r, e;
        signals.next(r, e);
        ref[i] = r;
        eval[i] = e;
    }

    sample_block ref_spec{}, eval_spec{};
    const frame_spectra spectra{ref_spec.data(), eval_spec.data(), setup.size.n_fft, setup.size.bin_hz};
    run_sums sums;
    int frame = 0;
    for (auto _ : state) {
        const float* r = ref.data() + frame * l_frame;
        const float* e = eval.data() + frame * l_frame;
        measure_level_snr(r, e, l_frame, sums.level_sum, sums.level_snr_sum);
        compute_spectra(setup, r, e, ref_spec, eval_spec, path);
        bin_cursor cursor = start_bin_cursor(0, band_edges, spectra.n_fft, spectra.bin_hz);
        measure_band_energies(spectra, cursor, band_edges, l_fft, 0, sums.band_sum_ref,
                              sums.band_sum_eval, path);
        measure_lsd(spectra, cursor, band_edges, 0, 24, sums.lsd_bin_sum, sums.lsd_band_sum, path);
        frame = (frame + 1) % n_frames;
    }
    benchmark::DoNotOptimize(sums);
}

BENCHMARK_CAPTURE(transform_pair, literal, math_path::literal)->RangeMultiplier(2)->Range(256, 4096);
BENCHMARK_CAPTURE(transform_pair, fast, math_path::fast)->RangeMultiplier(2)->Range(256, 4096);
BENCHMARK_CAPTURE(whole_frame, literal, math_path::literal)->Arg(512)->Arg(1024);
BENCHMARK_CAPTURE(whole_frame, fast, math_path::fast)->Arg(512)->Arg(1024);
// The 4-lane path, where the processor has AVX2.
const bool wide_benchmarks = has_wide_math() && [] {
    benchmark::RegisterBenchmark("transform_pair/wide", transform_pair, math_path::wide)
        ->RangeMultiplier(2)->Range(256, 4096);
    benchmark::RegisterBenchmark("whole_frame/wide", whole_frame, math_path::wide)->Arg(512)->Arg(1024);
    return true;
}();

// The console table, then literal time / fast time per benchmark and size
// (the medians when the runs are repeated).
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
            times_.emplace_back(run.run_name.function_name + "/" + run.run_name.args,
                                run.GetAdjustedRealTime());
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* path : {"fast", "wide"}) {
            std::printf("\nliteral time / %s time:\n", path);
            const std::string tag = std::string("/") + path + "/";
            for (const auto& [name, time] : times_) {
                const std::size_t at = name.find(tag);
                if (at == std::string::npos || time <= 0.0) continue;
                const std::string literal = name.substr(0, at) + "/literal/" + name.substr(at + tag.size());
                for (const auto& [other, literal_time] : times_) {
                    if (other != literal) continue;
                    std::printf("  %-24s %6.2f\n",
                                (name.substr(0, at) + " " + name.substr(at + tag.size())).c_str(),
                                literal_time / time);
                }
            }
        }
    }

private:
    std::vector<std::pair<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
