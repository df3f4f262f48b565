/*
 * Drives a whole MainScreen with simulated mouse clicks and checks which playback times end up in
 * the lyrics. Answers for the file dialogs are queued before the click that asks for them, and
 * work that finishes later is awaited through task_wait. The first test goes from opening the
 * files to the saved text; the second seeks a paused player and compares the time label and the
 * tags with the sought targets. Player positions are in microseconds, while the tests write them
 * in milliseconds and multiply by ms.
 */
#include "screens/main_screen.h"

#include "l10n/app_localizations.h"
#include "screens_test_support.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "models/lyric_document.h"
#include "views/tagging_button.h"
#include "views/timeline_waveform.h"
#include "views/toolbar_area.h"
#include "widgets/file_dialogs.h"
#include "widgets/list_tile.h"
#include "widgets/round_tool_button.h"
#include "widgets/snack_bar.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Microseconds in one millisecond: 1500 * ms is 1.5 s as seek() and position() count it.
constexpr qint64 ms = 1000;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// One whole tagging pass through the main screen, as a user does it: open a
// song and a lyrics text from the files sheet, start tagging, press and
// release the tagging button at known playback positions, save.
TEST(TaggingPass, OpenTagAndSave)
{
    // Set before MainScreen exists, since anything that reads it during construction would miss a
    // later change.
    qputenv("CORVANE_AUDIO_OUTPUT", "null");
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    TempFolders folders;
    auto dialogs = std::make_shared<ScriptedFileDialogs>();
    MainScreen screen(dialogs);
    screen.resize(1000, 700);
    screen.show();

    // Opens the files sheet, clicks the entry with the given object name and returns once the
    // sheet is gone. ASSERT_TRUE needs a function that returns void, and a failure in here leaves
    // only the lambda, not the test.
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

    const QString song = generateTone(folders.root(), QStringLiteral("song.wav"), 6);
    ASSERT_FALSE(song.isEmpty());
    dialogs->queueAnswer(song);
    tapFilesEntry("openMediaEntry");
    ASSERT_TRUE(task_wait::until([&] { return !screen.isLoadingMedia() && screen.waveformData(); }));
    // 960 samples for 6 seconds of tone, so 160 per second.
    EXPECT_EQ(screen.waveformData()->samples.size(), 960u);

    const QString lyricsPath = folders.root() + QStringLiteral("/song.lrc");
    {
        // The inner scope closes the file, so its text is written out before the screen opens it.
        QFile file(lyricsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[1]あ[1]い[10]\n[1]う[1]え\n[1]お[10]");
    }
    dialogs->queueAnswer(lyricsPath);
    tapFilesEntry("openLyricsEntry");
    // Each of the five [1] tags makes a slot; the two [10] tags add none.
    ASSERT_EQ(screen.lyricsState()->allSlots().size(), 5);

    QTest::mouseClick(screen.toolbar()->taggingButton(), Qt::LeftButton);
    ASSERT_TRUE(screen.lyricsState()->activeCursor().has_value());

    MediaPlayerService *player = screen.mediaPlayer();
    // The tagging button records the player's position at the press and at
    // the release; the player stands still at each sought position.
    TaggingButton *button = screen.taggingButton();
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    const QPoint middle = button->rect().center();
    const auto pressAt = [&](qint64 positionMs) {
        task_wait::wait(player->seek(positionMs * ms));
        QTest::mousePress(button, Qt::LeftButton, {}, middle);
    };
    const auto releaseAt = [&](qint64 positionMs) {
        task_wait::wait(player->seek(positionMs * ms));
        QTest::mouseRelease(button, Qt::LeftButton, {}, middle);
    };
    // Press and release in milliseconds, one pair per slot. With the offset of -230 ms the press
    // at 1000 is saved as 00:00:77 and the release at 1800 as the [10] tag 00:01:57. The releases
    // at 1200, 2100 and 2600 leave no tag, as no [10] follows those slots in the text.
    const std::pair<qint64, qint64> taps[] = {{1000, 1200}, {1500, 1800}, {2000, 2100}, {2500, 2600}, {3000, 3400}};
    for (const auto &[press, release] : taps) {
        pressAt(press);
        releaseAt(release);
    }
    // The release after the last slot ends tagging.
    EXPECT_FALSE(screen.lyricsState()->activeCursor().has_value());

    const QString savedPath = folders.root() + QStringLiteral("/timed.txt");
    dialogs->queueAnswer(savedPath);
    tapFilesEntry("saveLyricsEntry");
    ASSERT_TRUE(task_wait::until([&] { return QFile::exists(savedPath); }));
    EXPECT_EQ(dialogs->requests().back().suggestedName, QStringLiteral("song.txt"));
    // Each time is the position plus the default input offset of -230 ms.
    EXPECT_EQ(QString::fromUtf8(readFile(savedPath)),
              QStringLiteral("[1|00:00:77]あ[1|00:01:27]い[10|00:01:57]\n"
                             "[1|00:01:77]う[1|00:02:27]え\n"
                             "[1|00:02:77]お[10|00:03:17]"));
    EXPECT_EQ(SnackBar::of(&screen)->history().back().text, QStringLiteral("歌詞ファイルを保存しました：") + savedPath);
}

// Seeks while paused after playback has run (when libmpv's paused reports
// lag a seek's target by the audio output's buffer): the time label shows
// each target and a press records it.
TEST(TaggingPass, PausedSeeksShowAndRecordTheTarget)
{
    qputenv("CORVANE_AUDIO_OUTPUT", "null");
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    TempFolders folders;
    auto dialogs = std::make_shared<ScriptedFileDialogs>();
    MainScreen screen(dialogs);
    screen.resize(1000, 700);
    screen.show();

    const QString song = generateTone(folders.root(), QStringLiteral("song.wav"), 30);
    ASSERT_FALSE(song.isEmpty());
    dialogs->queueAnswer(song);
    task_wait::wait(MainScreenTestAccess::openMedia(screen));
    ASSERT_NE(screen.waveformData(), nullptr);
    screen.lyricsState()->loadLrcText(QStringLiteral("[1]あ[1]い[1]う"));
    // Without an offset a tag has to equal the sought target itself.
    screen.lyricsState()->taggingOffsetMs = 0;
    QTest::mouseClick(screen.toolbar()->taggingButton(), Qt::LeftButton);
    ASSERT_TRUE(screen.lyricsState()->activeCursor().has_value());

    MediaPlayerService *player = screen.mediaPlayer();
    task_wait::wait(player->play());
    ASSERT_TRUE(task_wait::until([&] { return player->isPlaying() && player->position() > 500 * ms; }));
    task_wait::wait(player->pause());
    ASSERT_TRUE(task_wait::until([&] { return !player->isPlaying(); }));

    TaggingButton *button = screen.taggingButton();
    const QPoint middle = button->rect().center();
    QStringList expected;
    // Each target is a multiple of 10 ms, so the hundredths in a tag hold it whole: 17590 ms
    // becomes 00:17:59.
    for (const qint64 target : {17590 * ms, 21610 * ms, 25630 * ms}) {
        // After the seek, until() gives true as soon as the position strays more than 1 ms from
        // the target. The wanted outcome is therefore its timeout, and each target costs the full
        // 500 ms.
        task_wait::wait(player->seek(target));
        // The player's late report comes within a moment of the seek.
        EXPECT_FALSE(task_wait::until([&] { return std::abs(player->position() - target) > ms; }, 500))
            << target << " became " << player->position();
        EXPECT_EQ(screen.timeline()->timeLabelText().toStdString(), TimelineWaveform::formatTime(target / ms).toStdString());
        QTest::mousePress(button, Qt::LeftButton, {}, middle);
        QTest::mouseRelease(button, Qt::LeftButton, {}, middle);
        // formatDuration() takes microseconds, unlike formatTime() above, which takes
        // milliseconds.
        expected << QStringLiteral("[1|") + LyricTimeTag::formatDuration(target) + QLatin1Char(']');
    }
    EXPECT_EQ(screen.lyricsState()->rawText().toStdString(),
              (expected[0] + QStringLiteral("あ") + expected[1] + QStringLiteral("い") + expected[2] + QStringLiteral("う")).toStdString());
}
