/*
 * Maps a real range onto an integer slider whose positions run from 0 to the number of divisions.
 * The slider position is the one stored value; value() and both labels are derived from it. A move
 * by the user refreshes the texts and then emits valueChanged(), while setValue() blocks the
 * slider's signal and refreshes the texts itself. The floating label stands outside the layout and
 * is placed by hand.
 */
#include "widgets/slider_row.h"

#include "widgets/theme.h"
#include "widgets/wheel_guard.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <cmath>

// A division count of zero or less becomes 1, so valueAt() can divide by it.
SliderRow::SliderRow(const QString &title, double minimum, double maximum, int divisions, ValueText valueText, QWidget *parent)
    : QWidget(parent), _minimum(minimum), _maximum(maximum), _divisions(divisions > 0 ? divisions : 1), _valueText(std::move(valueText))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 12, 20, 8);
    column->setSpacing(4);
    auto *head = new QHBoxLayout;
    _title = new QLabel(title, this);
    _title->setTextFormat(Qt::PlainText);
    QFont titleFont = _title->font();
    titleFont.setPixelSize(16);
    _title->setFont(titleFont);
    head->addWidget(_title, 1);
    _value = new QLabel(this);
    _value->setObjectName(QStringLiteral("sliderValue"));
    _value->setTextFormat(Qt::PlainText);
    QFont valueFont = _value->font();
    valueFont.setPixelSize(14);
    valueFont.setBold(true);
    _value->setFont(valueFont);
    _value->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::primary().name()));
    head->addWidget(_value);
    column->addLayout(head);

    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setRange(0, _divisions);
    _slider->setSingleStep(1);
    _slider->setPageStep(1);
    _slider->setMinimumHeight(28);
    // A wheel over the row scrolls the page, unless the slider has focus.
    guardWheel(_slider);
    column->addWidget(_slider);

    _bubble = new QLabel(this);
    _bubble->setObjectName(QStringLiteral("sliderDragValue"));
    _bubble->setAlignment(Qt::AlignCenter);
    _bubble->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 12px; padding: 3px 10px; font-weight: bold;")
                               .arg(Theme::primary().name(), Theme::onPrimary().name()));
    _bubble->hide();
    _slider->installEventFilter(this);

    connect(_slider, &QSlider::valueChanged, this, [this](int position) {
        // Texts come first, so a receiver of valueChanged() that reads valueText() gets the new
        // one.
        refreshTexts();
        emit valueChanged(valueAt(position));
    });
    connect(_slider, &QSlider::sliderPressed, this, [this] {
        // refreshTexts() does not place a hidden bubble, so it has to be placed here when it
        // appears.
        _bubble->show();
        _bubble->raise();
        placeBubble();
    });
    connect(_slider, &QSlider::sliderReleased, _bubble, &QWidget::hide);
    refreshTexts();
}

double SliderRow::valueAt(int position) const
{
    // From 0.5 to 2.0 in 15 divisions, position 5 gives 0.5 + 1.5 * 5 / 15 = 1.0.
    return _minimum + (_maximum - _minimum) * position / _divisions;
}

void SliderRow::setValue(double value)
{
    // An empty or reversed range maps to position 0 instead of dividing by zero.
    const double fraction = _maximum > _minimum ? (value - _minimum) / (_maximum - _minimum) : 0.0;
    // With the range 0.5 to 2.0 in 15 divisions, 1.23 falls at 7.3 and rounds to 7, so value()
    // then returns 1.2. Values beyond the range end at the nearest limit.
    const int position = std::clamp(static_cast<int>(std::lround(fraction * _divisions)), 0, _divisions);
    {
        const QSignalBlocker blocker(_slider);
        _slider->setValue(position);
    }
    // The blocked signal would have done this.
    refreshTexts();
}

double SliderRow::value() const
{
    return valueAt(_slider->value());
}

QString SliderRow::valueText() const
{
    return _value->text();
}

QString SliderRow::title() const
{
    return _title->text();
}

void SliderRow::refreshTexts()
{
    // An empty formatter falls back to the plain number.
    const QString text = _valueText ? _valueText(value()) : QString::number(value());
    _value->setText(text);
    _bubble->setText(text);
    if (_bubble->isVisible())
        placeBubble();
}

void SliderRow::placeBubble()
{
    QStyleOptionSlider option;
    // Rebuilds the slider's style option, because the style needs it to tell where the handle is
    // drawn.
    option.initFrom(_slider);
    option.orientation = Qt::Horizontal;
    option.minimum = _slider->minimum();
    option.maximum = _slider->maximum();
    option.sliderPosition = _slider->value();
    option.sliderValue = _slider->value();
    const QRect handle = _slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, _slider);
    // The new text may have another width, and the centring below relies on it.
    _bubble->adjustSize();
    const QPoint centre = _slider->mapTo(this, handle.center());
    // Centres the bubble on the handle but keeps it within the row: with a row of 200 and a bubble
    // of 40, x stays between 0 and 160. The inner qMax keeps the upper limit from going negative
    // when the bubble is wider than the row.
    const int x = std::clamp(centre.x() - _bubble->width() / 2, 0, qMax(0, width() - _bubble->width()));
    _bubble->move(x, qMax(0, _slider->y() - _bubble->height() - 2));
}

bool SliderRow::eventFilter(QObject *watched, QEvent *event)
{
    // A resize moves the handle without changing the value, so no other signal would bring the
    // bubble along.
    if (watched == _slider && event->type() == QEvent::Resize && _bubble->isVisible())
        placeBubble();
    return QWidget::eventFilter(watched, event);
}
