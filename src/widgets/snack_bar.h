#pragma once

#include "widgets/overlay.h"

#include <QColor>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

class QLabel;
class QTimer;

struct SnackBarMessage {
    QString text;
    std::optional<QColor> background; // none: the theme's snack bar colour
    int durationMs = 4000;
};

// Messages at the bottom of a window, one at a time: a message shown while
// another is up waits until the earlier one has had its time.
class SnackBar : public Overlay {
    Q_OBJECT
public:
    static constexpr int defaultDurationMs = 4000;

    // The snack bar of the window that holds context (made on first use).
    static SnackBar *of(QWidget *context);
    static void show(QWidget *context, const QString &text);
    static void show(QWidget *context, SnackBarMessage message);

    void enqueue(SnackBarMessage message);

    // The message on screen, if any, and those waiting behind it.
    std::optional<SnackBarMessage> current() const { return _current; }
    const std::deque<SnackBarMessage> &queued() const { return _queue; }
    // Every message enqueued so far, oldest first.
    const std::vector<SnackBarMessage> &history() const { return _history; }

    // Ends the message on screen now (the next one follows).
    void dismissCurrent();

protected:
    void hostResized() override;
    void paintEvent(QPaintEvent *event) override;

private:
    explicit SnackBar(QWidget *host);
    void showNext();
    void layoutBar();

    QWidget *_bar;
    QLabel *_label;
    QTimer *_timer;
    std::optional<SnackBarMessage> _current;
    std::deque<SnackBarMessage> _queue;
    std::vector<SnackBarMessage> _history;
};
