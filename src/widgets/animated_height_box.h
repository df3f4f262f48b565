#pragma once

#include <QWidget>

class QVariantAnimation;

// Holds one child and opens or closes it by animating its own height over
// 200 ms, from the height it has to the child's height (open) or 0 (closed).
// Closed, the child is hidden so that it takes no input.
class AnimatedHeightBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int durationMs = 200;

    explicit AnimatedHeightBox(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    // Where the box is going: open or closed (the animation may still run).
    bool isOpen() const { return _open; }
    void setOpen(bool open);
    // Whether the height is still moving.
    bool isAnimating() const;
    // Follows a change of the child's height (at once when not animating).
    void childHeightChanged();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _setCurrentHeight(int height);
    int _targetHeight() const;
    int _childHeight() const;

    QWidget *_child;
    QVariantAnimation *_animation;
    bool _open = false;
    int _height = 0;
};
