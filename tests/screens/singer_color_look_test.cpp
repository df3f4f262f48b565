/*
 * Shows the colour section for three sample singers, then the settings, picker and import dialogs
 * over the same window, once in Japanese and once in Chinese. Each step shows a widget, lets the
 * event loop run, checks a text or a visible part, and passes the widget to saveScreenshot under a
 * name ending in the language. The language is set before a pass builds its widgets, and
 * everything they use is local to that pass. The current language belongs to the whole process, so
 * it is put back at the end.
 */
#include "screens/singer_color_section.h"

#include "l10n/app_localizations.h"
#include "services/library/color_preset_library_service.h"
#include "services/library/singer_colors.h"
#include "views/ass_color_picker_dialog.h"
#include "views/singer_color_import_dialog.h"
#include "views/singer_color_settings_dialog.h"
#include "widgets/app_font.h"
#include "widgets/theme.h"

#include "screens/screens_test_support.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

// Pictures of the colour section and its dialogs for looking at by eye
// (written only when CORVANE_SCREENSHOT_DIR is set); also checks that each
// shows its language.
TEST(SingerColorLook, SectionAndDialogsInBothLanguages)
{
    Theme::apply(*qApp);
    for (const bool chinese : {false, true}) {
        if (chinese)
            AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
        else
            AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
        // Keeps the two passes from using the same picture names.
        const QString suffix = chinese ? QStringLiteral("-zh_CN") : QStringLiteral("-ja_JP");
        // Declared before the library, so the folders outlive it when the pass ends.
        TempFolders folders;
        ColorPresetLibraryService library;
        std::vector<SingerColorInfo> singers;
        SingerColorInfo defaults = SingerColors::defaultColors();
        // Covers a gradient preset, the standard one, and a singer with neither name nor preset.
        // Each starts as a copy of the defaults, so applying a preset leaves the defaults
        // themselves alone.
        for (const auto &[name, preset] : {std::pair{QStringLiteral("Alto"), SingerColorPreset::bluePurple},
                                           std::pair{QStringLiteral("Tenor"), SingerColorPreset::standard},
                                           std::pair{QString(), SingerColorPreset::none}}) {
            SingerColorInfo singer = defaults;
            singer.prefix = name;
            SingerColors::applySingerPreset(singer, preset);
            singers.push_back(singer);
        }
        QWidget window;
        window.setObjectName(QStringLiteral("lookWindow"));
        // The object name in the selector limits the background to this window; a bare rule would
        // also reach its child widgets.
        window.setStyleSheet(QStringLiteral("#lookWindow { background: %1; }").arg(Theme::background().name()));
        window.resize(680, 420);
        auto *column = new QVBoxLayout(&window);
        auto *title = new QLabel(SingerColorSection::sectionTitle(), &window);
        title->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(Theme::primary().name()));
        column->addWidget(title);
        // The section gets pointers into singers and defaults. Both are declared before the window
        // that owns the section, so they are still alive when it is destroyed.
        auto *section = new SingerColorSection({&singers, &defaults.sungTextColor, &defaults.sungOutlineColor, &defaults.sungDecorationColor,
                                                &defaults.unsungTextColor, &defaults.unsungOutlineColor, &defaults.unsungDecorationColor,
                                                &defaults.preset},
                                               &library,
                                               [] {
                                                   AssStyleSamplePainter sample;
                                                   sample.fontFamily = QStringLiteral("Noto Sans CJK JP");
                                                   sample.isBold = true;
                                                   sample.assFontSize = 60;
                                                   sample.baseOutlineWidth = 4;
                                                   sample.decorationWidth = 8;
                                                   sample.blurLevel = 2;
                                                   return sample;
                                               },
                                               &window);
        column->addWidget(section);
        column->addStretch(1);
        window.show();
        task_wait::pump(50);
        // The button's text shows that the section was built in the language of this pass.
        EXPECT_EQ(section->addButton()->text(), chinese ? QStringLiteral("添加歌手") : QStringLiteral("歌手を追加"));
        saveScreenshot(&window, QStringLiteral("singer-cards") + suffix);

        // The same values as the section's sample above, so the two pictures can be compared.
        AssStyleSamplePainter sample;
        sample.fontFamily = QStringLiteral("Noto Sans CJK JP");
        sample.isBold = true;
        sample.assFontSize = 60;
        sample.baseOutlineWidth = 4;
        sample.decorationWidth = 8;
        sample.blurLevel = 2;
        // Opens on singer 0, which got the blue-purple preset above; the list must therefore show
        // that preset's name in the current language.
        SingerColorSettingsDialog settings(singers[0], true, singers[0].prefix + (chinese ? QStringLiteral("的配色") : QStringLiteral("の配色")), sample, {},
                                           &window);
        settings.show();
        task_wait::pump(50);
        EXPECT_EQ(settings.presetList()->currentText(), chinese ? QStringLiteral("蓝紫混合") : QStringLiteral("青紫混"));
        saveScreenshot(&settings, QStringLiteral("color-settings-blue-purple") + suffix);

        // A gradient has two ends, so there is a second endpoint tab to click.
        AssColorPickerDialog picker(SingerColors::gradient(0x0000AF, 0x7732FE), {QColor(0x00, 0x00, 0xAF), QColor(0xEB, 0, 0), QColor(0xFF, 0x70, 0x31)},
                                    SingerColorSettingsDialog::pickerTitle(0), &window);
        picker.show();
        QTest::mouseClick(picker.endpointTab(1), Qt::LeftButton);
        // The picture once the highlights have moved.
        EXPECT_TRUE(task_wait::until(
            [&] {
                // The list is fetched again at each poll, so animations that start or vanish after
                // the click are handled. With none at all, none_of is true and the wait ends at
                // once.
                const QList<QVariantAnimation *> all = picker.findChildren<QVariantAnimation *>();
                return std::none_of(all.begin(), all.end(), [](QVariantAnimation *a) { return a->state() == QAbstractAnimation::Running; });
            },
            60000));
        task_wait::pump(50);
        EXPECT_TRUE(picker.endpointTab(1)->isVisible());
        saveScreenshot(&picker, QStringLiteral("color-picker-gradient") + suffix);

        // Begins with a tab, so a name put in front of it makes a full row of one name and six
        // colours.
        const QString v = QStringLiteral("\t#0000AF\t#FFFFFF\t#E1E196\t#E1E1FF\t#000000\t#96BFFF");
        // Adds to the sample text a full Alto row, a Bass row with one colour, a piped row with a
        // blank name, a Tenor row whose first colour ends in G, which is no hex digit, and a
        // second Alto row. The text thus mixes faults with a repeated name.
        SingerColorImportDialog import(SingerColorImportDialog::sampleText() + QStringLiteral("\nAlto") + v + QStringLiteral("\nBass #0000AF\n| | #0000AF |")
                                           + QStringLiteral("\nTenor\t#0000AG\t#FFFFFF\t#E1E196\t#E1E1FF\t#000000\t#96BFFF\nAlto") + v,
                                       &window);
        import.show();
        task_wait::pump(50);
        EXPECT_TRUE(import.errorBox()->isVisible());
        saveScreenshot(&import, QStringLiteral("singer-import-errors") + suffix);
    }
    // The last pass leaves Chinese set; without this, later tests in the same process would start
    // in it.
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
}
