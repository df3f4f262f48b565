#pragma once

#include "widgets/overlay.h"

class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

// A modal sheet that rises from the bottom of its host over a scrim. The
// scrim and Escape close it; it deletes itself once closed.
class BottomSheet : public Overlay {
    Q_OBJECT
public:
    explicit BottomSheet(QWidget *host);

    // The sheet's content column; add the entries here before open().
    QVBoxLayout *contentLayout() const { return _content; }
    // A scrolling column under the content column, made on first use; it
    // takes what the height cap leaves.
    QVBoxLayout *scrollingLayout();
    QScrollArea *scrollArea() const { return _scroll; }
    // The panel's height at most this share of the host's (1 by default).
    void setHeightCap(double fraction) { _heightCap = fraction; }
    double heightCap() const { return _heightCap; }
    QWidget *panel() const { return _panel; }

    bool isOpen() const { return _open; }
    static constexpr int maxPanelWidth = 640;

public slots:
    void open();
    void close();

signals:
    void closed();

protected:
    void hostResized() override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QRect panelGeometry(bool shown) const;

    QWidget *_panel;
    QVBoxLayout *_content;
    QPropertyAnimation *_slide;
    QScrollArea *_scroll = nullptr;
    QVBoxLayout *_scrollColumn = nullptr;
    double _heightCap = 1.0;
    bool _open = false;
};
