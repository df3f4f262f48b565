// The escape pod: exporting twenty fonts and fifty pictures against zlib
// deflating the same bytes at the same level; importing that pod into empty
// libraries against inflating it; and an import of 200 small fonts against
// one of 20 (the font scan's reuse keeps it linear).

#include "services/folder_locator.h"
#include "services/library/color_preset_library_service.h"
#include "services/library/escape_pod_archive.h"
#include "services/library/escape_pod_service.h"
#include "services/library/font_library_service.h"
#include "services/library/singer_avatar_library_service.h"
#include "support/font_library_fixtures.h"
#include "support/task_wait.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <memory>

namespace {

// Measures the escape pod by ratios, each taken from two timings in the same loop. Source writes
// fonts and generated pictures into a temporary documents folder and keeps the same bytes in
// memory, so zlib can deflate exactly what the pod exports. Installation points the process-wide
// documents folder at a given path and builds the three libraries on it; exportPod uses the source
// folder, importNs a new empty one. Because that folder setting is shared, each export or import
// makes its own Installation, and the last one made decides where libraries look.
QByteArray picture(int seed)
{
    QImage image(256, 256, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba((x * seed) & 0xFF, (y + seed) & 0xFF, (x ^ y) & 0xFF, 0xFF));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A documents folder with its three libraries.
struct Installation {
    // The override has to be set before any library is constructed. That is why the libraries are
    // pointers filled in the body: plain members would be built before the body runs.
    explicit Installation(const QString &documents)
    {
        FolderLocator::setDocumentsDirOverride(documents);
        fonts = std::make_unique<FontLibraryService>();
        avatars = std::make_unique<SingerAvatarLibraryService>();
        presets = std::make_unique<ColorPresetLibraryService>();
    }
    // The service gets raw pointers, so the Installation must outlive it; callers declare the
    // Installation first, and it is destroyed last.
    EscapePodService service() { return EscapePodService(fonts.get(), avatars.get(), presets.get()); }

    std::unique_ptr<FontLibraryService> fonts;
    std::unique_ptr<SingerAvatarLibraryService> avatars;
    std::unique_ptr<ColorPresetLibraryService> presets;
};

// Each file is written to disk and its bytes are kept in files, so both sides of the export
// comparison work on the same input.
struct Source {
    Source()
    {
        const QString fontsFolder = FontLibraryFixtures::libraryFolder(documents.path());
        const QString avatarsFolder = documents.path() + QStringLiteral("/corvane/singer_avatars");
        QDir().mkpath(fontsFolder);
        QDir().mkpath(avatarsFolder);
        for (const QString &path : FontLibraryFixtures::notoCollections() + FontLibraryFixtures::dejaVuFonts()) {
            const QByteArray bytes = FontLibraryFixtures::readBytes(path);
            FontLibraryFixtures::writeBytes(fontsFolder + u'/' + QFileInfo(path).fileName(), bytes);
            files.push_back(bytes);
        }
        for (int i = 0; i < 50; ++i) {
            // Seeds run from 1 to 50 so that the pictures differ. Pixel (10, 20) with seed 3, for
            // example, is red 30, green 23 and blue 10 ^ 20 = 30.
            const QByteArray bytes = picture(i + 1);
            FontLibraryFixtures::writeBytes(avatarsFolder + QStringLiteral("/Singer%1.png").arg(i), bytes);
            files.push_back(bytes);
        }
    }
    QTemporaryDir documents;
    std::vector<QByteArray> files;
};

Source &source()
{
    static Source instance;
    return instance;
}

// Builds new libraries over the source folder at every call, so no library object is carried over
// from an earlier export.
QByteArray exportPod()
{
    Installation installation(source().documents.path());
    EscapePodService service = installation.service();
    return task_wait::wait(service.exportArchive()).bytes;
}

qint64 zlibDeflateNs(const std::vector<QByteArray> &files)
{
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &bytes : files) {
        // Zeroed fields select zlib's default allocators, which deflateInit2 reads before anything
        // else is set.
        z_stream stream{};
        // Negative window bits give a raw deflate stream without zlib's header and checksum, the
        // form zip entries hold.
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // deflateBound is the worst-case size for this stream's settings, so a single call with
        // Z_FINISH has room to complete. It is asked after deflateInit2 because it depends on
        // those settings.
        QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
        stream.avail_in = uInt(bytes.size());
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
        deflate(&stream, Z_FINISH);
        deflateEnd(&stream);
        benchmark::DoNotOptimize(stream.total_out);
    }
    return timer.nsecsElapsed();
}

void exportAgainstDeflate(benchmark::State &state)
{
    double podNs = 0;
    double zlibNs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(exportPod());
        podNs += double(timer.nsecsElapsed());
        zlibNs += double(zlibDeflateNs(source().files));
    }
    // A quotient of totals, so the iteration count cancels out: 2700 ms of exports over 1800 ms of
    // deflating gives 1.5. The benchmark's own time covers both halves.
    state.counters["ratio"] = podNs / zlibNs;
}

// Folder and libraries are set up before the timer starts, so only the import counts. On return
// the service and libraries go before the target folder is deleted, as locals are destroyed in
// reverse order.
qint64 importNs(const QByteArray &pod)
{
    QTemporaryDir target;
    Installation installation(target.path());
    EscapePodService service = installation.service();
    QElapsedTimer timer;
    timer.start();
    benchmark::DoNotOptimize(task_wait::wait(service.importArchive(pod)).fontCount);
    return timer.nsecsElapsed();
}

void importAgainstInflate(benchmark::State &state)
{
    // Made once outside the loop, so the export is not part of what is timed.
    const QByteArray pod = exportPod();
    double importTotal = 0;
    double inflateTotal = 0;
    for (auto _ : state) {
        importTotal += double(importNs(pod));
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(EscapePodArchive::read(pod).size());
        inflateTotal += double(timer.nsecsElapsed());
    }
    state.counters["ratio"] = importTotal / inflateTotal;
}

// Packs one font's bytes count times under different names, f000.ttf, f001.ttf and so on, so two
// pods differ in the number of files and not in the kind of font.
QByteArray smallFontPod(int count)
{
    const QByteArray font = FontLibraryFixtures::readBytes(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
    std::vector<EscapePodArchiveEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({QStringLiteral("fonts/f%1.ttf").arg(i, 3, 10, QLatin1Char('0')), font});
    entries.push_back({QStringLiteral("manifest.json"), EscapePodArchive::manifest({}, {}, 0)});
    return EscapePodArchive::write(entries, QDateTime::currentDateTime());
}

void manyFontsAgainstFew(benchmark::State &state)
{
    const QByteArray few = smallFontPod(20);
    const QByteArray many = smallFontPod(200);
    double fewNs = 0;
    double manyNs = 0;
    for (auto _ : state) {
        fewNs += double(importNs(few));
        manyNs += double(importNs(many));
    }
    // Ten times the fonts should cost about ten times as much if the import is linear; quadratic
    // work would push this towards 100.
    state.counters["ratio_200_to_20"] = manyNs / fewNs;
}

} // namespace

BENCHMARK(exportAgainstDeflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(importAgainstInflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(manyFontsAgainstFew)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir temp;
    // Set before any benchmark runs, so the services work in a folder that goes away when main
    // ends.
    FolderLocator::setTempDirOverride(temp.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
