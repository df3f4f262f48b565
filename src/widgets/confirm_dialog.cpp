/*
 * Asks a yes-or-no question and keeps the answer apart from the dialog's result code, so that a
 * plain dismissal differs from a no. The buttons store the answer and then close the dialog; ask()
 * creates it and hands back a task that reads the answer.
 */
#include "widgets/confirm_dialog.h"

#include "l10n/app_localizations.h"
#include "widgets/dialog_blocks.h"
#include "widgets/dialog_wait.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>


ConfirmDialog::ConfirmDialog(const QString &title, const QString &text, const QString &confirmLabel, QWidget *parent)
    : QDialog(parent)
{
    QVBoxLayout *column = dialogColumn(this, QStringLiteral("confirmDialog"), 320, title);
    setMaximumWidth(560);
    _text = makeLabel(this, 14, false);
    _text->setObjectName(QStringLiteral("confirmText"));
    _text->setProperty("role", QStringLiteral("dim"));
    // Keeps the message from being read as markup, so a name containing < or & shows as typed.
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    _text->setText(text);
    column->addWidget(_text);
    column->addSpacing(20);

    _cancel = textButton(l10nText(u"キャンセル", u"取消"), this);
    _cancel->setObjectName(QStringLiteral("confirmCancel"));
    _confirm = filledButton(confirmLabel, this);
    _confirm->setObjectName(QStringLiteral("confirmAccept"));
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(_cancel);
    row->addSpacing(8);
    row->addWidget(_confirm);
    column->addLayout(row);
    connect(_cancel, &QPushButton::clicked, this, [this] {
        // Stored before reject(), so whoever reacts to the closing already finds it. Escape calls
        // reject() without coming through here and leaves the answer empty.
        _answer = false;
        reject();
    });
    connect(_confirm, &QPushButton::clicked, this, [this] {
        _answer = true;
        accept();
    });
}

QString ConfirmDialog::text() const
{
    return _text->text();
}

// A null context gives a dialog without a parent. The answer is read through the reference passed
// to the lambda, while the dialog still exists.
QCoro::Task<std::optional<bool>> ConfirmDialog::ask(QWidget *context, QString title, QString text, QString confirmLabel)
{
    auto *dialog = new ConfirmDialog(title, text, confirmLabel, context ? context->window() : nullptr);
    return awaitDialog(dialog, [](ConfirmDialog &shown) { return shown.answer(); });
}
