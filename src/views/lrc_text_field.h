#pragma once

#include "views/exact_text_edit.h"

#include <QFont>

// The raw timed text in a monospace field: line numbers in a gutter on the
// left, a guide at column 80, every line 21 px high (CJK lines included), no
// wrapping. It gives back exactly the characters it holds. Replacing the text
// from outside keeps the scroll offsets and is told apart from the user's
// edits.
class LrcTextField : public ExactTextEdit {
    Q_OBJECT
public:
    static constexpr int lineHeight = 21;
    static constexpr int fontPixelSize = 14;

    explicit LrcTextField(QWidget *parent = nullptr);

    // 9 px a decimal digit of the line count, plus 24.
    static int gutterWidth(int lineCount);
    // The monospace style with its fallbacks, 14 px.
    static QFont monospaceFont();
    QWidget *gutter() const;
    // Where the column-80 guide stands, in viewport coordinates.
    qreal guideX() const;

    // Replaces the whole text as a programmatic change: no userEdited, the
    // scroll offsets stay, undo starts afresh and the field has no caret
    // until the user moves it.
    void replaceText(const QString &text);
    // Puts a selection that counts as the user's (the one kept across a
    // page switch).
    void restoreSelection(int base, int extent);
    bool isReplacing() const { return _replacing; }
    bool hasCaret() const { return !_noCaret; }

signals:
    // The user changed the text (typing, pasting, undo): it differs from the
    // last one given or handed on.
    void userEdited();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    class Gutter;

    void _applyLineHeight();
    void _updateGutter();
    void _paintGutter(QPainter &painter);

    Gutter *_gutter = nullptr;
    bool _replacing = false;
    bool _noCaret = false;
    int _gutterWidth = 0;
    qreal _charWidth = 0;
};
