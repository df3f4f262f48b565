// The karaoke grid on a song-sized document: rebuilding every row (cells,
// then layout) and painting one player tick (the near rows) into an image.
#include "models/color_preset_asset.h"
#include "models/lyric_document.h"
#include "services/library/color_preset_library_service.h"
#include "services/lyrics/lyrics_state_service.h"
#include "views/karaoke_grid.h"
#include "widgets/theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace {

// 300 lines of kana, rubies with two slots, plain tags, end tags and the
// names of two presets; the first line is being sung at position 0.
QString song()
{
    QString text;
    qint64 centiseconds = 0;
    // Each call returns the present time and then moves on by 0.31 s, so no two stamps are equal.
    // A line takes ten stamps, or 3.1 s, which brings the 300 lines to 930 s.
    auto stamp = [&centiseconds]() {
        const QString time = LyricTimeTag::formatDuration(centiseconds * 10'000);
        centiseconds += 31;
        return time;
    };
    for (int i = 0; i < 300; ++i) {
        if (i > 0)
            text += u'\n';
        text += u'[' + stamp() + QStringLiteral("]あいう");
        text += QStringLiteral("{今日|[2|") + stamp() + QStringLiteral("]きょ[") + stamp() + QStringLiteral("]う}");
        text += u'[' + stamp() + QStringLiteral("]男かきく[10|") + stamp() + u']';
        text += u'[' + stamp() + QStringLiteral("]{明日|[3|") + stamp() + QStringLiteral("]あ[") + stamp() + QStringLiteral("]し[")
                + stamp() + QStringLiteral("]た}女さしす[10|") + stamp() + u']';
    }
    return text;
}

// The grid holds pointers to the two services, so it is declared last: it is built after them and
// destroyed before them.
struct Fixture {
    LyricsStateService lyrics;
    ColorPresetLibraryService presets;
    KaraokeGrid grid{&lyrics, nullptr, &presets};

    Fixture()
    {
        const ColorPresetValue blue = ColorPresetValue::solid(0xFF4FC3F7);
        const ColorPresetValue pink = ColorPresetValue(0xFFFF80AB, 0xFFFF4081, true);
        // The preset names are the same characters that song() puts before two of its plain runs,
        // so the text and the active presets refer to each other.
        presets.setActivePresets({ColorPresetAsset(QStringLiteral("男"), blue, blue, blue, blue, blue, blue),
                                  ColorPresetAsset(QStringLiteral("女"), pink, pink, pink, pink, pink, pink)});
        lyrics.loadLrcText(song());
        lyrics.setSelection(0, 1, 1);
        lyrics.startTagging();
        grid.resize(1000, 600);
        grid.setCurrentActiveLine(0);
    }
};

Fixture &fixture()
{
    // Built at the first call from a benchmark. The grid is a widget and needs the QApplication
    // that main makes first, so this cannot become a plain global.
    static Fixture instance;
    return instance;
}

void BM_BuildAllRows(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        f.grid.rebuild();
    // Written by hand; it must follow the loop count in song().
    state.counters["rows"] = 300;
}

void BM_PaintNearRows(benchmark::State &state)
{
    Fixture &f = fixture();
    QImage image(f.grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // Taken once, since nothing in the loop moves the active line or resizes the grid.
    const QRect near = f.grid.nearRowsRect();
    for (auto _ : state) {
        QPainter painter(&image);
        // Source mode replaces pixels, whereas blending a transparent colour over them would leave
        // the previous tick in place. Every iteration thus starts from the same blank area, and
        // the mode is set back before the rows are drawn.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(near, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        f.grid.paintContent(painter, near);
    }
}

} // namespace

BENCHMARK(BM_BuildAllRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintNearRows)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Fonts can only be registered once the application exists, and this has to happen before the
    // fixture lays out its first text.
    Theme::registerBuiltInFont();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
