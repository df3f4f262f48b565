#pragma once

#include <QPointF>
#include <QScrollArea>

class QTimer;
class QVariantAnimation;

// A vertical scroll area that can always be scrolled, also when its content
// is short: where the content can move no further (it fits, or an end is
// reached), the wheel or a drag pulls it past the end, less and less, never
// beyond maxPull, and it springs back once the wheel rests or the drag ends.
// Elsewhere the wheel scrolls as usual and a drag moves the content with
// the pointer. A drag starts where nothing in the content takes the mouse.
class ElasticScrollArea : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int maxPull = 64;
    static constexpr int restMs = 120;
    static constexpr int springMs = 250;

    explicit ElasticScrollArea(QWidget *parent = nullptr);

    // How far the content stands past its end: positive below the top end,
    // negative above the bottom end, 0 at rest.
    int pull() const { return _pull; }
    // The way back to rest; finished() once the content is back.
    QVariantAnimation *spring() const { return _spring; }

protected:
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Moves the content by delta (down when positive) as a drag does: back
    // towards rest first, then scrolling, the rest past the end.
    void _dragBy(double delta);
    void _springBack();
    // The distance moved past the end, before the resistance.
    void _setStretch(double stretch);
    void _setPull(double exact);
    void _place();

    int _pull = 0;
    double _exactPull = 0;
    double _stretch = 0;
    bool _dragging = false;
    QPointF _dragLast;
    QTimer *_rest;
    QVariantAnimation *_spring;
};
