#include "views/exact_text_edit.h"

#include "views/lrc_syntax_controller.h"
#include "views/lrc_text_field.h"
#include "widgets/theme.h"

#include "support/task_wait.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace {

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Texts the toolkit's document or its plain text would change: U+00A0 to a
// space; "\r", "\r\n", U+2029 and the frame marks to line breaks; U+2028 to
// a break inside the line; U+FFFC to nothing.
struct Exotic {
    const char *name;
    QString text;
};
const Exotic exotics[] = {
    {"nbsp", q("[00:01:00]あ\u00A0い")},
    {"lineSeparator", q("[00:01:00]{あ\u2028い|かな}う")},
    {"paragraphSeparator", q("あ\u2029い\nう")},
    {"loneCr", q("Al\rto\t#FFFFFF")},
    {"crLf", q("a\r\nb\r\n")},
    {"frameMarks", q("x\uFDD0y\uFDD1z")},
    {"objectMark", q("a\uFFFCb")},
    {"mixed", q("\r\u2028\u2029\u00A0\r\r\n\n\u2029")},
    {"plain", q("[00:01:00]あい\n\nう")},
};

int newlines(const QString &text)
{
    return int(text.count(u'\n'));
}

TEST(ExactTextEdit, GivesBackWhatItWasGiven)
{
    Theme::registerBuiltInFont();
    for (const Exotic &e : exotics) {
        SCOPED_TRACE(e.name);
        ExactTextEdit field;
        field.show();
        QSignalSpy edits(&field, &ExactTextEdit::textEdited);
        field.setText(e.text);
        EXPECT_EQ(field.text(), e.text);
        EXPECT_EQ(field.lastText(), e.text);
        // One document position a character; lines are the pieces between "\n".
        EXPECT_EQ(field.document()->characterCount() - 1, e.text.size());
        EXPECT_EQ(field.lineCount(), newlines(e.text) + 1);
        // Painting and colouring change formats, not the text.
        LrcSyntaxController colouring(field.document());
        colouring.rehighlight();
        field.grab();
        EXPECT_EQ(edits.count(), 0);
        EXPECT_EQ(field.text(), e.text);
    }
}

TEST(ExactTextEdit, TypedPastedCopiedAndUndoneExactly)
{
    for (const Exotic &e : exotics) {
        SCOPED_TRACE(e.name);
        ExactTextEdit field;
        field.show();
        QApplication::setActiveWindow(&field);
        field.setFocus();
        field.setText(QStringLiteral("<>"));
        QSignalSpy edits(&field, &ExactTextEdit::textEdited);
        QTextCursor cursor = field.textCursor();
        cursor.setPosition(1);
        field.setTextCursor(cursor);

        QApplication::clipboard()->setText(e.text);
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
        const QString pasted = QStringLiteral("<") + e.text + QStringLiteral(">");
        EXPECT_EQ(field.text(), pasted);
        EXPECT_EQ(field.lastText(), pasted);
        EXPECT_EQ(edits.count(), 1);
        EXPECT_EQ(field.textCursor().position(), 1 + e.text.size());

        // Undo takes back the paste as one edit; redo brings it back.
        field.undo();
        EXPECT_EQ(field.text(), QStringLiteral("<>"));
        field.redo();
        EXPECT_EQ(field.text(), pasted);

        // Typing right behind the pasted characters adds only what is typed.
        QTest::keyClicks(&field, QStringLiteral("k"));
        const QString typed = QStringLiteral("<") + e.text + QStringLiteral("k>");
        EXPECT_EQ(field.text(), typed);

        // Copying gives the characters themselves.
        field.selectAll();
        QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), typed);
        EXPECT_EQ(edits.count(), 4);
    }
}

// The composed text of an input method holding such a character goes in as
// committed.
TEST(ExactTextEdit, InputMethodCommitsExactly)
{
    ExactTextEdit field;
    field.show();
    field.setText(QStringLiteral("ab"));
    QTextCursor cursor = field.textCursor();
    cursor.setPosition(1);
    field.setTextCursor(cursor);
    QInputMethodEvent composing(q("か"), {});
    QCoreApplication::sendEvent(&field, &composing);
    QInputMethodEvent commit(QString(), {});
    commit.setCommitString(q("か\u2029な\u00A0"));
    QCoreApplication::sendEvent(&field, &commit);
    EXPECT_EQ(field.text(), q("aか\u2029な\u00A0b"));
    EXPECT_EQ(field.lineCount(), 1);
}

// Shift+Enter breaks the line as Enter does: the text has no other break.
TEST(ExactTextEdit, ShiftEnterBreaksTheLine)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        ExactTextEdit field;
        field.show();
        field.setText(QStringLiteral("ab\ncd\nef"));
        QTextCursor cursor = field.textCursor();
        cursor.setPosition(4);
        field.setTextCursor(cursor);
        QTest::keyClick(&field, key, Qt::ShiftModifier);
        EXPECT_EQ(field.text(), QStringLiteral("ab\nc\nd\nef"));
        EXPECT_EQ(field.lineCount(), 4);
        field.undo();
        EXPECT_EQ(field.text(), QStringLiteral("ab\ncd\nef"));
    }
}

} // namespace
