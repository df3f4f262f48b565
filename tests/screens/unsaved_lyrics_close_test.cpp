// Closing the application's window over lyrics that were changed since they
// were last opened or saved asks first; the real window, screen and flows.
#include "screens/corvane_app.h"

#include "l10n/app_localizations.h"
#include "screens/main_screen.h"
#include "screens_test_support.h"
#include "services/lyrics/lyrics_state_service.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "views/lrc_text_field.h"
#include "views/save_changes_dialog.h"
#include "widgets/file_dialogs.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QWindow>

#include <gtest/gtest.h>

using Access = MainScreenTestAccess;

namespace {

// Two timed lines in the raw form that rawText() gives back. openLyrics checks that the text comes
// through unchanged, so that any later difference is due to typing.
const QString opened = QStringLiteral("[00:01.00]あい\n[00:02.00]うえ\n");

// One scripted dialog object and one temporary folder serve a whole test, while the app may be
// started several times within it. State kept in those two therefore carries over from one start
// to the next.
class UnsavedLyricsClose : public ::testing::Test {
protected:
    // Set before any test of the suite constructs an app, and left set for the rest of the
    // process.
    static void SetUpTestSuite() { qputenv("CORVANE_AUDIO_OUTPUT", "null"); }

    void TearDown() override
    {
        // A test that stopped at a failed assertion can leave its question open, and question() in
        // a later test would then find it. deleteLater only schedules the deletion; if the app
        // destroys a dialog first, Qt drops the pending one.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(top))
                top->deleteLater();
        }
        app.reset();
        // The current strings are shared by the whole process and a test may have started the app
        // in zh_CN, so Japanese is put back.
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    }

    void start(const char *locale = "ja_JP")
    {
        // Without this, make_unique would build the new app while the old one still existed, since
        // the assignment destroys the old one last.
        app.reset();
        app = std::make_unique<CorvaneApp>(*qApp, QString::fromLatin1(locale), dialogs);
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    }

    // The screen belongs to the current app: a pointer kept across start() or app.reset() dangles.
    MainScreen *screen() const { return app->mainScreen(); }

    // Opens a lyrics file through the screen's open flow.
    void openLyrics()
    {
        const QString path = folders.root() + QStringLiteral("/song.txt");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(opened.toUtf8());
        file.close();
        // The answer has to be queued before the flow runs, because the flow takes it as soon as
        // it asks for a file.
        dialogs->queueAnswer(path);
        task_wait::wait(Access::openLrc(*screen()));
        ASSERT_EQ(screen()->lyricsState()->rawText(), opened);
    }

    // Types at the end of the first line in text mode, as a user would.
    void type(const QString &keys)
    {
        // Clicked only when needed, so a second call within the same app stays in text mode. The
        // field is looked up after the switch.
        if (!screen()->isTextMode())
            QTest::mouseClick(screen()->textModeButton(), Qt::LeftButton);
        LrcTextField *field = screen()->lyricsEditor()->textField();
        ASSERT_NE(field, nullptr);
        field->setFocus();
        // Block 0 is the first line, and its end lies before the line break: typing "x" gives
        // "[00:01.00]あx" and leaves the second line alone.
        QTextCursor cursor(field->document()->findBlockByNumber(0));
        cursor.movePosition(QTextCursor::EndOfBlock);
        // A QTextCursor taken from the document moves independently of the field's caret, so it
        // has to be handed back before keys are sent.
        field->setTextCursor(cursor);
        QTest::keyClicks(field, keys);
    }

    // Removes one character at the caret that type() left behind, so it undoes a single typed key
    // and must follow type().
    void pressBackspace()
    {
        QTest::keyClick(screen()->lyricsEditor()->textField(), Qt::Key_Backspace);
    }

    // The close button of the window's frame.
    bool closeWindow() { return app->window()->windowHandle()->close(); }

    // Returns null when no question is showing. The visibility check matters because a dialog that
    // was answered can remain a top-level widget until it is deleted.
    static SaveChangesDialog *question()
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<SaveChangesDialog *>(top);
            if (dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    QStringList snackTexts() const
    {
        QStringList texts;
        for (const SnackBarMessage &m : SnackBar::of(screen())->history())
            texts << m.text;
        return texts;
    }

    TempFolders folders;
    // Shared with the app, so the test can queue answers and read the recorded requests while the
    // app uses the same object.
    std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
    std::unique_ptr<CorvaneApp> app;
};

} // namespace

TEST_F(UnsavedLyricsClose, NothingChangedClosesWithoutAsking)
{
    // The unsaved state is read before closing, and an accepted close must leave neither a visible
    // window nor a question.
    const auto closesAtOnce = [&] {
        EXPECT_FALSE(screen()->hasUnsavedLyrics());
        EXPECT_TRUE(closeWindow());
        EXPECT_FALSE(app->window()->isVisible());
        EXPECT_EQ(question(), nullptr);
    };
    // A fresh start.
    start();
    closesAtOnce();

    // Just opened; then typed and typed back to what was opened.
    start();
    openLyrics();
    type(QStringLiteral("x"));
    EXPECT_TRUE(screen()->hasUnsavedLyrics());
    // The text equals the opened text again, so the state has to depend on the content and not on
    // whether an edit ever took place.
    pressBackspace();
    closesAtOnce();

    // Changed and saved through the files sheet's save flow.
    start();
    openLyrics();
    type(QStringLiteral("x"));
    dialogs->queueAnswer(folders.root() + QStringLiteral("/saved.txt"));
    // The edited text is saved under a different name than it was opened from, and still counts as
    // saved.
    EXPECT_TRUE(task_wait::wait(Access::exportLrc(*screen())));
    closesAtOnce();
}

TEST_F(UnsavedLyricsClose, QuestionInEitherLanguage)
{
    struct Case {
        const char *locale;
        QString title, save, discard, cancel;
    };
    // "保存" is the same in both languages, so the title and the other two buttons are what tell the
    // locales apart.
    const Case cases[] = {
        {"ja_JP", QStringLiteral("変更を保存しますか？"), QStringLiteral("保存"), QStringLiteral("保存しない"),
         QStringLiteral("キャンセル")},
        {"zh_CN", QStringLiteral("是否保存更改？"), QStringLiteral("保存"), QStringLiteral("不保存"), QStringLiteral("取消")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        start(c.locale);
        openLyrics();
        type(QStringLiteral("x"));
        // The close is refused at once and the call returns with the question still open, which
        // lets the test inspect it.
        EXPECT_FALSE(closeWindow());
        SaveChangesDialog *dialog = question();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), c.title);
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), c.title);
        EXPECT_EQ(dialog->saveButton()->text(), c.save);
        EXPECT_EQ(dialog->discardButton()->text(), c.discard);
        EXPECT_EQ(dialog->cancelButton()->text(), c.cancel);
        saveScreenshot(dialog, QStringLiteral("save_changes_dialog_") + QString::fromLatin1(c.locale));
        // Asked again while it is open, the same question stands.
        EXPECT_FALSE(closeWindow());
        // Counted over all top-level widgets because question() stops at the first match and would
        // not notice a second dialog.
        int open = 0;
        for (QWidget *top : QApplication::topLevelWidgets())
            open += qobject_cast<SaveChangesDialog *>(top) && top->isVisible() ? 1 : 0;
        EXPECT_EQ(open, 1);
        dialog->cancelButton()->click();
        EXPECT_TRUE(app->window()->isVisible());
        app.reset();
    }
}

TEST_F(UnsavedLyricsClose, EachAnswer)
{
    enum class SaveAnswer { notAsked, cancel, tempFolder, missingFolder };
    struct Case {
        const char *name;
        // The object name by which the button is found in the dialog.
        const char *button;
        SaveAnswer saveAnswer; // what the save flow's file dialog answers
        bool closes;
        QString snack;         // the last message, if any
    };
    const Case cases[] = {
        {"cancel keeps working", "saveChangesCancel", SaveAnswer::notAsked, false, QString()},
        {"discard closes", "saveChangesDiscard", SaveAnswer::notAsked, true, QString()},
        {"save saves, then closes", "saveChangesSave", SaveAnswer::tempFolder, true, QStringLiteral("歌詞ファイルを保存しました：")},
        {"a cancelled save keeps the window", "saveChangesSave", SaveAnswer::cancel, false, QString()},
        {"a failed save keeps the window", "saveChangesSave", SaveAnswer::missingFolder, false,
         QStringLiteral("歌詞ファイルの出力に失敗しました：")},
    };
    const QString savedPath = folders.root() + QStringLiteral("/saved.txt");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        openLyrics();
        type(QStringLiteral("ka"));
        const QString edited = screen()->lyricsState()->rawText();
        ASSERT_NE(edited, opened);

        EXPECT_FALSE(closeWindow());
        SaveChangesDialog *dialog = question();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(app->window()->isVisible());
        // The dialog object is shared by all cases and openLyrics has already used it, so only the
        // increase is checked: none for cancel and discard, one for the three save cases.
        const size_t requestsBefore = dialogs->requests().size();
        // Queued before the click that starts the save flow. A nullopt stands for a file dialog
        // that was cancelled, whereas notAsked queues nothing at all.
        if (c.saveAnswer == SaveAnswer::cancel)
            dialogs->queueAnswer(std::nullopt);
        else if (c.saveAnswer == SaveAnswer::tempFolder)
            dialogs->queueAnswer(savedPath);
        else if (c.saveAnswer == SaveAnswer::missingFolder)
            dialogs->queueAnswer(folders.root() + QStringLiteral("/no-such-folder/saved.txt"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QString::fromLatin1(c.button)), Qt::LeftButton);

        ASSERT_TRUE(task_wait::until([&] { return question() == nullptr; }));
        // The question disappears before the save flow has necessarily finished, so events run a
        // little longer before the window and the messages are checked.
        task_wait::pump(50);
        EXPECT_EQ(app->window()->isVisible(), !c.closes);
        // Only "保存" goes through the save flow, with its own dialog.
        const bool saveAsked = c.saveAnswer != SaveAnswer::notAsked;
        ASSERT_EQ(dialogs->requests().size(), requestsBefore + (saveAsked ? 1 : 0));
        if (saveAsked)
            EXPECT_TRUE(dialogs->requests().back().isSave);
        QFile written(savedPath);
        EXPECT_EQ(written.exists(), c.saveAnswer == SaveAnswer::tempFolder);
        if (written.exists()) {
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(written.readAll()), edited);
            // All cases use the same path. Left in place, the file would make the following
            // cancelled save look as if it had written something.
            written.remove();
        }
        const QStringList snacks = snackTexts();
        // An empty snack means that no message at all was shown. Otherwise only the start is
        // compared, up to the colon.
        if (c.snack.isEmpty())
            EXPECT_TRUE(snacks.isEmpty()) << snacks.join(u'\n').toStdString();
        else
            EXPECT_TRUE(!snacks.isEmpty() && snacks.last().startsWith(c.snack)) << snacks.join(u'\n').toStdString();
        // The lyrics are as they were edited, whatever the answer.
        EXPECT_EQ(screen()->lyricsState()->rawText(), edited);

        if (!c.closes) {
            // Still unsaved: the next close asks again, and may now go.
            EXPECT_FALSE(closeWindow());
            ASSERT_NE(question(), nullptr);
            question()->discardButton()->click();
            EXPECT_TRUE(task_wait::until([&] { return !app->window()->isVisible(); }));
        }
        app.reset();
    }
}

TEST_F(UnsavedLyricsClose, QuittingAsksToo)
{
    start();
    openLyrics();
    type(QStringLiteral("x"));
    // A quit closes every window first: this one refuses, so the quit is refused.
    QEvent quit(QEvent::Quit);
    // sendEvent delivers synchronously, so the result can be read right after it. An event starts
    // out accepted, so a false here shows that the handling refused it.
    QCoreApplication::sendEvent(qApp, &quit);
    EXPECT_FALSE(quit.isAccepted());
    EXPECT_TRUE(app->window()->isVisible());
    ASSERT_NE(question(), nullptr);
    // Answering the question closes the window without a second quit event.
    question()->discardButton()->click();
    EXPECT_TRUE(task_wait::until([&] { return !app->window()->isVisible(); }));
}
