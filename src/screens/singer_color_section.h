#pragma once

#include "models/color_preset_asset.h"
#include "services/ass/ass_export_settings.h"
#include "views/ass_style_sample_painter.h"
#include "views/singer_color_settings_dialog.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class ColorPresetLibraryService;
class DualColorPreview;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// Where the section reads and writes: the page state's singer list, its six
// default colours and the palette they last came from. The page keeps them;
// the section only borrows them.
struct SingerColorSectionBinding {
    std::vector<SingerColorInfo> *singerColors = nullptr;
    AssColorValue *sungTextColor = nullptr;
    AssColorValue *sungOutlineColor = nullptr;
    AssColorValue *sungDecorationColor = nullptr;
    AssColorValue *unsungTextColor = nullptr;
    AssColorValue *unsungOutlineColor = nullptr;
    AssColorValue *unsungDecorationColor = nullptr;
    SingerColorPreset *defaultColorPreset = nullptr;
};

// The export page's colour section: the defaults' card, one card per singer
// (prefix field, colour swatch, delete), and the import and add buttons.
// Every change of the singer list is published to the library as its active
// presets; the defaults never are.
class SingerColorSection : public QWidget {
    Q_OBJECT
public:
    // The sample's font and sizes, read from the page when a dialog opens.
    using SampleSource = std::function<AssStyleSamplePainter()>;

    SingerColorSection(SingerColorSectionBinding binding, ColorPresetLibraryService *library, SampleSource sample, QWidget *parent = nullptr);

    static QString sectionTitle();

    QWidget *defaultsCard() const { return _defaultsCard; }
    DualColorPreview *defaultsSwatch() const { return _defaultsSwatch; }
    int singerCardCount() const { return int(_cards.size()); }
    QWidget *singerCard(int index) const { return _cards[index].card; }
    QLineEdit *prefixField(int index) const { return _cards[index].field; }
    DualColorPreview *singerSwatch(int index) const { return _cards[index].swatch; }
    QPushButton *deleteButton(int index) const { return _cards[index].remove; }
    QPushButton *importButton() const { return _import; }
    QPushButton *addButton() const { return _add; }

    // The defaults as one colour set, with their preset.
    SingerColorInfo defaultColors() const;

    void addSingerColor();
    void removeSingerColor(int index);
    QCoro::Task<> showSingerColorSettings(int index);
    QCoro::Task<> showDefaultColorSettings();
    QCoro::Task<> showSingerColorImportDialog();
    // Asks for a name and stores the colours in the library; none when nothing was stored.
    QCoro::Task<std::optional<ColorPresetAsset>> saveCurrentColorPreset(SingerColorInfo colors);
    void publishActiveColorPresets();

signals:
    // The singer list or the defaults changed (the page's settings follow).
    void changed();

private:
    struct SingerCard {
        QWidget *card = nullptr;
        QLineEdit *field = nullptr;
        DualColorPreview *swatch = nullptr;
        QPushButton *remove = nullptr;
    };

    SingerCard _makeSingerCard();
    // Brings the cards in line with the list: one a singer, swatches and
    // prefixes refreshed; a field whose text already matches is left alone
    // so that its focus and cursor stay.
    void _rebuild();
    void _dropCard(QWidget *card);
    AssStyleSamplePainter _samplePainter() const;
    SingerColorSettingsDialog::SaveAction _saveAction();
    static QCoro::Task<std::optional<ColorPresetAsset>> _nothingSaved();
    void _showFailure(const QString &errorText);
    int _indexOf(const QObject *child) const;

    SingerColorSectionBinding _binding;
    ColorPresetLibraryService *_library;
    SampleSource _sample;

    QWidget *_defaultsCard = nullptr;
    DualColorPreview *_defaultsSwatch = nullptr;
    QVBoxLayout *_cardColumn = nullptr;
    std::vector<SingerCard> _cards;
    QPushButton *_import = nullptr;
    QPushButton *_add = nullptr;
};
