#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

// A titled group of settings: a bold title in the primary colour above a
// card with corner radius 24 whose rows are separated by thin dividers.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(const QString &title, QWidget *parent = nullptr);

    // Appends a row (a divider goes before every row but the first).
    void addRow(QWidget *row);
    QString title() const;
    QWidget *card() const { return _card; }

    static constexpr int radius = 24;

private:
    QLabel *_title;
    QWidget *_card;
    QVBoxLayout *_rows;
    int _rowCount = 0;
};
