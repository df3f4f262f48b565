/*
 * Gives the tests one door to the export page's internals: each function forwards to a single
 * member of the page or of its state and adds no logic. Functions that return a reference let a
 * test write the field, those that return a value only read it, and the coroutine ones hand back
 * the page's own task for the test to wait on.
 */
#pragma once

#include "screens/ass_export_screen.h"
#include "services/fonts/open_type_font.h"

#include "widgets/outlined_field.h"
#include "widgets/round_tool_button.h"

#include <QLineEdit>

// Reaches the export page's view state the way its own code does.
struct AssExportScreenTestAccess {
    // Builds the settings from the page as it stands now, so a test can compare them with the
    // fields it has just changed.
    static AssExportSettings currentSettings(const AssExportScreen &page) { return page._getCurrentSettings(); }
    // The state is reached through a pointer held by the page, so this reference is usable only as
    // long as that state exists.
    static AssExportPageState &state(AssExportScreen &page) { return *page._pageState; }
    static std::vector<SingerColorInfo> &singers(AssExportPageState &state) { return state._singerColors; }
    // Writing through this or the other references runs none of the page's code. A test that needs
    // the widgets to follow has to trigger that itself, for instance with rebuild.
    static double &fontSize(AssExportPageState &state) { return state._fontSize; }
    static int &letterSpacingStep(AssExportPageState &state) { return state._letterSpacingStep; }
    static std::optional<double> &lineSpacing(AssExportPageState &state) { return state._lineSpacing; }
    static std::optional<double> &rubyFontSize(AssExportPageState &state) { return state._rubyFontSize; }
    static double &singerAvatarGap(AssExportPageState &state) { return state._singerAvatarGap; }
    static int resolutionHeight(const AssExportPageState &state) { return state._resolutionHeight; }
    static QString resolutionText(const AssExportPageState &state) { return state._resolutionText; }
    static std::optional<int> baseline(const AssExportPageState &state) { return state._baselineResolutionHeight; }
    static QLineEdit *heightEdit(AssExportScreen &page) { return page._resolutionController; }
    static QString widthText(AssExportScreen &page) { return page._widthField->lineEdit()->text(); }
    static RoundToolButton *restoreButton(AssExportScreen &page) { return page._restoreButton; }
    static QString summary(const AssExportScreen &page) { return page._typographySummary(); }
    static QString letterSpacingLabel(int step) { return AssExportScreen::_letterSpacingLabel(step); }
    static bool isVideo(const std::optional<QString> &path) { return AssExportScreen::_isVideo(path); }
    static QCoro::Task<> initVideoResolution(AssExportScreen &page) { return page._initVideoResolution(); }
    static void rebuild(AssExportScreen &page) { page._rebuild(); }
    // Not a coroutine itself: it moves its strings into the page's call and returns that task. The
    // page must stay alive until the task is done.
    static QCoro::Task<> loadPreviewFont(AssExportScreen &page, QString path, QString family, int faceIndex)
    {
        return page._loadPreviewFont(std::move(path), std::move(family), faceIndex);
    }
    static qsizetype loadedPreviewFontCount(const AssExportScreen &page) { return page._loadedPreviewFonts.size(); }
    static bool isBold(const AssExportPageState &state) { return state._isBold; }
    // Same field as isBold, but writable.
    static bool &isBoldRef(AssExportPageState &state) { return state._isBold; }
    static std::optional<QString> &customFontPath(AssExportPageState &state) { return state._customFontPath; }
    static int fontFaceIndex(const AssExportPageState &state) { return state._fontFaceIndex; }
    static QString fontName(const AssExportPageState &state) { return state._fontName; }
    static QString fontDisplayName(const AssExportPageState &state) { return state._fontDisplayName; }
    static QString fontStyleName(const AssExportPageState &state) { return state._fontStyleName; }
    static QString familyLabel(const OpenTypeFontFaceInfo &face) { return AssExportScreen::_fontFamilyLabel(face); }
    static QString styleLabel(const OpenTypeFontFaceInfo &face) { return AssExportScreen::_fontStyleLabel(face); }
    static QCoro::Task<> showPicker(AssExportScreen &page) { return page._showFontLibraryPicker(); }
};
