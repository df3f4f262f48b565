#pragma once

#include <QWidget>

class QLabel;

// A message on the error container colour (corner radius 6, padding 12),
// set 24 in from the sides and 20 below what stands above it.
class ErrorBanner : public QWidget {
    Q_OBJECT
public:
    explicit ErrorBanner(const QString &text, QWidget *parent = nullptr);

    QString text() const;

private:
    QLabel *_label;
};
