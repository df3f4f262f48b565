#pragma once

#include "services/ass/ass_export_settings.h"
#include "widgets/page_scaffold.h"

#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class BottomSheet;
class CircularSpinner;
class ColorPresetLibraryService;
class FontLibraryAsset;
class FontLibraryService;
class SingerAvatarLibraryService;
class SingerColorSection;
struct OpenTypeFontFaceInfo;
class LyricDocument;
class OutlinedField;
class PageStorageBucket;
class QComboBox;
class QLineEdit;
class QScrollArea;
class RoundToolButton;
class SliderRow;
class SwitchRow;
class QLabel;
class QWidget;

// The export page's settings. The main screen makes one and hands it to every
// new view of the page, so that the settings outlive page switches (nothing is
// saved to disk). Only the page reads and writes it.
class AssExportPageState {
public:
    AssExportPageState();

private:
    friend class AssExportScreen;
    friend struct AssExportScreenTestAccess;

    std::optional<QString> _customFontPath;
    QString _fontName;
    QString _fontDisplayName;
    QString _fontStyleName;
    int _fontFaceIndex;
    bool _isBold;
    std::vector<SingerColorInfo> _singerColors;
    bool _showSingerPrefixesInAss;
    AssColorValue _sungTextColor;
    AssColorValue _sungOutlineColor;
    AssColorValue _sungDecorationColor;
    AssColorValue _unsungTextColor;
    AssColorValue _unsungOutlineColor;
    AssColorValue _unsungDecorationColor;
    SingerColorPreset _defaultColorPreset;
    double _fontSize;
    int _letterSpacingStep;
    double _outlineWidth;
    std::optional<double> _fontOutlineWidth;
    std::optional<double> _rubyFontSize;
    std::optional<double> _rubyOutlineWidth;
    std::optional<double> _rubyBaseGap;
    std::optional<double> _lineSpacing;
    double _lyricsBottomMargin;
    std::optional<double> _singerAvatarSize;
    double _singerAvatarGap;
    int _blurLevel;
    int _resolutionHeight;
    QString _resolutionText;
    std::optional<QString> _sourceResolutionPath;
    AssPagingMode _pagingMode;
    double _interludeThreshold;
    int _horizontalMargin;
    std::optional<int> _baselineResolutionHeight;
};

// The export page: the text and screen settings, the output resolution
// (probed once per media file, or typed), and the export sheet that hands the
// current settings to one of the main screen's export actions. A new view is
// made on every visit around the same AssExportPageState; the page borrows
// everything it is given.
class AssExportScreen : public PageScaffold {
    Q_OBJECT
public:
    // Runs one export flow with the settings; completes when the flow ends.
    using ExportAction = std::function<QCoro::Task<>(AssExportSettings)>;

    AssExportScreen(ExportAction onExport, ExportAction onExportVideo, std::optional<QString> mediaFilePath, const LyricDocument *document,
                    SingerAvatarLibraryService *avatarLibrary, FontLibraryService *fontLibrary, ColorPresetLibraryService *colorPresetLibrary, AssExportPageState *pageState, std::function<void()> onManageFonts,
                    PageStorageBucket *pageStorage, QWidget *parent = nullptr);
    ~AssExportScreen() override;

    // New fields from the main screen.
    void setMediaFilePath(const std::optional<QString> &mediaFilePath);
    void setDocument(const LyricDocument *document);
    // The main screen's own export state: while one runs, no other starts.
    void setExportBusy(bool busy);
    // The preview button's action: runs with the current settings once the
    // avatar library has been refreshed, like an export.
    void setPreviewAction(ExportAction action);

    RoundToolButton *previewButton() const { return _previewButton; }
    SingerColorSection *singerColorSection() const { return _singerColorSection; }
    QWidget *fontRow() const { return _fontRow; }
    RoundToolButton *exportButton() const { return _exportButton; }
    QPointer<BottomSheet> exportSheet() const { return _exportSheet; }
    QPointer<BottomSheet> fontPicker() const { return _fontPicker; }

    // Probes of any view that have not ended yet (they outlive their view).
    static int runningProbeCount() { return _runningProbes; }

    static constexpr int maxBodyWidth = 680;
    static constexpr int minResolutionHeight = 144;
    static constexpr int maxResolutionHeight = 4320;

private:
    friend struct AssExportScreenTestAccess;

    AssExportSettings _getCurrentSettings() const;
    QCoro::Task<> _executeExport(ExportAction action);
    QCoro::Task<> _showTypographySettingsDialog();
    void _showExportOptions();
    static bool _isVideo(const std::optional<QString> &mediaPath);
    QCoro::Task<> _initVideoResolution();
    void _onResolutionTextChanged();
    void _onResolutionEditingFinished();
    static QString _letterSpacingLabel(int step);
    // The typed height after trimming, clamped; none when it is not an integer.
    static std::optional<int> _parseResolutionHeight(const QString &text);

    // The font row and the font choice.
    QWidget *_buildFontControl();
    QCoro::Task<> _showFontLibraryPicker();
    QCoro::Task<> _selectLibraryFont(FontLibraryAsset asset, int faceIndex);
    void _selectBundledFont();
    void _handleFontLibraryChanged();
    static QString _fontFamilyLabel(const OpenTypeFontFaceInfo &face);
    static QString _fontStyleLabel(const OpenTypeFontFaceInfo &face);
    // Registers a face for the page's on-screen samples under the family
    // name, once a view; fails when the face cannot be read or Qt refuses it.
    QCoro::Task<> _loadPreviewFont(QString fontPath, QString familyName, int faceIndex);

    // Derived values of the settings.
    QString _previewFontFamily() const;
    int _automaticFontOutlineWidth() const;
    int _resolvedFontOutlineWidth() const;
    std::optional<double> _letterSpacingEm() const;
    QString _typographySummary() const;
    int _resolutionWidth() const;

    void _buildBody();
    // The singer colours: defaults, singers, palettes, presets and the import.
    QWidget *_buildColorSection();
    QWidget *_buildTextSection();
    QWidget *_buildScreenSection();
    QWidget *_buildResolutionBlock();
    // Draws the page again from the holder (rows are refreshed under signal blockers).
    void _rebuild();
    void _updateBodyMargins();

    ExportAction _onExport;
    ExportAction _onExportVideo;
    std::optional<QString> _mediaFilePath;
    bool _hasDocument = false;
    QPointer<SingerAvatarLibraryService> _avatarLibrary;
    QPointer<FontLibraryService> _fontLibrary;
    ColorPresetLibraryService *_colorPresetLibrary;
    std::function<void()> _onManageFonts;
    PageStorageBucket *_pageStorage;

    static inline int _runningProbes = 0;

    AssExportPageState *_pageState;
    bool _isExporting = false;
    bool _exportBusy = false;
    ExportAction _previewAction;
    QSet<QString> _loadedPreviewFonts;
    std::optional<double> _pendingScrollOffset;

    RoundToolButton *_previewButton = nullptr;
    SingerColorSection *_singerColorSection = nullptr;
    RoundToolButton *_exportButton = nullptr;
    CircularSpinner *_exportSpinner = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_column = nullptr;
    QWidget *_fontRow = nullptr;
    QLabel *_fontNameText = nullptr;
    QLabel *_fontStyleText = nullptr;
    SwitchRow *_boldSwitch = nullptr;
    QLabel *_typographySummaryLabel = nullptr;
    SliderRow *_blurSlider = nullptr;
    OutlinedField *_heightField = nullptr;
    QLineEdit *_resolutionController = nullptr;
    OutlinedField *_widthField = nullptr;
    RoundToolButton *_restoreButton = nullptr;
    OutlinedField *_pagingField = nullptr;
    SliderRow *_marginSlider = nullptr;
    SliderRow *_interludeSlider = nullptr;
    SwitchRow *_prefixSwitch = nullptr;
    QPointer<BottomSheet> _exportSheet;
    QPointer<BottomSheet> _fontPicker;
};
