#include "views/exact_text_edit.h"

#include "widgets/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>

#include <algorithm>

namespace {

// The inline object of a stand-in box, and the property that names the
// character it stands for.
constexpr int standInObjectType = QTextFormat::UserObject + 1;
constexpr int standInCharacterProperty = QTextFormat::UserProperty + 1;
constexpr QChar objectCharacter = QChar::ObjectReplacementCharacter;

bool needsStandIn(QChar c)
{
    switch (c.unicode()) {
    case u'\r':
    case 0x2028: // shown as a line break inside the line
    case 0x2029:
    case 0xFDD0: // the document's own frame marks
    case 0xFDD1:
    case 0xFFFC: // the document's own object mark: would show as nothing
        return true;
    default:
        return false;
    }
}

bool holdsStandIn(QStringView text)
{
    return std::any_of(text.begin(), text.end(), needsStandIn);
}

QTextCharFormat standInFormat(QChar c)
{
    QTextCharFormat format;
    format.setObjectType(standInObjectType);
    format.setProperty(standInCharacterProperty, int(c.unicode()));
    return format;
}

// pixelSize() is -1 for a font set in points, so points are converted at 4/3 pixels each. A 12
// point font gives 16 pixels and a label of 10; a 9 pixel font would give 6 and is raised to 7.
QFont labelFont(const QTextDocument *document)
{
    QFont font = document->defaultFont();
    const int size = font.pixelSize() > 0 ? font.pixelSize() : int(std::lround(font.pointSizeF() * 4 / 3));
    font.setPixelSize(std::max(7, size * 2 / 3));
    return font;
}

constexpr qreal boxPadding = 2;
constexpr qreal boxMargin = 1;

// Draws a stand-in: the name of its character in a thin rounded box, as
// tall as the text's ascent so that lines keep their height.
class StandInBox : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument *document, int, const QTextFormat &format) override
    {
        const QString label = ExactTextEdit::standInLabel(character(format));
        const qreal width = QFontMetricsF(labelFont(document)).horizontalAdvance(label) + 2 * (boxPadding + boxMargin);
        return QSizeF(width, QFontMetricsF(document->defaultFont()).ascent());
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int, const QTextFormat &format) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The half-pixel insets put the 1 pixel pen on pixel centres, so the straight edges stay
        // sharp under antialiasing.
        const QRectF box = rect.adjusted(boxMargin + 0.5, 1.5, -boxMargin - 0.5, -0.5);
        painter->setPen(QPen(Theme::outline(), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box, 3, 3);
        painter->setFont(labelFont(document));
        painter->drawText(box, Qt::AlignCenter, ExactTextEdit::standInLabel(character(format)));
        painter->restore();
    }

private:
    static QChar character(const QTextFormat &format) { return QChar(char16_t(format.intProperty(standInCharacterProperty))); }
};

} // namespace

ExactTextEdit::ExactTextEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    // The handler belongs to this document's layout, so a document put in later would need its own
    // registration.
    document()->documentLayout()->registerHandler(standInObjectType, new StandInBox(this));
    connect(this, &QPlainTextEdit::textChanged, this, &ExactTextEdit::_onContentsChanged);
}

// Has to cover the same characters as needsStandIn; one missing here would be drawn as a box
// without a label.
QString ExactTextEdit::standInLabel(QChar c)
{
    switch (c.unicode()) {
    case u'\r':
        return QStringLiteral("CR");
    case 0x2028:
        return QStringLiteral("LS");
    case 0x2029:
        return QStringLiteral("PS");
    case 0xFDD0:
        return QStringLiteral("FDD0");
    case 0xFDD1:
        return QStringLiteral("FDD1");
    case 0xFFFC:
        return QStringLiteral("OBJ");
    default:
        return {};
    }
}

QString ExactTextEdit::text() const
{
    const QTextDocument *doc = document();
    QString out;
    out.reserve(doc->characterCount());
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        // blockNumber() walks the document's tree: compare with the first.
        if (block != doc->begin())
            out += u'\n';
        const QString line = block.text();
        if (!line.contains(objectCharacter)) {
            out += line;
            continue;
        }
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QString piece = fragment.text();
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() != standInObjectType) {
                out += piece;
                continue;
            }
            const QChar original(char16_t(format.intProperty(standInCharacterProperty)));
            for (const QChar c : piece)
                out += c == objectCharacter ? original : c;
        }
    }
    return out;
}

// An empty document still has one block, so empty text counts as one line.
int ExactTextEdit::lineCount() const
{
    return document()->blockCount();
}

void ExactTextEdit::setText(const QString &text)
{
    // setPlainText and the format changes below can emit textChanged, which must not be taken for
    // a user's edit.
    _settingText = true;
    // One stand-in for one character, so positions match the text's.
    QString shown = text;
    bool standIns = false;
    for (QChar &c : shown) {
        if (needsStandIn(c)) {
            c = objectCharacter;
            standIns = true;
        }
    }
    setPlainText(shown);
    if (standIns) {
        // With undo left on, the formatting would become an undo step, and undoing it would strip
        // the boxes of the characters they stand for.
        const bool undo = document()->isUndoRedoEnabled();
        document()->setUndoRedoEnabled(false);
        QTextCursor cursor(document());
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!needsStandIn(text[i]))
                continue;
            // For "a\rb" the document holds "a", U+FFFC, "b", and the selection from 1 to 2
            // receives the mark for "\r". A "\n" also takes one position, so the index holds
            // across lines.
            cursor.setPosition(int(i));
            cursor.setPosition(int(i) + 1, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(standInFormat(text[i]));
        }
        document()->setUndoRedoEnabled(undo);
    }
    _lastText = text;
    _settingText = false;
}

void ExactTextEdit::insertText(const QString &text)
{
    QTextCursor cursor = textCursor();
    _insert(cursor, text);
    // The editor's own cursor is only a copy source here; setting the local one back puts the
    // caret after the inserted text.
    setTextCursor(cursor);
    ensureCursorVisible();
}

void ExactTextEdit::_insert(QTextCursor &cursor, const QString &text)
{
    // The text around decides the format, but a stand-in's marks are its own.
    QTextCharFormat plain = cursor.charFormat();
    plain.clearProperty(QTextFormat::ObjectType);
    plain.clearProperty(standInCharacterProperty);
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!needsStandIn(text[i]))
            continue;
        if (i > from)
            cursor.insertText(text.mid(from, i - from), plain);
        QTextCharFormat standIn = plain;
        standIn.merge(standInFormat(text[i]));
        cursor.insertText(QString(objectCharacter), standIn);
        from = i + 1;
    }
    if (from < text.size())
        cursor.insertText(text.mid(from), plain);
    cursor.endEditBlock();
}

void ExactTextEdit::_onContentsChanged()
{
    if (_settingText)
        return;
    QString now = text();
    // textChanged also fires when only formats change, so the characters themselves are compared.
    if (now == _lastText)
        return;
    // Updated before the signal, so that a slot reading lastText() gets the new text.
    _lastText = std::move(now);
    emit textEdited();
}

void ExactTextEdit::keyPressEvent(QKeyEvent *event)
{
    // Shift+Enter would put in U+2028, a break inside the line that the text
    // has no form for: it breaks the line as Enter does.
    if (event->matches(QKeySequence::InsertLineSeparator)) {
        QKeyEvent enter(event->type(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), event->isAutoRepeat(), ushort(event->count()));
        QPlainTextEdit::keyPressEvent(&enter);
        // The base class handled a substitute event, so its verdict is copied to the real one.
        event->setAccepted(enter.isAccepted());
        return;
    }
    // A key that types such a character (a layout may have U+2028 or U+2029).
    const QString typed = event->text();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Ctrl together with Alt is not treated as a shortcut, since AltGr is reported that way on
    // some platforms and types characters.
    const bool shortcut = (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) && !(modifiers & Qt::AltModifier);
    // The Enter keys carry "\r" as their text, which holdsStandIn would match; they are left to
    // the base class so that they break the line.
    if (!isReadOnly() && !shortcut && event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter && !typed.contains(u'\r')
        && holdsStandIn(typed)) {
        insertText(typed);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ExactTextEdit::inputMethodEvent(QInputMethodEvent *event)
{
    const QString commit = event->commitString();
    if (isReadOnly() || !holdsStandIn(commit)) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // The toolkit ends the composition and replaces what it asks; the
    // committed text goes in here; a new composition follows.
    QInputMethodEvent ending(QString(), {});
    // The replacement range is relative to the caret, so it is removed first, with an empty
    // commit; insertText then works at the place left. The new composition has to come last,
    // because it starts after the committed text.
    ending.setCommitString(QString(), event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&ending);
    insertText(commit);
    if (!event->preeditString().isEmpty()) {
        QInputMethodEvent composing(event->preeditString(), event->attributes());
        QPlainTextEdit::inputMethodEvent(&composing);
    }
    event->accept();
}

// Takes only the plain text, whatever other formats the source offers. A "\r\n" in it becomes a CR
// box followed by a line break.
void ExactTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (isReadOnly() || !source || !source->hasText())
        return;
    insertText(source->text());
}

QMimeData *ExactTextEdit::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    // Document positions equal offsets in text(), so the selection's bounds can cut it directly,
    // and a copied box yields its original character rather than U+FFFC.
    data->setText(text().mid(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()));
    return data;
}

#include "exact_text_edit.moc"
