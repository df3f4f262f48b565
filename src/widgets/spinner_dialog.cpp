/*
 * Keeps a task's wait message on screen until its owner calls finish(). One flag, _finishing,
 * gates both ways out: reject() and closeEvent() swallow a request while it is false and hand it
 * to QDialog once it is true. Being deleted on close, the dialog must not be used after finish().
 */
#include "widgets/spinner_dialog.h"

#include "widgets/circular_spinner.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>

SpinnerDialog::SpinnerDialog(const QString &message, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("spinnerDialog"));
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);
    // No close button in the frame: the task decides when it ends.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowCloseButtonHint
                   & ~Qt::WindowContextHelpButtonHint);
    setMinimumWidth(320);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(20);
    row->addWidget(new CircularSpinner(28, 3.0, this), 0, Qt::AlignVCenter);
    _message = new QLabel(message, this);
    _message->setTextFormat(Qt::PlainText);
    _message->setWordWrap(true);
    row->addWidget(_message, 1);
}

QString SpinnerDialog::message() const
{
    return _message->text();
}

void SpinnerDialog::finish()
{
    // Set before done(), so that a close event raised while closing is no longer ignored.
    _finishing = true;
    done(QDialog::Accepted);
}

void SpinnerDialog::reject()
{
    if (_finishing)
        QDialog::reject();
}

void SpinnerDialog::closeEvent(QCloseEvent *event)
{
    if (_finishing)
        QDialog::closeEvent(event);
    else
        event->ignore();
}
