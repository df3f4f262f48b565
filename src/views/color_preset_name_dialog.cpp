/*
 * Builds a dialog that asks for a preset name and hands the accepted one back through a coroutine
 * task. The initial name and each user edit pass through the same cutting function, which keeps
 * the field within its limit. Confirming trims and validates the text; a valid name is stored
 * before the dialog accepts, while a rejected one leaves it open with a message.
 */
#include "views/color_preset_name_dialog.h"

#include "l10n/app_localizations.h"
#include "models/text_rules.h"
#include "services/library/color_preset_library_service.h"
#include "widgets/dialog_blocks.h"
#include "widgets/dialog_wait.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>


ColorPresetNameDialog::ColorPresetNameDialog(const QString &initialName, QWidget *parent) : QDialog(parent)
{
    QVBoxLayout *column = dialogColumn(this, QStringLiteral("colorPresetNameDialog"), 360, l10nText(u"現在の配色を保存", u"保存当前配色"));
    QLabel *label = makeLabel(this, 12, false);
    label->setText(l10nText(u"プリセット名", u"预设名称"));
    column->addWidget(label);
    // Filling the field from code emits no textEdited, so the initial name has to be cut here.
    _field = new QLineEdit(cutToLength(initialName), this);
    _field->setObjectName(QStringLiteral("presetNameField"));
    _field->setMinimumHeight(44);
    _field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 4px; padding: 0 12px; }").arg(Theme::outline().name()));
    column->addWidget(_field);
    _error = makeLabel(this, 12, false);
    _error->setObjectName(QStringLiteral("presetNameError"));
    _error->setTextFormat(Qt::PlainText);
    _error->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::error().name()));
    _error->hide();
    column->addWidget(_error);
    column->addSpacing(12);
    _cancel = textButton(l10nText(u"キャンセル", u"取消"), this);
    _confirm = textButton(l10nText(u"決定", u"确定"), this);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(_cancel);
    row->addWidget(_confirm);
    column->addLayout(row);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_confirm, &QPushButton::clicked, this, &ColorPresetNameDialog::_confirmName);
    connect(_field, &QLineEdit::textEdited, this, &ColorPresetNameDialog::_onEdited);
    // No default button and Enter in the field confirms nothing.
    connect(_field, &QLineEdit::returnPressed, this, [] {});
    QTimer::singleShot(0, _field, [field = _field] { field->setFocus(); });
    _field->setFocus();
}

// A surrogate pair counts as one character, and so does a lone surrogate, so the result can be up
// to 160 UTF-16 units long. The limit is tested only while text remains: 80 characters come back
// unchanged, and of 81 the last is dropped.
QString ColorPresetNameDialog::cutToLength(const QString &text)
{
    int characters = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (characters == maxCharacters)
            return text.left(i);
        i += text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        ++characters;
    }
    return text;
}

void ColorPresetNameDialog::_onEdited(const QString &text)
{
    const QString cut = cutToLength(text);
    if (cut.size() == text.size())
        return;
    // Read before setText, which moves the cursor to the end. A character typed at position 10 of
    // a full field leaves the cursor at 11 and pushes the last character out. setText emits no
    // textEdited, so this slot is not entered again.
    const int cursor = std::min<int>(_field->cursorPosition(), int(cut.size()));
    _field->setText(cut);
    _field->setCursorPosition(cursor);
}

void ColorPresetNameDialog::_confirmName()
{
    const QString trimmed = TextRules::trimmed(_field->text());
    const std::optional<QString> code = ColorPresetLibraryService::validateName(trimmed);
    // No code means the name is valid; any code other than "empty" gets the second message.
    if (!code) {
        _name = trimmed;
        accept();
        return;
    }
    _error->setText(*code == QStringLiteral("empty") ? l10nText(u"プリセット名を入力してください", u"请输入预设名称")
                                                      : l10nText(u"プリセット名に「|」や改行は使用できません", u"预设名称不能包含“|”或换行"));
    _error->show();
}

QCoro::Task<std::optional<QString>> showColorPresetNameDialog(QWidget *context, QString initialName)
{
    auto *dialog = new ColorPresetNameDialog(initialName, context ? context->window() : nullptr);
    return askDialog(dialog, [](ColorPresetNameDialog &shown) { return shown.name(); });
}
