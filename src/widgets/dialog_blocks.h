#pragma once

#include <QString>
#include <Qt>

class QDialog;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;
class QWidget;

// Building blocks every modal dialog of the application shares: title,
// column, labels, buttons (roles "text" and "filled" in the style sheet).

QLabel *makeLabel(QWidget *parent, int pixelSize, bool bold, Qt::Alignment alignment = Qt::AlignLeft);
// A flat button of the given style-sheet role; never a default button.
QPushButton *dialogButton(const QString &text, QWidget *parent, const QString &role);
QPushButton *textButton(const QString &text, QWidget *parent);
QPushButton *filledButton(const QString &text, QWidget *parent);
// Sets the window title and adds the 22 px heading to the column.
void addTitle(QVBoxLayout *column, QDialog *dialog, const QString &title);
// A modal dialog's column, headed by its title.
QVBoxLayout *dialogColumn(QDialog *dialog, const QString &objectName, int minimumWidth, const QString &title);
QSlider *stepSlider(QWidget *parent, const QString &objectName, int minimum, int maximum, int value);
// Cancel and apply, right-aligned under the column; they reject and accept.
void addButtons(QVBoxLayout *column, QDialog *dialog, QPushButton *&cancel, QPushButton *&apply);
