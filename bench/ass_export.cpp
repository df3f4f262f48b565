// generateAss for a typical song and for ten times as many lines.
#include "services/ass/ass_exporter.h"
#include "support/ass_song_fixture.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

namespace {

using song_fixture::Song;

// Times a whole synchronous export of a song built once outside the loop; the benchmark argument
// is the song size, so the 600 run against the 60 run shows how the cost grows.
void generate(benchmark::State &state)
{
    const Song song(static_cast<int>(state.range(0)));
    qsizetype size = 0;
    for (auto _ : state) {
        const QString ass = AssExporter::generateAssNow(song.document, song.settings);
        size = ass.size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["chars"] = static_cast<double>(size);
}

}  // namespace

BENCHMARK(generate)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Must precede the application object, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
