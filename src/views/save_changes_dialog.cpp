/*
 * Asks whether changed lyrics should be saved, with three buttons that share one stored answer. A
 * click records the answer and closes the dialog, and ask() then hands it to the waiting
 * coroutine.
 */
#include "views/save_changes_dialog.h"

#include "l10n/app_localizations.h"
#include "widgets/dialog_blocks.h"
#include "widgets/dialog_wait.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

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

    // The answer is stored before reject() or accept() ends the dialog, because the waiting code
    // reads answer() after the close. Escape calls reject() without passing here, so the initial
    // cancel stands.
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
    // The dialog hangs on the top-level window, not on the widget that asked; a null context gives
    // it no parent.
    auto *dialog = new SaveChangesDialog(context ? context->window() : nullptr);
    return awaitDialog(dialog, [](SaveChangesDialog &shown) { return shown.answer(); });
}
