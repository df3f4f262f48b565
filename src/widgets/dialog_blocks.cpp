/*
 * Supplies the labels, buttons, sliders and column layout that dialogs are assembled from. A
 * dialog calls dialogColumn() first, adds its own widgets to the column it returns, and may end
 * with addButtons(). Widgets get the given parent, which owns them.
 */
#include "widgets/dialog_blocks.h"

#include "l10n/app_localizations.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

QLabel *makeLabel(QWidget *parent, int pixelSize, bool bold, Qt::Alignment alignment)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    // Vertical centring is always added, so callers need to name only the horizontal side.
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

QPushButton *textButton(const QString &text, QWidget *parent)
{
    return dialogButton(text, parent, QStringLiteral("text"));
}

QPushButton *filledButton(const QString &text, QWidget *parent)
{
    return dialogButton(text, parent, QStringLiteral("filled"));
}

QPushButton *dialogButton(const QString &text, QWidget *parent, const QString &role)
{
    auto *button = new QPushButton(text, parent);
    // A dynamic property, which a style sheet can select on to tell the button kinds apart.
    button->setProperty("role", role);
    button->setCursor(Qt::PointingHandCursor);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter pressed
    // elsewhere in the dialog could then trigger one.
    button->setAutoDefault(false);
    return button;
}

void addTitle(QVBoxLayout *column, QDialog *dialog, const QString &title)
{
    dialog->setWindowTitle(title);
    QLabel *heading = makeLabel(dialog, 22, false);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    // A title may hold user text (a singer's name): never read as markup.
    heading->setTextFormat(Qt::PlainText);
    heading->setText(title);
    column->addWidget(heading);
    column->addSpacing(12);
}

// A modal dialog's column, headed by its title.
QVBoxLayout *dialogColumn(QDialog *dialog, const QString &objectName, int minimumWidth, const QString &title)
{
    dialog->setObjectName(objectName);
    dialog->setModal(true);
    dialog->setMinimumWidth(minimumWidth);
    // Passing the dialog installs this as its top-level layout, so the dialog must not have a
    // layout yet.
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    addTitle(column, dialog, title);
    return column;
}

QSlider *stepSlider(QWidget *parent, const QString &objectName, int minimum, int maximum, int value)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(objectName);
    // The range must come before the value: a new slider spans 0 to 99 and would turn -23 into 0.
    slider->setRange(minimum, maximum);
    slider->setSingleStep(1);
    // Makes a click on the groove or a Page key move one step too, instead of the default ten.
    slider->setPageStep(1);
    slider->setValue(value);
    return slider;
}

// Cancel and apply, right-aligned under the column.
void addButtons(QVBoxLayout *column, QDialog *dialog, QPushButton *&cancel, QPushButton *&apply)
{
    // Both pointers are references to the caller's variables and are set here, so they may be
    // uninitialized on entry.
    cancel = textButton(l10nText(u"キャンセル", u"取消"), dialog);
    apply = textButton(l10nText(u"適用", u"应用"), dialog);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(apply);
    column->addLayout(row);
    // reject() is virtual, so a dialog that overrides it also handles its cancel button there.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(apply, &QPushButton::clicked, dialog, &QDialog::accept);
}

