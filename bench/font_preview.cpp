// Font previews as the user meets them: the export page's font picker with
// the four Noto CJK collections in the library (30 faces, each row drawn in
// its own face), opened in a window of the application's first size and
// scrolled to the bottom and back so that every row is drawn. Reports the
// anonymous memory the previews add (RssAnon: the pages of font files the
// toolkit maps are shared and can be dropped, so they do not count) and the
// longest turn of the GUI thread's event loop from the click on the picker
// button to the end, each against its goal.

#include "screens/ass_export_screen.h"
#include "screens/corvane_app.h"
#include "services/folder_locator.h"
#include "services/library/font_library_service.h"
#include "support/font_library_fixtures.h"
#include "support/task_wait.h"
#include "views/font_face_preview_text.h"
#include "widgets/app_font.h"
#include "widgets/bottom_sheet.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/theme.h"
#include "widgets/tonal_icon_button.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

constexpr double goalAddedMiB = 150;
constexpr double goalLongestTurnMs = 50;

// The collections in the library folder of a temporary documents folder;
// the face files go to a temporary folder of their own.
struct Library {
    Library()
    {
        FolderLocator::setDocumentsDirOverride(documents.path());
        FolderLocator::setTempDirOverride(temp.path());
        const QString folder = FontLibraryFixtures::libraryFolder(documents.path());
        QDir().mkpath(folder);
        for (const QString &source : FontLibraryFixtures::notoCollections()) {
            const QString target = folder + u'/' + QFileInfo(source).fileName();
            std::error_code error;
            // A hard link where the file system allows one, else a copy.
            std::filesystem::create_hard_link(QFile::encodeName(source).toStdString(), QFile::encodeName(target).toStdString(), error);
            if (error)
                QFile::copy(source, target);
        }
    }
    QTemporaryDir documents;
    QTemporaryDir temp;
};

// RssAnon of this process, in MiB.
double rssAnonMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The longest gap between ticks of a 1 ms timer: the longest turn the GUI
// thread took while it ran.
class Watchdog {
public:
    Watchdog()
    {
        _ticker.setTimerType(Qt::PreciseTimer);
        _ticker.setInterval(1);
        QObject::connect(&_ticker, &QTimer::timeout, [this] { _tick(); });
        _sinceLast.start();
        _ticker.start();
    }
    double longestMs()
    {
        _tick();
        return double(_longest) / 1e6;
    }

private:
    void _tick()
    {
        _longest = std::max(_longest, _sinceLast.nsecsElapsed());
        _sinceLast.restart();
    }
    QTimer _ticker;
    QElapsedTimer _sinceLast;
    qint64 _longest = 0;
};

void pickerOfThirtyCjkFaces(benchmark::State &state)
{
    static Library files;
    double addedMiB = 0;
    double longestMs = 0;
    qsizetype faces = 0;
    for (auto _ : state) {
        FontLibraryService library;
        AssExportPageState pageState;
        PageStorageBucket storage;
        AssExportScreen page(AssExportScreen::ExportAction{}, AssExportScreen::ExportAction{}, std::nullopt, nullptr, nullptr, &library,
                             nullptr, &pageState, [] {}, &storage);
        page.resize(CorvaneApp::preferredWindowSize);
        page.show();
        task_wait::wait(library.refresh());
        task_wait::pump(200);
        // The page is up and drawn before the first reading: only the
        // picker and its previews count.
        const double before = rssAnonMiB();

        Watchdog watchdog;
        page.findChild<TonalIconButton *>(QStringLiteral("chooseFontButton"))->click();
        const bool opened = task_wait::until([&] { return page.fontPicker() && page.fontPicker()->isOpen(); }, 60000);
        const QPointer<BottomSheet> sheet = page.fontPicker();
        if (!opened || !sheet || !sheet->scrollArea()) {
            state.SkipWithError("the picker did not open");
            break;
        }
        const QList<FontFacePreviewText *> previews = sheet->findChildren<FontFacePreviewText *>();
        const bool registered = task_wait::until([&] {
            return std::all_of(previews.begin(), previews.end(), [](FontFacePreviewText *p) { return p->isRegistrationDone(); });
        }, 300000);
        // Down the list and back, a few rows a frame.
        QScrollBar *bar = sheet->scrollArea()->verticalScrollBar();
        for (int value = 0; value <= bar->maximum(); value += 40) {
            bar->setValue(value);
            task_wait::pump(16);
        }
        bar->setValue(bar->maximum());
        task_wait::pump(16);
        bar->setValue(0);
        task_wait::pump(200);
        longestMs = std::max(longestMs, watchdog.longestMs());
        addedMiB = std::max(addedMiB, rssAnonMiB() - before);
        faces = previews.size();
        if (!registered || std::any_of(previews.begin(), previews.end(), [](FontFacePreviewText *p) { return !p->previewFamily(); }))
            state.SkipWithError("a preview face was not registered");
        sheet->close();
        task_wait::until([&] { return !sheet; }, 10000);
    }
    state.counters["faces"] = double(faces);
    state.counters["rss_anon_added_mib"] = addedMiB;
    state.counters["goal_rss_anon_added_mib"] = goalAddedMiB;
    state.counters["longest_turn_ms"] = longestMs;
    state.counters["goal_longest_turn_ms"] = goalLongestTurnMs;
    state.SetLabel(addedMiB <= goalAddedMiB && longestMs <= goalLongestTurnMs ? "goals met" : "goal missed");
}

} // namespace

BENCHMARK(pickerOfThirtyCjkFaces)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::apply(app);
    AppFont::apply(QStringLiteral("ja"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
