/*
 * Declares a layout that wraps its items into rows: since the rows depend on the width, height is
 * answered through heightForWidth, and the preferred size is simply the minimum one.
 */
#pragma once

#include <QLayout>
#include <QList>

// Lays its items left to right and wraps them onto new rows.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent = nullptr, int horizontalSpacing = 12, int verticalSpacing = 12);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    // Empty orientations mean the layout asks for no space beyond its size hint in either
    // direction.
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override { return minimumSize(); }
    void setGeometry(const QRect &rect) override;

private:
    int _arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> _items;
    int _horizontalSpacing;
    int _verticalSpacing;
};
