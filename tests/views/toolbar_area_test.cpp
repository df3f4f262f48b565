/*
 * Presses the toolbar's buttons as a user would and checks both what the buttons show and what
 * reaches the player and lyrics services behind them. The fixture gives each test its own
 * services, page state and storage bucket, and hands their addresses to one toolbar inside a shown
 * window. A press may open a dialog, whose apply button writes the value back, or change a service
 * directly. Some effects only arrive through the event loop, so those tests wait on a condition
 * before they go on.
 */
#include "views/toolbar_area.h"
#include "views/toolbar_dialogs.h"

#include "l10n/app_localizations.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/round_tool_button.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>

#include <gtest/gtest.h>

namespace {

class ToolbarTest : public ::testing::Test {
protected:
    // Runs before the first fixture object exists, so the variable is already in place when the
    // player member is constructed.
    static void SetUpTestSuite() { qputenv("CORVANE_AUDIO_OUTPUT", "null"); }

    void SetUp() override
    {
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        window = std::make_unique<QWidget>();
        window->resize(700, 120);
        // The null third argument means these tests run without a colour preset library.
        toolbar = new ToolbarArea(&player, &lyrics, nullptr, &state, &bucket, window.get());
        toolbar->resize(700, 62);
        window->show();
    }

    // The current language is global, so a test that switched to Chinese would otherwise leave it
    // behind for later tests.
    void TearDown() override { AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>()); }

    TempFolders folders;
    MediaPlayerService player;
    LyricsStateService lyrics;
    ToolbarAreaPageState state;
    PageStorageBucket bucket;
    // Declared after the services, state and bucket so that it is destroyed first, taking the
    // toolbar with it while the objects the toolbar points to still exist.
    std::unique_ptr<QWidget> window;
    ToolbarArea *toolbar = nullptr;
};

} // namespace

TEST_F(ToolbarTest, OffsetDialogTextsCancelAndApply)
{
    QSignalSpy notifications(&lyrics, &LyricsStateService::changed);
    toolbar->offsetButton()->click();
    OffsetDialog *dialog = toolbar->offsetDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("タイムタグ入力オフセット"));
    EXPECT_EQ(dialog->valueText(), QStringLiteral("-230 ms"));
    EXPECT_EQ(dialog->directionText(), QStringLiteral("入力時刻を 230 ms早める"));
    EXPECT_EQ(dialog->noteText(), QStringLiteral("操作時の反応遅延を補正します\n初期値：-230 ms"));
    EXPECT_EQ(dialog->cancelButton()->text(), QStringLiteral("キャンセル"));
    EXPECT_EQ(dialog->applyButton()->text(), QStringLiteral("適用"));
    // The direction text drops the sign and lets it pick the wording: -230 reads as 230 ms
    // earlier, while 0 already falls on the "later" side.
    dialog->slider()->setValue(0);
    EXPECT_EQ(dialog->valueText(), QStringLiteral("0 ms"));
    EXPECT_EQ(dialog->directionText(), QStringLiteral("入力時刻を 0 ms遅らせる"));
    dialog->slider()->setValue(dialog->slider()->minimum());
    EXPECT_EQ(dialog->valueText(), QStringLiteral("-500 ms"));
    dialog->slider()->setValue(dialog->slider()->maximum());
    EXPECT_EQ(dialog->valueText(), QStringLiteral("100 ms"));
    // The slider stands at 100 here, so an offset still at -230 shows that cancelling discards the
    // dialog's value.
    dialog->cancelButton()->click();
    EXPECT_EQ(lyrics.taggingOffsetMs, -230);
    EXPECT_FALSE(toolbar->offsetButton()->highlight().has_value());

    // The toolbar gives up its dialog only after the event loop has run, so the second press has
    // to wait for the null pointer.
    ASSERT_TRUE(task_wait::until([&] { return toolbar->offsetDialog() == nullptr; }));
    toolbar->offsetButton()->click();
    dialog = toolbar->offsetDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->slider()->setValue(0);
    dialog->applyButton()->click();
    EXPECT_EQ(lyrics.taggingOffsetMs, 0);
    ASSERT_TRUE(toolbar->offsetButton()->highlight().has_value());
    EXPECT_EQ(*toolbar->offsetButton()->highlight(), Theme::primary());
    // A plain write: the lyrics state tells nobody.
    EXPECT_EQ(notifications.count(), 0);
}

TEST_F(ToolbarTest, OffsetDialogInChinese)
{
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    // Built directly, without the toolbar, and after the language switch, so the dialogs take
    // their texts from the Chinese set.
    OffsetDialog early(-230);
    EXPECT_EQ(early.windowTitle(), QStringLiteral("时间标签输入偏移"));
    EXPECT_EQ(early.directionText(), QStringLiteral("输入时间提前 230 ms"));
    EXPECT_EQ(early.noteText(), QStringLiteral("用于补偿操作响应延迟\n默认值：-230 ms"));
    EXPECT_EQ(early.applyButton()->text(), QStringLiteral("应用"));
    EXPECT_EQ(early.cancelButton()->text(), QStringLiteral("取消"));
    OffsetDialog late(40);
    EXPECT_EQ(late.directionText(), QStringLiteral("输入时间延后 40 ms"));
    SpeedDialog speed(1.0);
    EXPECT_EQ(speed.windowTitle(), QStringLiteral("播放速度"));
}

TEST_F(ToolbarTest, SpeedDialogShowsTheRateAndApplies)
{
    toolbar->speedButton()->click();
    SpeedDialog *dialog = toolbar->speedDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("再生速度"));
    EXPECT_EQ(dialog->valueText(), QStringLiteral("×1.00"));
    dialog->slider()->setValue(dialog->slider()->minimum());
    EXPECT_EQ(dialog->valueText(), QStringLiteral("×0.20"));
    // One slider step is a tenth of the rate: 5 shows as ×0.50. Moving the slider alone must not
    // light the button; only applying does.
    dialog->slider()->setValue(5);
    EXPECT_EQ(dialog->valueText(), QStringLiteral("×0.50"));
    EXPECT_FALSE(toolbar->speedButton()->highlight().has_value());
    dialog->applyButton()->click();
    // The new rate comes back through the event loop, so the highlight is awaited before the rate
    // is read.
    ASSERT_TRUE(task_wait::until([&] { return toolbar->speedButton()->highlight().has_value(); }));
    EXPECT_DOUBLE_EQ(player.rate(), 0.5);
    EXPECT_EQ(*toolbar->speedButton()->highlight(), Theme::primary());

    ASSERT_TRUE(task_wait::until([&] { return toolbar->speedDialog() == nullptr; }));
    toolbar->speedButton()->click();
    ASSERT_NE(toolbar->speedDialog(), nullptr);
    // A reopened dialog starts from the rate in force, not from ×1.00.
    EXPECT_EQ(toolbar->speedDialog()->valueText(), QStringLiteral("×0.50"));
    toolbar->speedDialog()->cancelButton()->click();
    EXPECT_DOUBLE_EQ(player.rate(), 0.5);
}

TEST_F(ToolbarTest, TaggingButtonStartsAndStopsTagging)
{
    // No slot: nothing happens.
    lyrics.loadLrcText(QStringLiteral("plain text\n"));
    toolbar->taggingButton()->click();
    EXPECT_FALSE(lyrics.activeCursor().has_value());
    EXPECT_EQ(toolbar->taggingButton()->toolTip(), QStringLiteral("タグ打ちを開始"));
    EXPECT_EQ(toolbar->taggingButton()->iconKind(), IconKind::RecordDot);

    // Both characters now have a slot, so the press can place a cursor. The same button then ends
    // tagging, and its tooltip and icon switch to the stop form meanwhile.
    lyrics.loadLrcText(QStringLiteral("[00:00.00]あ[00:00.00]い\n"));
    toolbar->taggingButton()->click();
    ASSERT_TRUE(lyrics.activeCursor().has_value());
    EXPECT_EQ(toolbar->taggingButton()->toolTip(), QStringLiteral("タグ打ちを終了"));
    EXPECT_EQ(toolbar->taggingButton()->iconKind(), IconKind::StopCircle);
    EXPECT_EQ(*toolbar->taggingButton()->highlight(), QColor(0xFF, 0x52, 0x52));
    toolbar->taggingButton()->click();
    EXPECT_FALSE(lyrics.activeCursor().has_value());
}

TEST_F(ToolbarTest, HapticToggleFollowsTheState)
{
    EXPECT_EQ(toolbar->hapticButton()->toolTip(), QStringLiteral("振動フィードバックを有効にする"));
    toolbar->hapticButton()->click();
    EXPECT_TRUE(lyrics.hapticFeedbackEnabled());
    // The tooltip names what the next press would do, so it offers to disable once the feedback is
    // on.
    EXPECT_EQ(toolbar->hapticButton()->toolTip(), QStringLiteral("振動フィードバックを無効にする"));
    EXPECT_TRUE(toolbar->hapticButton()->highlight().has_value());
}

TEST_F(ToolbarTest, TimeShiftPausesFirstAndEndsWithoutThePlayer)
{
    // Needs ffmpeg on the search path. Five seconds of tone keep the player from reaching the end
    // while the test is still looking at it.
    const QString tone = folders.root() + QStringLiteral("/tone.wav");
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=frequency=440:sample_rate=44100:duration=5"), tone}),
              0);
    lyrics.loadLrcText(QStringLiteral("[00:01.00]あ\n"));
    task_wait::wait(player.openMedia(tone));
    task_wait::wait(player.play());
    ASSERT_TRUE(task_wait::until([&] { return player.isPlaying(); }));
    // Lets the position move off zero, which the check on the paused position below relies on.
    task_wait::pump(200);
    EXPECT_EQ(toolbar->playButton()->iconKind(), IconKind::Pause);

    toolbar->timeShiftButton()->click();
    // The mode starts only after the pause has gone through, hence the wait; by then the player
    // must already be stopped.
    ASSERT_TRUE(task_wait::until([&] { return lyrics.isGlobalTimeShiftMode(); }));
    EXPECT_FALSE(player.isPlaying());
    const qint64 paused = player.position();
    EXPECT_GT(paused, 0);
    // The position at the pause (a late report of the player may still refine it).
    ASSERT_TRUE(lyrics.globalTimeShiftBaseTime().has_value());
    EXPECT_NEAR(double(*lyrics.globalTimeShiftBaseTime()), double(paused), 50000);
    EXPECT_EQ(toolbar->timeShiftButton()->iconKind(), IconKind::Check);
    EXPECT_EQ(toolbar->timeShiftButton()->toolTip(), QStringLiteral("一括調整を確定"));
    EXPECT_EQ(*toolbar->timeShiftButton()->highlight(), QColor(0xFF, 0x98, 0x00));

    // The second press confirms and ends the mode at once, with no wait, and does not resume
    // playback.
    toolbar->timeShiftButton()->click();
    EXPECT_FALSE(lyrics.isGlobalTimeShiftMode());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(toolbar->timeShiftButton()->toolTip(), QStringLiteral("タイムタグ一括調整"));
}

TEST_F(ToolbarTest, ScrollOffsetSurvivesARebuild)
{
    // Narrow enough for the button row to overflow. Without a scroll range above 40, the bar would
    // clamp the value set below.
    window->resize(120, 120);
    toolbar->resize(120, 62);
    task_wait::pump(50);
    QScrollBar *bar = toolbar->scrollArea()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 40);
    bar->setValue(40);
    EXPECT_EQ(bucket.read(QString::fromLatin1(ToolbarArea::scrollStorageKey)), std::optional<double>(40));
    delete toolbar;
    // Only the bucket carries the offset over to the new toolbar. A child added to a window that
    // is already visible stays hidden until show() is called, and the pump lets the layout settle
    // before the bar is read.
    toolbar = new ToolbarArea(&player, &lyrics, nullptr, &state, &bucket, window.get());
    toolbar->resize(120, 62);
    toolbar->show();
    task_wait::pump(50);
    EXPECT_EQ(toolbar->scrollArea()->horizontalScrollBar()->value(), 40);
}
