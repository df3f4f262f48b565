#pragma once

#include <QWidget>

// Plain text wrapped over at most a number of lines; the last line ends in
// an ellipsis when the text does not fit.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text, int maximumLines, QWidget *parent = nullptr);

    QString text() const { return _text; }
    void setColor(const QColor &color);
    // The lines as drawn at the given width.
    QStringList linesFor(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    int _maximumLines;
    QColor _color;
};
