/*
 * Drives the whole application through its main views once in Japanese and once in Chinese,
 * checking a few facts on the way and handing a picture of each state to the screenshot helper.
 * Each pass builds its own temporary folders, scripted file dialogs and app, so nothing opened in
 * one language carries over to the next. Media and lyrics are loaded first, because the later
 * steps act on a loaded waveform and text. Waits run the event loop between an action and its
 * picture, and they shrink to zero when no pictures are wanted. A pixel test on the grabbed window
 * confirms that the lyrics card keeps its rounded corners.
 */
#include "screens/corvane_app.h"
#include "screens/main_screen.h"
#include "screens_test_support.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "models/color_preset_asset.h"
#include "services/library/color_preset_library_service.h"
#include "views/about_dialog.h"
#include "views/karaoke_grid.h"
#include "views/lrc_text_field.h"
#include "views/lyrics_editor.h"
#include "views/timeline_waveform.h"
#include "widgets/file_dialogs.h"

#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

// Nothing of the editor shows outside the card's rounded corners: at each
// corner, the pixel a 16 px radius leaves outside looks like the page.
bool cornersClipped(QWidget *window, QWidget *editor)
{
    // The whole window is grabbed, not the editor alone, so the picture shows what really lies
    // behind the card's corners. Widget coordinates index it directly, which presumes one image
    // pixel per widget unit.
    const QImage image = window->grab().toImage();
    const QRect box(editor->mapTo(window, QPoint(0, 0)), editor->size());
    // The page colour is read 6 px up and left of the card, so the card needs at least that much
    // margin at its top left.
    const QRgb page = image.pixel(box.topLeft() - QPoint(6, 6));
    // 2 px in along the diagonal from each corner lies outside a 16 px arc.
    const QPoint corners[] = {box.topLeft() + QPoint(1, 1), box.topRight() + QPoint(-1, 1), box.bottomLeft() + QPoint(1, -1),
                              box.bottomRight() + QPoint(-1, -1)};
    bool clipped = true;
    // For the top left corner the arc's centre is 16 px in on both axes. The tested pixel at (1,
    // 1) is 15 px away on each axis, about 21 px along the diagonal, so it lies beyond the 16 px
    // radius.
    for (const QPoint &corner : corners) {
        const QRgb pixel = image.pixel(corner);
        const int difference = std::abs(qRed(pixel) - qRed(page)) + std::abs(qGreen(pixel) - qGreen(page)) + std::abs(qBlue(pixel) - qBlue(page));
        // The three channel differences are summed: 4 + 4 + 4 = 12 still passes as page colour, 13
        // does not. This leaves room for slight antialiasing.
        if (difference > 12) {
            // ADD_FAILURE does not stop the test, so one run reports all the corners that fail.
            ADD_FAILURE() << "corner " << corner.x() << "," << corner.y() << " shows " << std::hex << pixel << " on " << page;
            clipped = false;
        }
    }
    return clipped;
}

} // namespace

// Pictures of the main screen for looking at by eye (written only when
// CORVANE_SCREENSHOT_DIR is set); also checks the frame's title and language.
TEST(MainScreenLook, FrameInBothLanguages)
{
    // Animations only need to settle for pictures.
    const int settle = qEnvironmentVariableIsSet("CORVANE_SCREENSHOT_DIR") ? 400 : 0;
    for (const QString &device : {QStringLiteral("ja_JP"), QStringLiteral("zh_CN")}) {
        TempFolders folders;
        auto dialogs = std::make_shared<ScriptedFileDialogs>();
        // The app wraps the one QApplication of the process, and its destructor runs at the end of
        // the pass, before the next language is set up.
        CorvaneApp app(*qApp, device, dialogs);
        EXPECT_EQ(app.window()->windowTitle(), QStringLiteral("corvane"));
        // The app reduces the device locale to its language: "ja_JP" must give "ja".
        EXPECT_EQ(app.locale(), device.left(2));
        // Qt's own standard texts come in the same language.
        EXPECT_TRUE(app.hasToolkitTranslations());
        // Qt looks up the texts of standard dialog buttons in the "QPlatformTheme" context, so
        // this fails if Qt's own catalogue is not installed for the language.
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                  device.startsWith(QLatin1String("zh")) ? QStringLiteral("取消") : QStringLiteral("キャンセル"));
        app.window()->resize(1100, 760);
        app.show();
        MainScreen *screen = app.mainScreen();
        qputenv("CORVANE_AUDIO_OUTPUT", "null");
        // A tone that swells and fades, so the waveform has a shape.
        const QString song = generateMedia(folders.root(), QStringLiteral("song.wav"),
                                           {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("aevalsrc=sin(2*PI*440*t)*abs(sin(PI*t/2)):s=44100:d=8")});
        // The answer has to be queued before the open starts, since the scripted dialog replies
        // from its queue. The tone's envelope is zero at 0, 2, 4, 6 and 8 s and peaks at 1, 3, 5
        // and 7 s, which gives four swells.
        dialogs->queueAnswer(song);
        task_wait::wait(MainScreenTestAccess::openMedia(*screen));
        ASSERT_NE(screen->waveformData(), nullptr);
        screen->lyricsState()->loadLrcText(QStringLiteral("[1]あ[1]い[1]う\n[1]か[1]き[1]く\n"));
        task_wait::pump(settle);
        saveScreenshot(app.window(), QStringLiteral("timing-") + device);
        // Playing needs 1.5 s of real time per language, so this part is left out unless pictures
        // are written.
        if (settle > 0) {
            screen->toolbar()->taggingButton()->click();
            task_wait::wait(screen->mediaPlayer()->play());
            task_wait::pump(1500);
            saveScreenshot(app.window(), QStringLiteral("playing-") + device);
            task_wait::wait(screen->mediaPlayer()->pause());
            screen->toolbar()->taggingButton()->click();
        }
        screen->drawer()->openDrawer();
        task_wait::pump(settle);
        saveScreenshot(app.window(), QStringLiteral("drawer-") + device);
        screen->drawer()->closeDrawer();
        task_wait::pump(settle);
        QMetaObject::invokeMethod(screen->filesButton(), "click");
        task_wait::pump(settle);
        saveScreenshot(app.window(), QStringLiteral("files-") + device);
        screen->filesSheet()->close();
        task_wait::pump(settle);
        // The dialog is reached through the toolbar after it has been shown, and reject() closes
        // it without accepting a value.
        screen->toolbar()->_showOffsetDialog();
        task_wait::pump(settle);
        saveScreenshot(screen->toolbar()->offsetDialog(), QStringLiteral("offset-") + device);
        screen->toolbar()->offsetDialog()->reject();
        screen->toolbar()->_showSpeedDialog();
        task_wait::pump(settle);
        saveScreenshot(screen->toolbar()->speedDialog(), QStringLiteral("speed-") + device);
        screen->toolbar()->speedDialog()->reject();
        // Index 4 opens the About dialog over the current page instead of switching pages.
        task_wait::wait(MainScreenTestAccess::selectDestination(*screen, 4));
        task_wait::pump(settle);
        auto *about = app.window()->findChild<QDialog *>(QStringLiteral("aboutDialog"));
        ASSERT_NE(about, nullptr);
        saveScreenshot(about, QStringLiteral("about-") + device);
        // The static_cast is unchecked: it relies on the object name "aboutDialog" being carried
        // by an AboutDialog.
        static_cast<AboutDialog *>(about)->licenseButton()->click();
        auto *licenses = about->findChild<QDialog *>(QStringLiteral("licensePage"));
        ASSERT_NE(licenses, nullptr);
        task_wait::pump(settle);
        saveScreenshot(licenses, QStringLiteral("licenses-") + device);
        // The licence page is a child of the About dialog, so it is closed first, and both are
        // gone before the next page is pictured.
        licenses->close();
        about->close();
        task_wait::wait(MainScreenTestAccess::selectDestination(*screen, 2));
        task_wait::pump(settle);
        saveScreenshot(app.window(), QStringLiteral("page2-") + device);
    }
}

// The lyrics editor's grid while a line plays: a ruby wiped halfway, the
// cursor glowing on a ruby's second slot, timed and untimed markers, end-tag
// dots, a colour preset's "|" mark; and the hint without lyrics.
TEST(MainScreenLook, KaraokeGridInBothLanguages)
{
    const int settle = qEnvironmentVariableIsSet("CORVANE_SCREENSHOT_DIR") ? 400 : 0;
    // Set before the app is built, so that its player starts with the null output.
    qputenv("CORVANE_AUDIO_OUTPUT", "null");
    struct Look {
        QString device;
        QString lyrics;
    };
    // Both texts share one structure and the same times, so the cursor position, seek target and
    // active line below hold for either language.
    const Look looks[] = {
        {QStringLiteral("ja_JP"),
         QStringLiteral("[00:00:20]今日も[10|00:00:90]\n"
                        "{明日|[3|00:01:00]あ[00:02:00]し[00:03:00]た}[10|00:04:00][00:04:20]へ♪歌う[10]\n"
                        "{夜空|[2|00:04:50]よ[]ぞら}に[1]光る[10]\n"
                        "\n"
                        "[00:06:00]星[10]")},
        {QStringLiteral("zh_CN"),
         QStringLiteral("[00:00:20]月亮[10|00:00:90]\n"
                        "{星星们|[3|00:01:00]xīng[00:02:00]xing[00:03:00]men}[10|00:04:00][00:04:20]这♪唱歌[10]\n"
                        "{我们|[2|00:04:50]wǒ[]men}[1]一起[10]\n"
                        "\n"
                        "[00:06:00]听[10]")},
    };
    for (const Look &look : looks) {
        TempFolders folders;
        auto dialogs = std::make_shared<ScriptedFileDialogs>();
        CorvaneApp app(*qApp, look.device, dialogs);
        app.window()->resize(1100, 760);
        app.show();
        MainScreen *screen = app.mainScreen();
        KaraokeGrid *grid = screen->karaokeGrid();
        ASSERT_NE(grid, nullptr);
        // Nothing has been loaded yet, so the grid must show its hint; the same call must return
        // false once the lyrics are in.
        EXPECT_TRUE(grid->isShowingHint());
        task_wait::pump(settle);
        saveScreenshot(app.window(), QStringLiteral("lyrics-grid-empty-") + look.device);

        const QString song = generateMedia(folders.root(), QStringLiteral("song.wav"),
                                           {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("sine=frequency=440:sample_rate=44100:duration=8")});
        dialogs->queueAnswer(song);
        task_wait::wait(MainScreenTestAccess::openMedia(*screen));
        const ColorPresetValue blue = ColorPresetValue::solid(0xFF4FC3F7);
        // The preset is named after the "♪" that occurs in the second line of both texts, which is
        // what ties the colour to the lyrics.
        screen->colorPresetLibrary()->setActivePresets(
            {ColorPresetAsset(QStringLiteral("♪"), blue, blue, blue, blue, blue, blue)});
        screen->lyricsState()->loadLrcText(look.lyrics);
        screen->lyricsState()->setActiveCursorByTap(2, 0, 1);
        task_wait::wait(screen->mediaPlayer()->seek(2500000));
        // The new position reaches the grid through the event loop, so the active line is polled
        // rather than read at once.
        ASSERT_TRUE(task_wait::until([&] { return grid->currentActiveLine() == 1; }));
        EXPECT_FALSE(grid->isShowingHint());
        EXPECT_TRUE(grid->cursorCellRect(QStringLiteral("2:0:1")).has_value());
        task_wait::pump(settle);
        saveScreenshot(app.window(), QStringLiteral("lyrics-grid-") + look.device);

        // The grid zoomed to 1.5 by a trackpad pinch, then the raw text.
        QWidget *viewport = grid->viewport();
        const QPointF at(40, 40);
        // A pinch arrives as begin, zoom and end events. The zoom value is a relative change: from
        // scale 1, a value of 0.5 gives 1 + 0.5 = 1.5.
        for (const auto &[type, value] : {std::pair{Qt::BeginNativeGesture, 0.0}, std::pair{Qt::ZoomNativeGesture, 0.5},
                                          std::pair{Qt::EndNativeGesture, 0.0}}) {
            QNativeGestureEvent gesture(type, QPointingDevice::primaryPointingDevice(), 2, at, at, viewport->mapToGlobal(at), value,
                                        QPointF());
            QCoreApplication::sendEvent(viewport, &gesture);
        }
        EXPECT_DOUBLE_EQ(grid->lyricsScale(), 1.5);
        task_wait::pump(settle);
        saveScreenshot(app.window(), QStringLiteral("lyrics-grid-zoomed-") + look.device);
        QMetaObject::invokeMethod(screen->textModeButton(), "click");
        ASSERT_TRUE(screen->lyricsEditor()->isTextMode());
        task_wait::pump(settle);
        saveScreenshot(app.window(), QStringLiteral("lyrics-text-") + look.device);

        // A text longer and wider than the field, scrolled to its end, with
        // a character shown as a labelled box: both scroll bars and the
        // selection run into the card's rounded corners.
        QString longText;
        // section() counts from zero, so this takes the second line, the one with the long ruby.
        // Three copies make it wide and 60 rounds make it tall. U+2028 is the character that has
        // to appear as a box.
        for (int i = 0; i < 60; ++i)
            longText += look.lyrics.section(QLatin1Char('\n'), 1, 1).repeated(3) + QStringLiteral("\u2028x\n");
        screen->lyricsState()->loadLrcText(longText);
        LrcTextField *field = screen->lyricsEditor()->textField();
        field->selectAll();
        field->verticalScrollBar()->setValue(field->verticalScrollBar()->maximum());
        field->horizontalScrollBar()->setValue(field->horizontalScrollBar()->maximum());
        task_wait::pump(settle);
        saveScreenshot(app.window(), QStringLiteral("lyrics-text-scrolled-") + look.device);
        // The card is tested at its worst moment, with selection and scroll bars at the edges.
        // After switching back, the grid has to pass the same test with the same long text.
        EXPECT_TRUE(cornersClipped(app.window(), screen->lyricsEditor()));
        QMetaObject::invokeMethod(screen->textModeButton(), "click");
        task_wait::pump(settle);
        saveScreenshot(app.window(), QStringLiteral("lyrics-grid-long-") + look.device);
        EXPECT_TRUE(cornersClipped(app.window(), screen->lyricsEditor()));
    }
}
