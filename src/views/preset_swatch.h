#pragma once

#include "views/preview_color_value.h"

#include <QAbstractButton>

class ColorPreviewCircle;

// One colour preset in the toolbar's strip: a 28 px swatch with its glow
// filling a round 44 x 44 press area, inside a 2 px ring that marks the
// preset in effect.
class PresetSwatch : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int pressSize = 44;
    static constexpr int circleSize = 28;
    static constexpr qreal circleBorder = 1.5;
    static constexpr int ringWidth = 2;

    PresetSwatch(const QString &name, const PreviewColorValue &value, QWidget *parent = nullptr);

    const QString &name() const { return _name; }
    ColorPreviewCircle *circle() const { return _circle; }
    void setRinged(bool ringed);
    bool isRinged() const { return _ringed; }

    QSize sizeHint() const override { return QSize(pressSize, pressSize); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _name;
    ColorPreviewCircle *_circle;
    QWidget *_ring;
    bool _ringed = false;
};
