// The singer avatar library page with 18 visible 4000 x 3000 PNG pictures:
// the longest turn of the interface thread's event loop after an operation
// (a rename through the page, after which every tile reads its file again),
// from the confirmation until every tile shows its picture, and the time
// that takes. A 1 ms timer on the interface thread notes every turn it gets.
// The pictures are made in a temporary folder.
#include "screens/singer_avatar_library_screen.h"
#include "services/folder_locator.h"
#include "services/library/singer_avatar_library_service.h"
#include "support/task_wait.h"
#include "widgets/file_dialogs.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr int pictureCount = 18;
constexpr double goalMs = 50;

// A photo-like 4000 x 3000 picture: gradients under fine noise, so that
// it inflates about as slowly as a photograph does.
QImage photoLikePicture()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    quint32 noise = 0x12345678u;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 28) - 8;
            line[x] = qRgb(std::clamp(x * 255 / 4000 + grain, 0, 255), std::clamp(y * 255 / 3000 + grain, 0, 255),
                           std::clamp(128 + grain * 2, 0, 255));
        }
    }
    return image;
}

// Runs the event loop until done() holds, noting the longest gap between
// turns of a 1 ms timer; gives it in milliseconds, or -1 after the deadline.
double longestTurnUntil(const std::function<bool()> &done, int deadlineMs = 120000)
{
    QEventLoop loop;
    QElapsedTimer sinceLast;
    QElapsedTimer total;
    qint64 longest = 0;
    bool finished = false;
    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    watchdog.setInterval(1);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        longest = std::max(longest, sinceLast.nsecsElapsed());
        sinceLast.restart();
        if (done()) {
            finished = true;
            loop.quit();
        } else if (total.elapsed() > deadlineMs) {
            loop.quit();
        }
    });
    sinceLast.start();
    total.start();
    watchdog.start();
    loop.exec();
    return finished ? double(longest) / 1e6 : -1;
}

struct Page {
    QTemporaryDir root;
    SingerAvatarLibraryService library;
    PageStorageBucket storage;
    std::unique_ptr<SingerAvatarLibraryScreen> screen;

    bool make()
    {
        FolderLocator::setDocumentsDirOverride(root.filePath(QStringLiteral("documents")));
        FolderLocator::setTempDirOverride(root.filePath(QStringLiteral("temp")));
        const QString folder = root.filePath(QStringLiteral("documents/corvane/singer_avatars"));
        QDir().mkpath(folder);
        QDir().mkpath(root.filePath(QStringLiteral("temp")));
        const QString first = folder + QStringLiteral("/Singer00.png");
        if (!photoLikePicture().save(first, "PNG"))
            return false;
        for (int i = 1; i < pictureCount; ++i) {
            if (!QFile::copy(first, folder + QStringLiteral("/Singer%1.png").arg(i, 2, 10, QLatin1Char('0'))))
                return false;
        }
        // Six columns of three rows: every tile is in view.
        screen = std::make_unique<SingerAvatarLibraryScreen>(library, std::make_shared<ScriptedFileDialogs>(), &storage);
        screen->resize(1480, 900);
        screen->show();
        return true;
    }

    QList<QWidget *> tiles() const { return screen->findChildren<QWidget *>(QStringLiteral("avatarTile")); }
    bool allShown() const
    {
        const QList<QWidget *> all = tiles();
        return all.size() == pictureCount && !library.isLoading() && screen->picturesPending() == 0
               && std::all_of(all.begin(), all.end(), [](QWidget *tile) { return tile->property("pictureState") == QStringLiteral("shown"); });
    }
    bool allInView() const
    {
        const QList<QWidget *> all = tiles();
        const QRect view = screen->rect();
        return all.size() == pictureCount && std::all_of(all.begin(), all.end(), [&](QWidget *tile) {
                   return view.contains(QRect(tile->mapTo(screen.get(), QPoint(0, 0)), tile->size()));
               });
    }
    QDialog *nameDialog() const
    {
        for (QDialog *dialog : screen->findChildren<QDialog *>(QStringLiteral("singerNameDialog"))) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
};

void longestTurnAfterAnOperation(benchmark::State &state)
{
    Page page;
    if (!page.make()) {
        state.SkipWithError("cannot make the pictures");
        return;
    }
    const double firstShowMs = longestTurnUntil([&] { return page.allShown(); });
    if (firstShowMs < 0 || !page.allInView()) {
        state.SkipWithError("the tiles are not all shown");
        return;
    }

    double longestMs = 0;
    std::vector<double> untilShownMs;
    int round = 0;
    for (auto _ : state) {
        // Renames one singer back and forth through the page's dialog.
        const QString name = round++ % 2 == 0 ? QStringLiteral("Singer00x") : QStringLiteral("Singer00");
        QWidget *tile = page.tiles().first();
        auto *rename = tile->findChild<QAbstractButton *>(QStringLiteral("avatarRename"));
        if (!rename) {
            state.SkipWithError("no rename button");
            return;
        }
        rename->click();
        QDialog *dialog = nullptr;
        task_wait::until([&] { return (dialog = page.nameDialog()) != nullptr; });
        if (!dialog) {
            state.SkipWithError("no name dialog");
            return;
        }
        dialog->findChild<QLineEdit *>(QStringLiteral("singerNameField"))->setText(name);
        // Counted before the confirmation: the rename's steps may all end
        // within the click when the workers are quick.
        const size_t reports = SnackBar::of(page.screen.get()) ? SnackBar::of(page.screen.get())->history().size() : 0;
        QElapsedTimer shown;
        shown.start();
        dialog->findChild<QPushButton *>(QStringLiteral("singerNameConfirm"))->click();
        // The rename, its rescan, the snack bar and every picture read again.
        bool reported = false;
        bool reading = false;
        const double turnMs = longestTurnUntil([&] {
            reported = reported || (SnackBar::of(page.screen.get()) && SnackBar::of(page.screen.get())->history().size() > reports);
            reading = reading || (reported && page.screen->picturesPending() > 0);
            return reading && page.allShown();
        });
        if (turnMs < 0) {
            state.SkipWithError("the pictures did not come back");
            return;
        }
        untilShownMs.push_back(double(shown.elapsed()));
        longestMs = std::max(longestMs, turnMs);
    }
    std::sort(untilShownMs.begin(), untilShownMs.end());
    state.counters["longest_turn_ms"] = longestMs;
    state.counters["goal_ms"] = goalMs;
    state.counters["first_show_longest_turn_ms"] = firstShowMs;
    state.counters["until_shown_ms"] = untilShownMs[untilShownMs.size() / 2];
    state.SetLabel(longestMs <= goalMs ? "longest turn within the goal" : "longest turn over the goal");
}

} // namespace

BENCHMARK(longestTurnAfterAnOperation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::apply(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
