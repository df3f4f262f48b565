#pragma once

#include "models/color_preset_asset.h"
#include "services/ass/ass_export_settings.h"
#include "views/ass_style_sample_painter.h"

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <optional>

class ColorPreviewCircle;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

// The six colours of a singer or of the defaults: a palette list, a live
// sample, and one row per colour that opens the colour picker. Works on its
// own copy; workingCopy() is what Apply gives.
class SingerColorSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Stores the colours under a name the user gives; none when nothing was stored.
    using SaveAction = std::function<QCoro::Task<std::optional<ColorPresetAsset>>(SingerColorInfo)>;

    // `sample` gives everything but the colours, which come from the working copy.
    SingerColorSettingsDialog(SingerColorInfo workingCopy, bool isSinger, const QString &title, AssStyleSamplePainter sample, SaveAction save,
                              QWidget *parent = nullptr);

    const SingerColorInfo &workingCopy() const { return _workingCopy; }
    const AssStyleSamplePainter &samplePainter() const { return _sample; }

    QComboBox *presetList() const { return _presetList; }
    QWidget *sample() const { return _sampleBox; }
    // The six colour rows in field order.
    QWidget *colorRow(int field) const { return _rows[field]; }
    ColorPreviewCircle *colorSwatch(int field) const { return _swatches[field]; }
    QPushButton *saveButton() const { return _save; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *applyButton() const { return _apply; }

    // The row's label in the active language, and the picker's title for it.
    static QString rowLabel(int field);
    static QString pickerTitle(int field);
    static AssColorValue &field(SingerColorInfo &colors, int index);

private:
    QCoro::Task<> _pickColor(int field);
    QCoro::Task<> _saveCurrent();
    void _choosePreset(int index);
    void _rebuild();

    SingerColorInfo _workingCopy;
    bool _isSinger;
    AssStyleSamplePainter _sample;
    SaveAction _saveAction;

    QComboBox *_presetList;
    QWidget *_sampleBox;
    std::array<QWidget *, 6> _rows{};
    std::array<ColorPreviewCircle *, 6> _swatches{};
    QPushButton *_save;
    QPushButton *_cancel;
    QPushButton *_apply;
};

// The working copy when the user applies, else none.
QCoro::Task<std::optional<SingerColorInfo>> showSingerColorSettingsDialog(QWidget *context, SingerColorInfo workingCopy, bool isSinger, QString title,
                                                                          AssStyleSamplePainter sample, SingerColorSettingsDialog::SaveAction save);
