/*
 * Provides the two dialogs of a video export: one for its progress and one for its failure. The
 * progress dialog hands its texts to ProgressDialog and puts a label before each encoder status.
 * The failure dialog is a frameless popup that places itself over its parent's window when shown,
 * paints its own surface and deletes itself on closing.
 */
#include "views/video_export_dialogs.h"

#include "l10n/app_localizations.h"
#include "widgets/dialog_blocks.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

VideoExportProgressDialog::VideoExportProgressDialog(const QString &initialStatus, QWidget *parent)
    : ProgressDialog(l10nText(u"動画をエンコード中…", u"正在编码视频…"),
                     l10nText(u"字幕を動画に焼き付けています。しばらくお待ちください。", u"正在将字幕烧录到视频中，请稍候。"),
                     l10nText(u"キャンセル", u"取消"), parent)
{
    setObjectName(QStringLiteral("videoExportProgressDialog"));
    setEncoderStatus(initialStatus);
}

void VideoExportProgressDialog::setEncoderStatus(const QString &status)
{
    // The label is added here on each call, so callers pass the bare status.
    setStatusText(l10nText(u"エンコーダー：", u"编码器：") + status);
}

VideoExportFailureDialog::VideoExportFailureDialog(const QString &failureText, QWidget *parent)
    : QDialog(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    // Closing by the button or by a press outside deletes the dialog, so a pointer to it must not
    // be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    QVBoxLayout *column = dialogColumn(this, QStringLiteral("videoExportFailureDialog"), 420, l10nText(u"エンコードに失敗しました", u"编码失败"));
    // A read-only text view: selectable, scrolling, and quick with a long ffmpeg log.
    _text = new QPlainTextEdit(this);
    _text->setObjectName(QStringLiteral("failureText"));
    _text->setReadOnly(true);
    // Has to follow setReadOnly(), which resets these flags to mouse selection alone; keyboard
    // selection would be lost the other way round.
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _text->setPlainText(failureText);
    _text->setMinimumHeight(120);
    _text->setMaximumHeight(320);
    column->addWidget(_text);
    _close = textButton(l10nText(u"閉じる", u"关闭"), this);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(_close);
    column->addSpacing(8);
    column->addLayout(row);
    connect(_close, &QPushButton::clicked, this, &QDialog::accept);
    resize(520, 300);
}

void VideoExportFailureDialog::showEvent(QShowEvent *event)
{
    if (QWidget *host = parentWidget() ? parentWidget()->window() : nullptr) {
        // A popup is a window of its own, so move() takes screen coordinates, as the host window's
        // geometry does. A host at (100, 100) of 1000 by 700 puts a 520 by 300 dialog at (340,
        // 300). Without a parent the position is left alone.
        const QRect frame = host->geometry();
        move(frame.center() - rect().center());
    }
    QDialog::showEvent(event);
}

void VideoExportFailureDialog::paintEvent(QPaintEvent *)
{
    // Frameless: the dialog draws its own rounded surface and edge.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::outlineVariant(), 1));
    p.setBrush(Theme::surface());
    // The half pixel inset puts the one pixel outline on pixel centres, so that its outer half is
    // not cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}
