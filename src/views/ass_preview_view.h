#pragma once

#include <QPointer>
#include <QWidget>

class AssPreviewPlayer;
class QTimer;

// Shows the preview player's frames, fitted and centred on black, drawn at
// the view's device-pixel size. It is also the gesture area: a double click
// asks for a seek by 5 s (forward on the right half, back on the left), a
// press held for the platform's press-and-hold time starts fast forward
// until its release.
class AssPreviewView : public QWidget {
    Q_OBJECT
public:
    explicit AssPreviewView(AssPreviewPlayer *player, QWidget *parent = nullptr);

    // The long-press timer (for tests).
    QTimer *longPressTimer() const { return _longPress; }

signals:
    // +1: forward, -1: back.
    void seekStepRequested(int direction);
    void longPressStarted();
    void longPressEnded();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void _updateRenderSize();

    QPointer<AssPreviewPlayer> _player;
    QTimer *_longPress;
    bool _longPressing = false;
};
