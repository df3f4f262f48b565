#pragma once

#include <QPlainTextEdit>
#include <QString>

class QMimeData;
class QTextCursor;

// A plain-text field that gives back exactly the characters it was given and
// those typed or pasted, lines joined by "\n" (its only line break).
//
// The toolkit's document cannot hold every character as itself: inserting
// text turns "\r", U+2029 and its frame marks U+FDD0 / U+FDD1 into line
// breaks, U+2028 shows as one, and its plain text turns U+00A0 into a space.
// So the field reads each line's own characters, and holds each character of
// the first kind as a small labelled box (an inline object that names the
// character it stands for): one document position a character, so offsets
// in the document are offsets in the text.
class ExactTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ExactTextEdit(QWidget *parent = nullptr);

    // The field's characters.
    QString text() const;
    // Replaces the whole text as setPlainText does (a fresh undo history, the
    // caret at the start). Hands nothing on: textEdited counts from here.
    void setText(const QString &text);
    // Inserts at the caret in place of the selection, as one edit the user
    // can undo (as if typed).
    void insertText(const QString &text);
    // The text last given to setText or handed on by textEdited.
    const QString &lastText() const { return _lastText; }
    // Pieces between "\n": the document's lines.
    int lineCount() const;

    // The label of the box that stands for a character; empty for a
    // character the document holds as itself.
    static QString standInLabel(QChar c);

signals:
    // The text differs from the last one given or handed on: typing,
    // pasting, dropping, undo. A change of formats alone is no edit.
    void textEdited();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    // Inserts at the cursor (in place of its selection) inside one edit block.
    void _insert(QTextCursor &cursor, const QString &text);
    void _onContentsChanged();

    QString _lastText;
    bool _settingText = false;
};
