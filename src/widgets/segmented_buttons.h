#pragma once

#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QPushButton;

// A row of joined segments with exactly one selected.
class SegmentedButtons : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedButtons(const QStringList &labels, int selected = 0, QWidget *parent = nullptr);

    int selected() const;
    // Selects without emitting selectedChanged.
    void setSelected(int index);
    QPushButton *segment(int index) const;

signals:
    // Only for a choice by the user.
    void selectedChanged(int index);

private:
    QButtonGroup *_group;
};
