// Reading and writing a large timed text against plain UTF-8 decoding of the
// same bytes, and one edit cycle of the lyrics state on a song-sized document.
#include "parser/lrc_parser.h"
#include "services/lyrics/lyrics_state_service.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

namespace {

// About 1 MB of tagged kana and rubies, timed as a finished song would be.
QByteArray timedText(int lines)
{
    static const char *kana[] = {"あ", "い", "う", "え", "お", "か", "き", "く", "さ", "し", "た", "な", "は", "ま", "や", "ら", "わ", "ん"};
    QString text;
    qint64 centiseconds = 0;
    auto stamp = [&centiseconds]() {
        centiseconds += 37;
        return LyricTimeTag::formatDuration(centiseconds * 10'000);
    };
    for (int i = 0; i < lines; ++i) {
        if (i > 0)
            text += u'\n';
        for (int k = 0; k < 2; ++k)
            text += u'[' + stamp() + u']' + QString::fromUtf8(kana[(i + k) % 18]);
        text += QStringLiteral("{今|[1|") + stamp() + QString::fromUtf8("]いま}");
        if (i % 2 == 1)
            text += QStringLiteral("[10|") + stamp() + u']';
    }
    return text.toUtf8();
}

const QByteArray &bigText()
{
    static const QByteArray bytes = timedText(20000);
    return bytes;
}

void BM_DecodeUtf8(benchmark::State &state)
{
    const QByteArray &bytes = bigText();
    for (auto _ : state) {
        QString text = QString::fromUtf8(bytes);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_DecodeUtf8)->Unit(benchmark::kMillisecond);

// Reports the ratio to plain decoding, both timed here in the same run.
void BM_ReadAndWrite(benchmark::State &state)
{
    const QByteArray &bytes = bigText();
    const QString text = QString::fromUtf8(bytes);
    QElapsedTimer timer;
    constexpr int decodeRuns = 50;
    timer.start();
    for (int i = 0; i < decodeRuns; ++i) {
        QString decoded = QString::fromUtf8(bytes);
        benchmark::DoNotOptimize(decoded);
    }
    const double decodeNs = double(timer.nsecsElapsed()) / decodeRuns;

    qint64 cycleNs = 0;
    for (auto _ : state) {
        timer.restart();
        {
            const LyricDocument document = LrcParser::parseDocument(text);
            QString written = document.toLrcString();
            benchmark::DoNotOptimize(written);
        }
        cycleNs += timer.nsecsElapsed();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["x_utf8_decode"] = double(cycleNs) / double(state.iterations()) / decodeNs;
}
BENCHMARK(BM_ReadAndWrite)->Unit(benchmark::kMillisecond);

// One press on a 300-line document: record, write, read back, rebuild slots.
void BM_EditCycle300Lines(benchmark::State &state)
{
    LyricsStateService service;
    service.loadLrcText(QString::fromUtf8(timedText(300)));
    service.startTagging();
    qint64 position = 0;
    for (auto _ : state) {
        position += 10'000;
        service.recordTimestamp(position);
    }
}
BENCHMARK(BM_EditCycle300Lines)->Unit(benchmark::kMicrosecond);


// A line of unmatched brackets and braces reads in one pass.
void BM_UnmatchedBrackets(benchmark::State &state)
{
    const QString line = QString(state.range(0), u'[') + QString(state.range(0), u'{') + QStringLiteral("}|");
    for (auto _ : state) {
        LyricLine parsed = LrcParser::parseLine(line);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UnmatchedBrackets)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
