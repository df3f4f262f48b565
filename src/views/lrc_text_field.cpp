/*
 * Adds a line-number strip, a column guide and caret tracking to a plain text editor. The strip is
 * a child widget without state of its own: it calls back into _paintGutter, which walks the
 * visible blocks, while _updateGutter keeps its width, its place and the viewport margins in step.
 * Text from outside comes in through replaceText, which raises _replacing so that the cursor moves
 * it causes are ignored, and then marks the field as having no caret. A later cursor move or
 * restoreSelection gives the caret back.
 */
#include "views/lrc_text_field.h"

#include "l10n/app_localizations.h"
#include "widgets/card.h"
#include "widgets/theme.h"

#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// Inner padding of the text: the viewport margins plus the document's own 4 px.
constexpr int documentMargin = 4;
constexpr int horizontalPadding = 16 - documentMargin;
constexpr int verticalPadding = 12 - documentMargin;
constexpr int numberRightInset = 8;

} // namespace

// Painting is forwarded to the field because the block geometry it needs comes from protected
// members of QPlainTextEdit. The field is the gutter's parent, so the pointer needs no check.
class LrcTextField::Gutter : public QWidget {
public:
    explicit Gutter(LrcTextField *field) : QWidget(field), _field(field) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        _field->_paintGutter(painter);
    }

private:
    LrcTextField *_field;
};

LrcTextField::LrcTextField(QWidget *parent) : ExactTextEdit(parent)
{
    setObjectName(QStringLiteral("lrcTextField"));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setCursorWidth(2);
    setFrameShape(QFrame::NoFrame);
    setFont(monospaceFont());
    document()->setDocumentMargin(documentMargin);
    setPlaceholderText(l10nText(u"歌詞を入力してください", u"请输入歌词"));
    // The scroll bars stop short of the rounded corners, so the clip never
    // cuts them.
    setStyleSheet(QStringLiteral("QPlainTextEdit#lrcTextField { background: transparent; border: none; color: rgba(255, 255, 255, 220);"
                                 " selection-background-color: rgba(196, 192, 255, 90); }"
                                 "QPlainTextEdit#lrcTextField::corner { background: transparent; }"
                                 "QPlainTextEdit#lrcTextField QScrollBar:vertical { margin: %1px 0 %1px 0; }"
                                 "QPlainTextEdit#lrcTextField QScrollBar:horizontal { margin: 0 %1px 0 %1px; }")
                      .arg(Card::radius));
    // Measured once for the guide; a different field font would need a new measurement.
    _charWidth = QFontMetricsF(monospaceFont()).horizontalAdvance(QLatin1Char('A'));
    _gutter = new Gutter(this);

    // replaceText goes through setText, which hands nothing on.
    connect(this, &ExactTextEdit::textEdited, this, &LrcTextField::userEdited);
    // setText can move the cursor too; the flag keeps that from counting as a move by the user.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (!_replacing)
            _noCaret = false;
    });
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { _updateGutter(); });
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect &, int dy) {
        if (dy != 0)
            _gutter->scroll(0, dy);
        _gutter->update();
    });
    // _gutterWidth starts at 0, so this first call is the one that sets the viewport margins.
    _updateGutter();
}

// Counts digits by dividing by ten: 1 to 9 lines give 33 px, 10 to 99 give 42, 100 gives 51. A
// count below one is treated as one line.
int LrcTextField::gutterWidth(int lineCount)
{
    int digits = 1;
    for (int n = std::max(1, lineCount); n >= 10; n /= 10)
        ++digits;
    return 9 * digits + 24;
}

QFont LrcTextField::monospaceFont()
{
    QFont font(QStringLiteral("Consolas"));
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Courier New"), QStringLiteral("Courier"), QStringLiteral("MS Gothic"),
                      QStringLiteral("ＭＳ ゴシック"), QStringLiteral("Yu Gothic"), QStringLiteral("Meiryo"), QStringLiteral("Osaka-Mono"),
                      QStringLiteral("Hiragino Kaku Gothic ProN"), QStringLiteral("Noto Sans Mono CJK JP"),
                      QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Sans Mono CJK TC"), QStringLiteral("NSimSun"),
                      QStringLiteral("ＭＳ 明朝"), QStringLiteral("PingFang SC"), QStringLiteral("Microsoft YaHei"), QStringLiteral("メイリオ"),
                      QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(fontPixelSize);
    return font;
}

qreal LrcTextField::guideX() const
{
    // With an advance of 8 px and the bar at 100, this gives 4 + 640 - 100 = 544.
    return documentMargin + 80 * _charWidth - horizontalScrollBar()->value();
}

void LrcTextField::replaceText(const QString &text)
{
    // Read before setText, which may move both bars. They are put back only after the line height
    // is applied, because setValue clamps to a range that depends on the new layout.
    const int horizontal = horizontalScrollBar()->value();
    const int vertical = verticalScrollBar()->value();
    _replacing = true;
    setText(text);
    _applyLineHeight();
    _replacing = false;
    _noCaret = true;
    horizontalScrollBar()->setValue(horizontal);
    verticalScrollBar()->setValue(vertical);
    _updateGutter();
}

void LrcTextField::restoreSelection(int base, int extent)
{
    // characterCount includes the final paragraph separator: "abc" counts 4, and its last cursor
    // position is 3. The clamps below cover a selection saved from a longer text.
    const int length = document()->characterCount() - 1;
    QTextCursor cursor = textCursor();
    cursor.setPosition(std::clamp(base, 0, length));
    cursor.setPosition(std::clamp(extent, 0, length), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    // Set by hand as well, since cursorPositionChanged stays silent when the position does not
    // change.
    _noCaret = false;
}

void LrcTextField::_applyLineHeight()
{
    // A fixed line height on every block keeps CJK lines at 21 px too; new
    // lines inherit it from the block they are split from. Not an edit the
    // user could undo.
    const bool wasReplacing = std::exchange(_replacing, true);
    // Switching undo off also empties the history, so undo cannot reach back past this point.
    document()->setUndoRedoEnabled(false);
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(lineHeight, QTextBlockFormat::FixedHeight);
    cursor.mergeBlockFormat(format);
    document()->setUndoRedoEnabled(true);
    // Puts back the caller's value: within replaceText the flag has to stay raised until that
    // method lowers it.
    _replacing = wasReplacing;
}

void LrcTextField::_updateGutter()
{
    const int width = gutterWidth(lineCount());
    if (width != _gutterWidth) {
        // Stored before the margins change: they resize the viewport, which can lead through
        // resizeEvent back into this method, and the width must match by then or the call would
        // repeat itself.
        _gutterWidth = width;
        setViewportMargins(width + horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    }
    const QRect area = contentsRect();
    _gutter->setGeometry(area.left(), area.top(), _gutterWidth, area.height());
    _gutter->update();
}

void LrcTextField::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    _updateGutter();
    // The field fills the editor's card: its corners follow the card's.
    QPainterPath corners;
    corners.addRoundedRect(QRectF(rect()), Card::radius, Card::radius);
    setMask(QRegion(corners.toFillPolygon().toPolygon()));
}

// Starts at the first visible block and stops below the lower edge, so the work depends on the
// height shown and not on the length of the text.
void LrcTextField::_paintGutter(QPainter &painter)
{
    painter.setFont(monospaceFont());
    painter.setPen(QColor(255, 255, 255, 80));
    // Block tops in viewport coordinates already hold the document's margin;
    // the viewport itself starts below the top padding.
    const qreal viewportTop = viewport()->geometry().top() - contentsRect().top();
    const qreal bottom = _gutter->height();
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top() + viewportTop;
    while (block.isValid() && top <= bottom) {
        const qreal height = blockBoundingRect(block).height();
        if (block.isVisible() && top + height >= 0) {
            painter.drawText(QRectF(0, top, _gutterWidth - numberRightInset, lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(block.blockNumber() + 1));
        }
        top += height;
        block = block.next();
    }
    painter.fillRect(QRectF(_gutterWidth - 1, 0, 1, bottom), Theme::outlineVariant());
}

void LrcTextField::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);
    QPainter painter(viewport());
    const qreal x = guideX();
    painter.fillRect(QRectF(x, 0, 1, viewport()->height()), QColor(255, 255, 255, 15));
}

// The event hands out its attributes read-only, so a copy with changed formats is passed on
// instead. The commit string and replacement range must go along, or the committed text would be
// lost or misplaced.
void LrcTextField::inputMethodEvent(QInputMethodEvent *event)
{
    // The composing text shows without the input method's underline.
    QList<QInputMethodEvent::Attribute> attributes = event->attributes();
    for (QInputMethodEvent::Attribute &attribute : attributes) {
        if (attribute.type != QInputMethodEvent::TextFormat)
            continue;
        QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
        format.setUnderlineStyle(QTextCharFormat::NoUnderline);
        format.setFontUnderline(false);
        attribute.value = format;
    }
    QInputMethodEvent plain(event->preeditString(), attributes);
    plain.setCommitString(event->commitString(), event->replacementStart(), event->replacementLength());
    ExactTextEdit::inputMethodEvent(&plain);
    // The sender looks at the original event, so the copy's answer is handed back.
    event->setAccepted(plain.isAccepted());
}

QWidget *LrcTextField::gutter() const
{
    return _gutter;
}
