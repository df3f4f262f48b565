#pragma once

#include "widgets/stretched_shadow.h"

#include <QWidget>

// A rounded surface that holds one content widget, clipped to its corners,
// with an optional soft shadow (blurred once a size, at a compact size, and
// drawn stretched) and an optional thin border.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget *content, bool shadow, bool border, QWidget *parent = nullptr);

    QWidget *content() const { return _content; }
    static constexpr int radius = 16;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect cardRect() const;

    QWidget *_content;
    bool _shadow;
    bool _border;
    StretchedShadow _shadowImage;
    int _inset;
};
