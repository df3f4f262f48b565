#include "views/preset_swatch.h"

#include "views/color_preview_circle.h"
#include "widgets/theme.h"

#include <QPainter>

namespace {

// The ring, drawn over the circle's glow so that it stays crisp.
class SwatchRing : public QWidget {
public:
    explicit SwatchRing(PresetSwatch *swatch) : QWidget(swatch), _swatch(swatch)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setGeometry(0, 0, PresetSwatch::pressSize, PresetSwatch::pressSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!_swatch->isRinged())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::primary(), PresetSwatch::ringWidth));
        painter.setBrush(Qt::NoBrush);
        // Just outside the circle.
        const qreal radius = PresetSwatch::circleSize / 2.0 + PresetSwatch::ringWidth / 2.0;
        painter.drawEllipse(QPointF(PresetSwatch::pressSize / 2.0, PresetSwatch::pressSize / 2.0), radius, radius);
    }

private:
    PresetSwatch *_swatch;
};

} // namespace

PresetSwatch::PresetSwatch(const QString &name, const PreviewColorValue &value, QWidget *parent)
    : QAbstractButton(parent), _name(name), _circle(new ColorPreviewCircle(value, circleSize, circleBorder, this))
{
    setFixedSize(pressSize, pressSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The circle and its glow margin fill the press area; presses go to the button.
    _circle->move((pressSize - _circle->width()) / 2, (pressSize - _circle->height()) / 2);
    _circle->setAttribute(Qt::WA_TransparentForMouseEvents);
    _ring = new SwatchRing(this);
    _ring->raise();
}

void PresetSwatch::setRinged(bool ringed)
{
    if (_ringed != ringed) {
        _ringed = ringed;
        _ring->update();
    }
}

void PresetSwatch::paintEvent(QPaintEvent *)
{
    // The circle and the ring are children; the press area itself is bare.
}
