/*
 * Shows the state of a task that runs elsewhere: the owner pushes progress and status text in, and
 * the dialog updates its widgets and then emits a change signal. The button is only a messenger.
 * One flag, set by finish(), guards both ways of closing, reject() and closeEvent(), so the dialog
 * stays open until the owner calls finish(). After that it deletes itself, and the owner must not
 * keep using a plain pointer to it.
 */
#include "widgets/progress_dialog.h"

#include "widgets/dialog_blocks.h"
#include "widgets/theme.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

ProgressDialog::ProgressDialog(const QString &title, const QString &message, const QString &buttonText, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    QVBoxLayout *column = dialogColumn(this, QStringLiteral("progressDialog"), 360, title);
    column->setSpacing(10);
    QLabel *text = makeLabel(this, 14, false);
    text->setObjectName(QStringLiteral("progressMessage"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setText(message);
    column->addWidget(text);

    _status = makeLabel(this, 12, false);
    _status->setObjectName(QStringLiteral("progressStatus"));
    _status->setTextFormat(Qt::PlainText);
    _status->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::outline().name()));
    _status->hide();
    column->addWidget(_status);

    _bar = new QProgressBar(this);
    _bar->setObjectName(QStringLiteral("progressBar"));
    // A thousand steps match the label's tenths of a percent, so bar and text move together.
    _bar->setRange(0, 1000);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(4);
    _bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                       "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                            .arg(Theme::surfaceContainerHighest().name(), Theme::primary().name()));
    column->addSpacing(6);
    column->addWidget(_bar);
    _percent = makeLabel(this, 13, false);
    _percent->setObjectName(QStringLiteral("progressPercent"));
    column->addWidget(_percent);

    _button = textButton(buttonText, this);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(_button);
    column->addSpacing(6);
    column->addLayout(row);
    connect(_button, &QPushButton::clicked, this, &ProgressDialog::buttonPressed);
    // Comes last because it writes to the bar and the percentage label.
    setProgress(0.0);
}

void ProgressDialog::setStatusText(const QString &text)
{
    _status->setText(text);
    _status->setVisible(!text.isEmpty());
    emit statusChanged(text);
}

QString ProgressDialog::statusText() const
{
    return _status->text();
}

QString ProgressDialog::percentTextFor(double progress)
{
    // Rounded to tenths first, then written from integers.
    const long long tenths = std::llround(std::clamp(progress, 0.0, 1.0) * 1000.0);
    return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10) + QLatin1Char('%');
}

void ProgressDialog::setProgress(double progress)
{
    // The value is stored and emitted as given; only the bar and the text are clamped. For 1.2
    // they show 100.0% while progress() returns 1.2.
    _progress = progress;
    _bar->setValue(static_cast<int>(std::llround(std::clamp(progress, 0.0, 1.0) * 1000.0)));
    _percent->setText(percentTextFor(progress));
    emit progressChanged(progress);
}

QString ProgressDialog::percentText() const
{
    return _percent->text();
}

void ProgressDialog::finish()
{
    // Set before done(), so that a close event arising from it passes the guard.
    _finishing = true;
    QDialog::done(QDialog::Accepted);
}

void ProgressDialog::reject()
{
    if (_finishing)
        QDialog::reject();
}

void ProgressDialog::closeEvent(QCloseEvent *event)
{
    if (!_finishing) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
