#include "widgets/confirm_dialog.h"

#include "l10n/app_localizations.h"
#include "services/worker_call.h"
#include "widgets/dialog_blocks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

ConfirmDialog::ConfirmDialog(const QString &title, const QString &text, const QString &confirmLabel, QWidget *parent)
    : QDialog(parent)
{
    QVBoxLayout *column = dialogColumn(this, QStringLiteral("confirmDialog"), 320, title);
    setMaximumWidth(560);
    _text = makeLabel(this, 14, false);
    _text->setObjectName(QStringLiteral("confirmText"));
    _text->setProperty("role", QStringLiteral("dim"));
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

QCoro::Task<std::optional<bool>> ConfirmDialog::ask(QWidget *context, QString title, QString text, QString confirmLabel)
{
    auto *dialog = new ConfirmDialog(title, text, confirmLabel, context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto promise = std::make_shared<QPromise<std::optional<bool>>>();
    promise->start();
    QFuture<std::optional<bool>> answer = promise->future();
    const auto settle = [promise](std::optional<bool> value) {
        if (promise->future().isFinished())
            return;
        promise->addResult(value);
        promise->finish();
    };
    connect(dialog, &QDialog::finished, dialog, [dialog, settle] { settle(dialog->answer()); });
    connect(dialog, &QObject::destroyed, [settle] { settle(std::nullopt); });
    dialog->open();
    co_await futureFinished(&answer);
    const std::optional<bool> result = answer.resultCount() > 0 ? answer.result() : std::nullopt;
    co_return result;
}
