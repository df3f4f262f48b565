// The pasted singer table: the reader on 20,000 rows (half refused) against
// only splitting them into trimmed cells; one keystroke in the import dialog
// at that size against the reader; and the colour sample with a wide blur
// against a narrow one (the blur's cost must not grow with sigma).
#include "models/text_rules.h"
#include "services/library/singer_color_import.h"
#include "services/library/singer_colors.h"
#include "views/ass_style_sample_painter.h"
#include "views/singer_color_import_dialog.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>

namespace {

const QString &bigText()
{
    static const QString text = [] {
        const QString v = QStringLiteral("#0572A4/#052951\t#FFFFFF\t#E1E196\t#DCF0FC\t#43464A\t#E19696");
        QString t;
        for (int i = 0; i < 20000; ++i)
            t += (i % 2 == 0 ? QStringLiteral("S%1\t").arg(i) + v : QStringLiteral("S%1 #000000").arg(i)) + QLatin1Char('\n');
        return t;
    }();
    return text;
}

void BM_Reader(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SingerColorImport::parseSingerColorText(bigText()));
}
BENCHMARK(BM_Reader)->Unit(benchmark::kMillisecond);

void BM_SplitIntoTrimmedCells(benchmark::State &state)
{
    for (auto _ : state) {
        qsizetype cells = 0;
        for (const QStringView line : QStringView(bigText()).split(QLatin1Char('\n'))) {
            for (const QStringView cell : line.split(QLatin1Char('\t')))
                cells += TextRules::trimmed(cell.toString()).size();
        }
        benchmark::DoNotOptimize(cells);
    }
}
BENCHMARK(BM_SplitIntoTrimmedCells)->Unit(benchmark::kMillisecond);

void BM_DialogKeystroke(benchmark::State &state)
{
    SingerColorImportDialog dialog(bigText());
    dialog.show();
    QPlainTextEdit *field = dialog.textField();
    bool typed = false;
    for (auto _ : state) {
        QTextCursor cursor = field->textCursor();
        cursor.movePosition(QTextCursor::End);
        if (typed)
            cursor.deletePreviousChar();
        else
            cursor.insertText(QStringLiteral("x"));
        typed = !typed;
        benchmark::DoNotOptimize(dialog.result().validLineCount);
    }
}
BENCHMARK(BM_DialogKeystroke)->Unit(benchmark::kMillisecond);

// Size 20 with outline and decoration 30 puts the first pass near sigma 118;
// a decoration of 1.5 puts it near 6.
void BM_Sample(benchmark::State &state)
{
    AssStyleSamplePainter sample;
    sample.colors = SingerColors::defaultColors();
    sample.assFontSize = 20;
    sample.baseOutlineWidth = 30;
    sample.decorationWidth = state.range(0) / 10.0;
    sample.blurLevel = 2;
    QImage image(440, 110, QImage::Format_ARGB32_Premultiplied);
    const double s = std::min(0.62 * 110, 0.3 * 440);
    state.counters["sigma"] = SingerColors::decorationPasses(sample.decorationWidth * s / 20, 2).front().sigma;
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter painter(&image);
        sample.paint(painter, image.size());
    }
}
BENCHMARK(BM_Sample)->Arg(300)->Arg(15)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
