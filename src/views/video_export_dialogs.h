#pragma once

#include "widgets/progress_dialog.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

// The progress dialog of a video export: its texts in the active language,
// the encoder status line ("エンコーダー：" + status) and キャンセル, which only
// reports buttonPressed(): the flow decides what a cancel does.
class VideoExportProgressDialog : public ProgressDialog {
    Q_OBJECT
public:
    explicit VideoExportProgressDialog(const QString &initialStatus, QWidget *parent = nullptr);

    // Shows "エンコーダー：" (or "编码器：") + the status.
    void setEncoderStatus(const QString &status);
};

// The failure of a video export: the failure's text, selectable and
// scrolling, and 閉じる. A press outside it closes it too: it is a popup,
// centred over its parent's window.
class VideoExportFailureDialog : public QDialog {
    Q_OBJECT
public:
    explicit VideoExportFailureDialog(const QString &failureText, QWidget *parent = nullptr);

    QPlainTextEdit *textView() const { return _text; }
    QPushButton *closeButton() const { return _close; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPlainTextEdit *_text;
    QPushButton *_close;
};
