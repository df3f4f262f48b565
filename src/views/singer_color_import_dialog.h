#pragma once

#include "services/library/singer_color_import.h"
#include "views/exact_text_edit.h"

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The pasted singer table: read again at every edit, with the accepted count
// and every refused line named. result() is the latest reading.
class SingerColorImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit SingerColorImportDialog(const QString &initialText, QWidget *parent = nullptr);

    const SingerColorImportResult &result() const { return _parseResult; }

    // Gives back exactly the pasted or typed characters.
    ExactTextEdit *textField() const { return _textController; }
    QLabel *statusLabel() const { return _status; }
    // Read-only, shown only when there are errors.
    QPlainTextEdit *errorBox() const { return _errors; }
    QPushButton *pasteButton() const { return _paste; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *importButton() const { return _import; }

    // The two-line sample the field starts with when the library is empty.
    static QString sampleText();
    // The status line for a text and its reading.
    static QString statusText(const QString &text, const SingerColorImportResult &result);
    // Every message, one a line, in line order.
    static QString errorText(const SingerColorImportResult &result);

    void pasteText();

private:
    void _parseInput();

    SingerColorImportResult _parseResult;
    ExactTextEdit *_textController;
    QLabel *_status;
    QPlainTextEdit *_errors;
    QPushButton *_paste;
    QPushButton *_cancel;
    QPushButton *_import;
};

// The reading when the user imports, else none.
QCoro::Task<std::optional<SingerColorImportResult>> showSingerColorImportDialog(QWidget *context, QString initialText);
