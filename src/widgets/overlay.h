#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

// A child widget that always covers its host and stays on top of the host's
// other children. The drawer, the bottom sheet and the snack bar build on it.
class Overlay : public QWidget {
    Q_OBJECT
public:
    explicit Overlay(QWidget *host);

    QWidget *host() const { return _host; }

    // Dims what lies under the overlay (0 = no scrim).
    void setScrimOpacity(qreal opacity);
    qreal scrimOpacity() const { return _scrimOpacity; }

    // An overlay that lets the pointer through where it paints nothing.
    void setPassThrough(bool passThrough);

signals:
    void scrimClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

    // Called when the host is resized; the overlay already covers it.
    virtual void hostResized() {}

private:
    QPointer<QWidget> _host;
    qreal _scrimOpacity = 0;
};
