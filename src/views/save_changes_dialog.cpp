#include "views/save_changes_dialog.h"

#include "l10n/app_localizations.h"
#include "services/worker_call.h"
#include "widgets/dialog_blocks.h"

#include <QHBoxLayout>
#include <QPromise>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

SaveChangesDialog::SaveChangesDialog(QWidget *parent) : QDialog(parent)
{
    QVBoxLayout *column =
        dialogColumn(this, QStringLiteral("saveChangesDialog"), 360, l10nText(u"変更を保存しますか？", u"是否保存更改？"));
    column->addSpacing(8);

    _cancel = textButton(l10nText(u"キャンセル", u"取消"), this);
    _cancel->setObjectName(QStringLiteral("saveChangesCancel"));
    _discard = textButton(l10nText(u"保存しない", u"不保存"), this);
    _discard->setObjectName(QStringLiteral("saveChangesDiscard"));
    _save = filledButton(l10nText(u"保存", u"保存"), this);
    _save->setObjectName(QStringLiteral("saveChangesSave"));
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(_cancel);
    row->addSpacing(8);
    row->addWidget(_discard);
    row->addSpacing(8);
    row->addWidget(_save);
    column->addLayout(row);

    const auto answerWith = [this](Answer answer) {
        _answer = answer;
        answer == Answer::cancel ? reject() : accept();
    };
    connect(_save, &QPushButton::clicked, this, [answerWith] { answerWith(Answer::save); });
    connect(_discard, &QPushButton::clicked, this, [answerWith] { answerWith(Answer::discard); });
    connect(_cancel, &QPushButton::clicked, this, [answerWith] { answerWith(Answer::cancel); });
}

QCoro::Task<SaveChangesDialog::Answer> SaveChangesDialog::ask(QWidget *context)
{
    auto *dialog = new SaveChangesDialog(context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto promise = std::make_shared<QPromise<Answer>>();
    promise->start();
    QFuture<Answer> answer = promise->future();
    const auto settle = [promise](Answer value) {
        if (promise->future().isFinished())
            return;
        promise->addResult(value);
        promise->finish();
    };
    connect(dialog, &QDialog::finished, dialog, [dialog, settle] { settle(dialog->answer()); });
    connect(dialog, &QObject::destroyed, [settle] { settle(Answer::cancel); });
    dialog->open();
    co_await futureFinished(&answer);
    co_return answer.resultCount() > 0 ? answer.result() : Answer::cancel;
}
