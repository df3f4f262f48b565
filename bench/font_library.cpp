// Scanning the font library: a cold scan (a new service) of the four Noto CJK
// collections and sixteen DejaVu fonts against FreeType reading the same
// files and opening every face for its names; a scan with nothing changed;
// and the longest turn of the GUI thread's event loop during a cold scan.

#include "services/folder_locator.h"
#include "services/library/font_library_service.h"
#include "support/font_library_fixtures.h"
#include "support/task_wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <memory>

namespace {

// The twenty files in a library folder of a temporary documents folder.
struct Library {
    Library()
    {
        FolderLocator::setDocumentsDirOverride(documents.path());
        const QString folder = FontLibraryFixtures::libraryFolder(documents.path());
        QDir().mkpath(folder);
        for (const QString &source : FontLibraryFixtures::notoCollections() + FontLibraryFixtures::dejaVuFonts()) {
            const QString target = folder + u'/' + QFileInfo(source).fileName();
            std::error_code error;
            // A hard link where the file system allows one, else a copy.
            std::filesystem::create_hard_link(QFile::encodeName(source).toStdString(), QFile::encodeName(target).toStdString(), error);
            if (error)
                QFile::copy(source, target);
            paths << target;
        }
    }
    QTemporaryDir documents;
    QStringList paths;
};

Library &library()
{
    static Library instance;
    return instance;
}

// FreeType's part: read each file, open every face, take its names.
qsizetype freeTypeScan(FT_Library ft, const QStringList &paths)
{
    qsizetype names = 0;
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        FT_Long faceCount = 1;
        for (FT_Long index = 0; index < faceCount; ++index) {
            FT_Face face = nullptr;
            if (FT_New_Memory_Face(ft, reinterpret_cast<const FT_Byte *>(bytes.constData()), FT_Long(bytes.size()), index, &face) != 0)
                break;
            faceCount = face->num_faces;
            names += QString::fromUtf8(face->family_name).size() + QString::fromUtf8(face->style_name).size();
            FT_Done_Face(face);
        }
    }
    return names;
}

qsizetype coldScan()
{
    FontLibraryService service;
    task_wait::wait(service.refresh());
    return service.assets().size();
}

void coldRefreshAgainstFreeType(benchmark::State &state)
{
    Library &files = library();
    FT_Library ft = nullptr;
    FT_Init_FreeType(&ft);
    double libraryNs = 0;
    double freeTypeNs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(coldScan());
        libraryNs += double(timer.nsecsElapsed());
        timer.restart();
        benchmark::DoNotOptimize(freeTypeScan(ft, files.paths));
        freeTypeNs += double(timer.nsecsElapsed());
    }
    FT_Done_FreeType(ft);
    const double n = double(state.iterations());
    state.counters["library_ms"] = libraryNs / n / 1e6;
    state.counters["freetype_ms"] = freeTypeNs / n / 1e6;
    state.counters["ratio"] = libraryNs / freeTypeNs;
}

void unchangedRefresh(benchmark::State &state)
{
    library();
    FontLibraryService service;
    task_wait::wait(service.refresh());
    for (auto _ : state)
        task_wait::wait(service.refresh());
    state.counters["assets"] = double(service.assets().size());
}

// The longest gap between turns of the event loop while a cold scan runs:
// a 1 ms timer notes every turn it gets.
void longestGuiTurn(benchmark::State &state)
{
    library();
    double longestMs = 0;
    for (auto _ : state) {
        QElapsedTimer sinceLast;
        sinceLast.start();
        qint64 longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceLast.nsecsElapsed());
            sinceLast.restart();
        });
        ticker.start();
        benchmark::DoNotOptimize(coldScan());
        ticker.stop();
        longest = std::max(longest, sinceLast.nsecsElapsed());
        longestMs = std::max(longestMs, double(longest) / 1e6);
    }
    state.counters["longest_turn_ms"] = longestMs;
}

} // namespace

BENCHMARK(coldRefreshAgainstFreeType)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(unchangedRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(longestGuiTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
