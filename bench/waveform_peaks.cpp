// Peak reduction of a four-minute song (7.68 million bytes of 16 kHz mono
// samples into 38,400 peaks), the one computation that runs off the GUI thread.
#include "services/media/waveform_extractor.h"

#include <benchmark/benchmark.h>

#include <cstdint>

struct WaveformExtractorTestAccess {
    static std::vector<float> downsample(const WaveformExtractor::DownsampleInput &input)
    {
        return WaveformExtractor::_downsample(input);
    }
};

static void BM_DownsampleFourMinutes(benchmark::State &state)
{
    WaveformExtractor::DownsampleInput input;
    const qsizetype samples = qsizetype(WaveformExtractor::sampleRate) * 240;
    input.bytes.resize(samples * 2);
    std::uint32_t seed = 12345;
    for (qsizetype i = 0; i < input.bytes.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        input.bytes[i] = char(seed >> 24);
    }
    for (auto _ : state) {
        std::vector<float> peaks = WaveformExtractorTestAccess::downsample(input);
        benchmark::DoNotOptimize(peaks.data());
        if (peaks.size() != 38400)
            state.SkipWithError("wrong peak count");
    }
    state.SetBytesProcessed(state.iterations() * input.bytes.size());
}
BENCHMARK(BM_DownsampleFourMinutes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
