/*
 * Draws the whole switch by hand on a checkable button: the title is a child label in a layout,
 * while the track, thumb and hover overlay are painted over space the layout leaves free. Hover
 * and checked changes just ask for a repaint, and paintEvent reads the current state each time.
 */
#include "widgets/switch_row.h"

#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

SwitchRow::SwitchRow(const QString &title, QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto *row = new QHBoxLayout(this);
    // The track is painted and unknown to the layout, so the right margin reserves its room: 20 +
    // 52 + 16 = 88 px.
    row->setContentsMargins(horizontalInset, 8, horizontalInset + trackWidth + 16, 8);
    _title = new QLabel(title, this);
    _title->setTextFormat(Qt::PlainText);
    _title->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = _title->font();
    font.setPixelSize(16);
    _title->setFont(font);
    row->addWidget(_title, 1);
    connect(this, &QAbstractButton::toggled, this, qOverload<>(&QWidget::update));
}

QString SwitchRow::title() const
{
    return _title->text();
}

void SwitchRow::setTitle(const QString &title)
{
    if (_title->text() == title)
        return;
    _title->setText(title);
    updateGeometry();
}

QSize SwitchRow::sizeHint() const
{
    // The 56 in the width is both insets and the gap before the track, 20 + 20 + 16, and has to
    // match the layout's margins: a title 100 px wide gives 208.
    return QSize(_title->sizeHint().width() + 56 + trackWidth, 56);
}

QRect SwitchRow::trackRect() const
{
    return QRect(width() - horizontalInset - trackWidth, (height() - trackHeight) / 2, trackWidth, trackHeight);
}

void SwitchRow::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SwitchRow::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SwitchRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_hovered || isDown()) {
        QColor overlay = Theme::onSurface();
        overlay.setAlphaF(isDown() ? 0.10f : 0.05f);
        p.fillRect(rect(), overlay);
    }
    // Half of the 2 px outline falls outside the path, so a pixel comes off each side: 52 x 32
    // becomes 50 x 30, with radius 15.
    const QRectF track = QRectF(trackRect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    const bool on = isChecked();
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::primary());
    } else {
        p.setPen(QPen(Theme::outline(), 2));
        p.setBrush(Theme::surfaceContainerHighest());
    }
    p.drawRoundedRect(track, radius, radius);
    // The thumb: large with a check mark when on, small when off.
    const qreal thumb = on ? 24 : 16;
    // The thumb shares its centre with the track's round end, 15 px in, which leaves a 3 px rim
    // around the large thumb and 7 px around the small one.
    const QPointF centre(on ? track.right() - radius : track.left() + radius, track.center().y());
    const QRectF thumbRect(centre.x() - thumb / 2, centre.y() - thumb / 2, thumb, thumb);
    p.setPen(Qt::NoPen);
    p.setBrush(on ? Theme::onPrimary() : Theme::outline());
    p.drawEllipse(thumbRect);
    if (on)
        Icons::paint(p, thumbRect.adjusted(5, 5, -5, -5), IconKind::Check, Theme::primary());
}
