#pragma once

#include "services/ass/ass_export_settings.h"

#include <QColor>
#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class SegmentedButtons;

// Edits one colour value: solid, or a vertical gradient whose two ends are
// chosen one at a time. Colours come from a hex code or from the caller's
// suggested colours. Works on its own copy; result() is what Apply gives.
class AssColorPickerDialog : public QDialog {
    Q_OBJECT
public:
    AssColorPickerDialog(const AssColorValue &initialValue, std::vector<QColor> suggestedPresets, const QString &title, QWidget *parent = nullptr);

    AssColorValue result() const;
    AssColorMode mode() const { return _mode; }
    QColor color0() const { return _color0; }
    QColor color100() const { return _color100; }
    int activeEndpoint() const { return _activeEndpoint; }
    QColor activeColor() const;

    SegmentedButtons *modeButtons() const { return _modeButtons; }
    QLineEdit *hexField() const { return _hexController; }
    QWidget *endpointTab(int end) const { return end == 0 ? _topTab : _bottomTab; }
    // The suggested colours' circles, in order; none when the list is empty.
    const std::vector<QWidget *> &colorCircles() const { return _circles; }
    QLabel *presetHeading() const { return _presetHeading; }
    QPushButton *closeButton() const { return _close; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *applyButton() const { return _apply; }
    // The preview bar.
    QWidget *preview() const { return _preview; }

    // Six hexadecimal digits, blanks around and one leading "#" allowed.
    static std::optional<QColor> tryParseHexColor(const QString &text);
    // "#RRGGBB", upper case.
    static QString colorToHex(const QColor &color);
    // WCAG relative luminance, 0 to 1.
    static double relativeLuminance(const QColor &color);

private:
    void _setMode(AssColorMode mode);
    void _selectEndpoint(int end);
    void _onColorChanged(const QColor &color);
    void _onHexChanged(const QString &text);
    void _setActive(const QColor &color);
    void _refresh();

    AssColorMode _mode;
    QColor _color0;
    QColor _color100;
    int _activeEndpoint = 0;
    std::vector<QColor> _suggested;

    SegmentedButtons *_modeButtons;
    QWidget *_preview;
    QWidget *_tabs;
    QWidget *_topTab;
    QWidget *_bottomTab;
    QLineEdit *_hexController;
    QLabel *_presetHeading = nullptr;
    std::vector<QWidget *> _circles;
    QPushButton *_close;
    QPushButton *_cancel;
    QPushButton *_apply;
};

// Opens the picker as a modal dialog; none unless the user applies.
QCoro::Task<std::optional<AssColorValue>> showAssColorPickerDialog(QWidget *context, AssColorValue initialValue, std::vector<QColor> suggestedPresets,
                                                                   QString title);
