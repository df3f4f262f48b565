#include "screens/main_screen.h"

#include "l10n/app_localizations.h"
#include "screens_test_support.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "support/media_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "views/karaoke_grid.h"
#include "views/tagging_button.h"
#include "widgets/file_dialogs.h"
#include "widgets/list_tile.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr qint64 ms = 1000;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Tagging through the grid, as a user does it: open a song and lyrics,
// click a ruby's second marker and tag on, go back to an earlier unit's
// marker and tag it again, double-click a timed cell to play from it, save.
TEST(KaraokeGridUser, TagFromMarkersAndSave)
{
    qputenv("CORVANE_AUDIO_OUTPUT", "null");
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    TempFolders folders;
    auto dialogs = std::make_shared<ScriptedFileDialogs>();
    MainScreen screen(dialogs);
    screen.resize(1000, 700);
    screen.show();

    const auto tapFilesEntry = [&](const char *name) {
        QTest::mouseClick(screen.filesButton(), Qt::LeftButton);
        ListTile *entry = nullptr;
        ASSERT_TRUE(task_wait::until([&] {
            entry = screen.filesSheet() ? screen.filesSheet()->findChild<ListTile *>(QString::fromLatin1(name)) : nullptr;
            return entry && entry->isVisible();
        }));
        task_wait::pump(250);
        QTest::mouseClick(entry, Qt::LeftButton);
        ASSERT_TRUE(task_wait::until([&] { return screen.filesSheet() == nullptr; }));
    };

    const QString song = media_fixtures::makeTone(folders.root(), QStringLiteral("song.wav"), 8);
    ASSERT_FALSE(song.isEmpty());
    dialogs->queueAnswer(song);
    tapFilesEntry("openMediaEntry");
    ASSERT_TRUE(task_wait::until([&] { return !screen.isLoadingMedia() && screen.waveformData(); }));

    const QString lyricsPath = folders.root() + QStringLiteral("/song.lrc");
    {
        QFile file(lyricsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("{今日|[2]きょう}[1]は[10]\n{明日|[3]あした}[10]").toUtf8());
    }
    dialogs->queueAnswer(lyricsPath);
    tapFilesEntry("openLyricsEntry");
    KaraokeGrid *grid = screen.karaokeGrid();
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(grid->isVisible());
    ASSERT_FALSE(grid->isShowingHint());
    EXPECT_FALSE(screen.lyricsState()->activeCursor());

    MediaPlayerService *player = screen.mediaPlayer();
    TaggingButton *button = screen.taggingButton();
    ASSERT_NE(button, nullptr);
    const QPoint middle = button->rect().center();
    // The player reports whole samples, a few microseconds before a sought
    // time: 5 ms more keeps every recorded hundredth where it is meant to be.
    // Under load a late report from the seek's run-up can still move it
    // back, so the seek is repeated until the position holds.
    const auto seekAndHold = [&](qint64 atMs) {
        const qint64 target = atMs * ms + 5 * ms;
        for (int attempt = 0; attempt < 5; ++attempt) {
            task_wait::wait(player->seek(target));
            task_wait::pump(30);
            if (std::abs(player->position() - target) < ms)
                return;
        }
        ADD_FAILURE() << "the player does not hold " << target << ", it stands at " << player->position();
    };
    const auto tap = [&](qint64 pressMs, qint64 releaseMs) {
        seekAndHold(pressMs);
        QTest::mousePress(button, Qt::LeftButton, {}, middle);
        seekAndHold(releaseMs);
        QTest::mouseRelease(button, Qt::LeftButton, {}, middle);
    };
    const auto clickMarker = [&](int line, int node, int offset, int slot) {
        const std::optional<QRectF> marker = grid->markerRect(line, node, offset, slot);
        ASSERT_TRUE(marker);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, marker->center().toPoint());
    };

    // The second slot of 今日: tagging starts there, not on the first slot.
    clickMarker(0, 0, 0, 1);
    ASSERT_TRUE(screen.lyricsState()->activeCursor());
    EXPECT_EQ(*screen.lyricsState()->activeCursor(), (TaggingSlot{0, 0, 1}));
    EXPECT_TRUE(grid->cursorCellRect(QStringLiteral("0:0:1")));
    tap(1000, 1100);
    EXPECT_EQ(*screen.lyricsState()->activeCursor(), (TaggingSlot{0, 1, 0}));
    tap(1500, 1800);
    tap(2000, 2100);
    tap(2500, 2600);
    tap(3000, 3400);
    EXPECT_FALSE(screen.lyricsState()->activeCursor());

    // Back to the first slot of 今日 and tag it again.
    clickMarker(0, 0, 0, 0);
    ASSERT_TRUE(screen.lyricsState()->activeCursor());
    EXPECT_EQ(*screen.lyricsState()->activeCursor(), (TaggingSlot{0, 0, 0}));
    tap(600, 700);

    // は starts at 1.27 s (1.5 s less the input offset): a double click stands the player there.
    const std::optional<QRectF> ha = grid->cellRect(0, 2, 0);
    ASSERT_TRUE(ha);
    seekAndHold(5000);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, ha->center().toPoint());
    // Sought at once, without waiting for the player.
    EXPECT_EQ(player->position(), 1270 * ms);
    task_wait::pump(100);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(*screen.lyricsState()->selectionPath(), (QList<int>{0, 2, 0, 1}));

    const QString savedPath = folders.root() + QStringLiteral("/timed.txt");
    dialogs->queueAnswer(savedPath);
    tapFilesEntry("saveLyricsEntry");
    ASSERT_TRUE(task_wait::until([&] { return QFile::exists(savedPath); }));
    // Each time is the position plus the default input offset of -230 ms.
    EXPECT_EQ(readFile(savedPath).toStdString(),
              "{今日|[2|00:00:37]き[00:00:77]ょう}[1|00:01:27]は[10|00:01:57]\n"
              "{明日|[3|00:01:77]あ[00:02:27]し[00:02:77]た}[10|00:03:17]");
}
