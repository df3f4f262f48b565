#include "screens/corvane_app.h"
#include "screens/main_screen.h"
#include "screens_test_support.h"
#include "services/lyrics/lyrics_state_service.h"
#include "services/media/media_player_service.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "views/about_dialog.h"
#include "views/timeline_waveform.h"
#include "widgets/file_dialogs.h"

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>

#include <gtest/gtest.h>

// Pictures of the main screen for looking at by eye (written only when
// CORVANE_SCREENSHOT_DIR is set); also checks the frame's title and language.
TEST(MainScreenLook, FrameInBothLanguages)
{
    // Animations only need to settle for pictures.
    const int settle = qEnvironmentVariableIsSet("CORVANE_SCREENSHOT_DIR") ? 400 : 0;
    for (const QString &device : {QStringLiteral("ja_JP"), QStringLiteral("zh_CN")}) {
        TempFolders folders;
        auto dialogs = std::make_shared<ScriptedFileDialogs>();
        CorvaneApp app(*qApp, device, dialogs);
        EXPECT_EQ(app.window()->windowTitle(), QStringLiteral("corvane"));
        EXPECT_EQ(app.locale(), device.left(2));
        // Qt's own standard texts come in the same language.
        EXPECT_TRUE(app.hasToolkitTranslations());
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
        dialogs->queueAnswer(song);
        task_wait::wait(MainScreenTestAccess::openMedia(*screen));
        ASSERT_NE(screen->waveformData(), nullptr);
        screen->lyricsState()->loadLrcText(QStringLiteral("[1]あ[1]い[1]う\n[1]か[1]き[1]く\n"));
        task_wait::pump(settle);
        saveScreenshot(app.window(), QStringLiteral("timing-") + device);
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
        screen->toolbar()->_showOffsetDialog();
        task_wait::pump(settle);
        saveScreenshot(screen->toolbar()->offsetDialog(), QStringLiteral("offset-") + device);
        screen->toolbar()->offsetDialog()->reject();
        screen->toolbar()->_showSpeedDialog();
        task_wait::pump(settle);
        saveScreenshot(screen->toolbar()->speedDialog(), QStringLiteral("speed-") + device);
        screen->toolbar()->speedDialog()->reject();
        task_wait::wait(MainScreenTestAccess::selectDestination(*screen, 4));
        task_wait::pump(settle);
        auto *about = app.window()->findChild<QDialog *>(QStringLiteral("aboutDialog"));
        ASSERT_NE(about, nullptr);
        saveScreenshot(about, QStringLiteral("about-") + device);
        static_cast<AboutDialog *>(about)->licenseButton()->click();
        auto *licenses = about->findChild<QDialog *>(QStringLiteral("licensePage"));
        ASSERT_NE(licenses, nullptr);
        task_wait::pump(settle);
        saveScreenshot(licenses, QStringLiteral("licenses-") + device);
        licenses->close();
        about->close();
        task_wait::wait(MainScreenTestAccess::selectDestination(*screen, 2));
        task_wait::pump(settle);
        saveScreenshot(app.window(), QStringLiteral("page2-") + device);
    }
}
