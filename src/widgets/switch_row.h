#pragma once

#include <QAbstractButton>

class QLabel;

// A list row with a title on the left and an on/off switch on the right;
// a press anywhere on the row flips it. setChecked() from code emits
// toggled() like a press does: refresh from a holder under a QSignalBlocker.
class SwitchRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchRow(const QString &title, QWidget *parent = nullptr);

    QString title() const;
    // For a title that shows a value.
    void setTitle(const QString &title);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Left of the title and right of the track.
    static constexpr int horizontalInset = 20;
    static constexpr int trackWidth = 52;
    static constexpr int trackHeight = 32;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QRect trackRect() const;

    QLabel *_title;
    bool _hovered = false;
};
