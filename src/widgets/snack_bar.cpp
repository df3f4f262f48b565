/*
 * Shows short messages one at a time at the bottom of a window, using one bar per window that of()
 * finds or creates. enqueue() records a message and shows it at once if none is current; otherwise
 * it waits its turn. When the timer runs out, dismissCurrent() clears the current message and
 * showNext() takes the next or hides the bar.
 */
#include "widgets/snack_bar.h"

#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

SnackBar::SnackBar(QWidget *host) : Overlay(host)
{
    setObjectName(QStringLiteral("snackBar"));
    // The overlay covers the whole window, so without this it would block the mouse for everything
    // beneath it.
    setPassThrough(true);
    _bar = new QWidget(this);
    _bar->setObjectName(QStringLiteral("snackBarPanel"));
    _bar->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(_bar);
    row->setContentsMargins(16, 14, 16, 14);
    _label = new QLabel(_bar);
    _label->setObjectName(QStringLiteral("snackBarText"));
    _label->setWordWrap(true);
    // Messages carry paths and tools' output: never read as markup.
    _label->setTextFormat(Qt::PlainText);
    _label->setTextInteractionFlags(Qt::NoTextInteraction);
    row->addWidget(_label);
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &SnackBar::dismissCurrent);
    hide();
}

SnackBar *SnackBar::of(QWidget *context)
{
    QWidget *window = context ? context->window() : nullptr;
    if (!window)
        return nullptr;
    // The name set in the constructor is the key here. Only direct children count, so a bar deeper
    // in the tree is not picked up.
    if (auto *existing = window->findChild<SnackBar *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly))
        return existing;
    return new SnackBar(window);
}

void SnackBar::show(QWidget *context, const QString &text)
{
    show(context, SnackBarMessage{text, std::nullopt, defaultDurationMs});
}

void SnackBar::show(QWidget *context, SnackBarMessage message)
{
    if (SnackBar *bar = of(context))
        bar->enqueue(std::move(message));
}

void SnackBar::enqueue(SnackBarMessage message)
{
    // Copied here first, because the next line moves the message away.
    _history.push_back(message);
    _queue.push_back(std::move(message));
    if (!_current)
        showNext();
}

void SnackBar::dismissCurrent()
{
    _timer->stop();
    _current.reset();
    showNext();
}

void SnackBar::showNext()
{
    if (_queue.empty()) {
        hide();
        return;
    }
    _current = _queue.front();
    _queue.pop_front();
    const QColor background = _current->background.value_or(Theme::snackBarBackground());
    // A message with its own background gets white text; the theme's text colour goes with the
    // theme's background.
    const QColor foreground = _current->background ? QColor(Qt::white) : Theme::onSnackBar();
    _bar->setStyleSheet(QStringLiteral("#snackBarPanel { background: %1; border-radius: 6px; }"
                                       "#snackBarText { color: %2; }")
                            .arg(background.name(QColor::HexArgb), foreground.name()));
    _label->setText(_current->text);
    layoutBar();
    // Qualified because the static show() overloads hide the inherited one.
    QWidget::show();
    raise();
    // A zero or negative duration becomes 1 ms, so the queue still moves on.
    _timer->start(qMax(1, _current->durationMs));
}

void SnackBar::hostResized()
{
    layoutBar();
}

void SnackBar::layoutBar()
{
    const int margin = 16;
    // A 1000 px window gives the 680 px maximum, centred at x = 160; a 400 px window gives 368 px
    // at x = 16.
    const int width = qMin(qMax(0, this->width() - 2 * margin), 680);
    _bar->setFixedWidth(width);
    _bar->adjustSize();
    // Wrapped text makes the height depend on the width; the size hint serves when no such height
    // is given.
    const int height = _bar->heightForWidth(width) > 0 ? _bar->heightForWidth(width) : _bar->sizeHint().height();
    _bar->setGeometry((this->width() - width) / 2, this->height() - height - margin, width, height);
}

// Left empty to replace the scrim painting: only the bar, a child widget, is drawn.
void SnackBar::paintEvent(QPaintEvent *)
{
}
