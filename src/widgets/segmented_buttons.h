#pragma once

#include <QStringList>
#include <QWidget>

class EasedValue;
class QButtonGroup;
class QPushButton;
class QVariantAnimation;

// A row of joined segments with exactly one selected. The selected segment's
// fill slides to a newly selected one over 200 ms.
class SegmentedButtons : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedButtons(const QStringList &labels, int selected = 0, QWidget *parent = nullptr);

    int selected() const;
    // Selects without emitting selectedChanged.
    void setSelected(int index);
    QPushButton *segment(int index) const;
    // The fill's slide; finished() once it covers the selected segment.
    QVariantAnimation *slide() const;

signals:
    // Only for a choice by the user.
    void selectedChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QButtonGroup *_group;
    // Where the fill stands, in segments from the first.
    EasedValue *_fill;
};
