#pragma once

#include "widgets/overlay.h"

class QPropertyAnimation;
class QVBoxLayout;

// A modal sheet that rises from the bottom of its host over a scrim. The
// scrim and Escape close it; it deletes itself once closed.
class BottomSheet : public Overlay {
    Q_OBJECT
public:
    explicit BottomSheet(QWidget *host);

    // The sheet's content column; add the entries here before open().
    QVBoxLayout *contentLayout() const { return _content; }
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
    bool _open = false;
};
