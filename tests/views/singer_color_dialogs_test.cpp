/*
 * Tests the singer colour dialogs together with the shadow blur and the text sample they draw on.
 * Most tests drive a real dialog through its child widgets and then compare its result, labels or
 * grabbed pixels with fixed values. Dialogs opened from other code are found by object name among
 * the application's widgets, and animations are followed through signal spies that must exist
 * before the click. The current localization and the clipboard are shared by the whole process, so
 * a test that depends on either sets it first.
 */
#include "l10n/app_localizations.h"
#include "services/library/singer_colors.h"
#include "views/ass_color_picker_dialog.h"
#include "views/ass_style_sample_painter.h"
#include "views/color_preset_name_dialog.h"
#include "views/color_preview_circle.h"
#include "views/singer_color_import_dialog.h"
#include "views/singer_color_settings_dialog.h"
#include "views/soft_shadow.h"
#include "widgets/segmented_buttons.h"
#include "widgets/theme.h"

#include "support/task_wait.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The two colours lie on either side of the luminance at which the check mark changes from dark to
// white, so several tests use them as a pair.
const QColor kBlue(0x96, 0xBF, 0xFF);
const QColor kPink(0xE1, 0x96, 0x96);

// Polls until a visible widget of type T has the given name, since the dialog may appear only
// after the opening call has returned. The visibility check passes over closed dialogs that still
// exist. The result is null if none turns up in time, so callers assert on it before use.
template <typename T>
T *openDialog(const char *objectName)
{
    T *found = nullptr;
    task_wait::until([&] {
        for (QWidget *widget : QApplication::allWidgets()) {
            if (auto *dialog = qobject_cast<T *>(widget); dialog && dialog->isVisible() && dialog->objectName() == QLatin1String(objectName))
                found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

QImage grabbed(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(SoftShadowSigma, ThreeBoxesSpreadAsTheGaussian)
{
    for (const double sigma : {0.8, 2.68, 6.4, 10.72, 118.0}) {
        const std::array<int, 3> radii = SoftShadow::boxRadiiForSigma(sigma);
        // A box of width w = 2r + 1 has the variance (w² - 1) / 12, and the variances of blurs
        // applied in turn add up. Three boxes of radius 1 give 3 × 8 / 12 = 2, a sigma of about
        // 1.41.
        double variance = 0;
        for (const int r : radii)
            variance += ((2.0 * r + 1) * (2.0 * r + 1) - 1) / 12.0;
        // Whole-number radii cannot meet every sigma, so the tolerance has a fixed part and a
        // relative one: 0.54 at sigma 0.8 and 6.4 at sigma 118.
        EXPECT_NEAR(std::sqrt(variance), sigma, 0.5 + 0.05 * sigma) << sigma;
    }
    // A dot spreads to about the Gaussian's value one sigma away and keeps its mass.
    QImage image(201, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixel(100, 0, qRgba(255, 255, 255, 255));
    QImage wide(201, 201, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::transparent);
    // The temporary painter ends with this statement, so nothing is painting on the image any more
    // when the blur changes it.
    QPainter(&wide).fillRect(QRect(0, 90, 201, 21), Qt::white);
    SoftShadow::blurImage(wide, 6);
    // A band 21 px high blurred with sigma 6: about half alpha at its edge, none far away.
    EXPECT_NEAR(qAlpha(wide.pixel(100, 90)), 128, 30);
    // Row 10 is 80 px from the band, over 13 sigma. Box blurs have a finite reach, so the alpha
    // there is exactly 0 and not just small.
    EXPECT_EQ(qAlpha(wide.pixel(100, 10)), 0);
    EXPECT_GT(qAlpha(wide.pixel(100, 100)), 200);
}

TEST(AssStyleSample, GradientSungTextBlendsOnTheLeftOnly)
{
    AssStyleSamplePainter sample;
    sample.colors = SingerColors::defaultColors();
    sample.colors.sungTextColor = SingerColors::gradient(0xFF0000, 0x0000FF);
    sample.colors.unsungTextColor = SingerColors::solid(0x00FF00);
    sample.fontFamily = QStringLiteral("Noto Sans CJK JP");
    sample.assFontSize = 60;
    // Without outline and decoration the glyph fill is the only colour on the black ground, so the
    // counts below measure nothing else.
    sample.baseOutlineWidth = 0;
    sample.decorationWidth = 0;
    QImage image(400, 110, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        sample.paint(painter, image.size());
    }
    // Strongly coloured pixels by half and by height.
    int leftRedTop = 0, leftBlueBottom = 0, leftGreen = 0, rightGreen = 0, rightOther = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Skips the ground and the faint glyph edges. An even mix of red and blue still adds
            // up to about 255, so fully covered pixels pass at any height of the gradient.
            if (c.red() + c.green() + c.blue() < 200)
                continue;
            if (x < 200) {
                // Each comparison adds 0 or 1. Red near the top and blue near the bottom show that
                // the blend runs downwards, and green must not appear at all on the sung half.
                leftRedTop += y < 40 && c.red() > 2 * c.blue();
                leftBlueBottom += y > 70 && c.blue() > 2 * c.red();
                leftGreen += c.green() > 128;
            } else {
                rightGreen += c.green() > 200 && c.red() < 30 && c.blue() < 30;
                rightOther += c.red() > 60 || c.blue() > 60;
            }
        }
    }
    EXPECT_GT(leftRedTop, 20);
    EXPECT_GT(leftBlueBottom, 20);
    EXPECT_EQ(leftGreen, 0);
    EXPECT_GT(rightGreen, 100);
    EXPECT_EQ(rightOther, 0);

    // A decoration shows as colour around the glyph; none without width.
    sample.decorationWidth = 8;
    sample.blurLevel = 3;
    sample.colors.unsungDecorationColor = SingerColors::solid(0xFFFF00);
    QImage decorated(400, 110, QImage::Format_ARGB32);
    decorated.fill(Qt::black);
    {
        QPainter painter(&decorated);
        sample.paint(painter, decorated.size());
    }
    int yellow = 0;
    // Just the unsung half is scanned. Its text is pure green and has no red, so a pixel with both
    // red and green can only come from the yellow decoration.
    for (int y = 0; y < 110; ++y)
        for (int x = 200; x < 400; ++x)
            yellow += decorated.pixelColor(x, y).red() > 60 && decorated.pixelColor(x, y).green() > 60;
    EXPECT_GT(yellow, 100);
}

TEST(AssColorPicker, HexCodes)
{
    EXPECT_EQ(AssColorPickerDialog::tryParseHexColor(QStringLiteral(" #a1B2c3 ")), QColor(0xA1, 0xB2, 0xC3));
    EXPECT_EQ(AssColorPickerDialog::tryParseHexColor(QStringLiteral("A1B2C3")), QColor(0xA1, 0xB2, 0xC3));
    // U+3000 is the ideographic space, which is trimmed like the tab in front.
    EXPECT_EQ(AssColorPickerDialog::tryParseHexColor(QStringLiteral("\tA1B2C3\u3000")), QColor(0xA1, 0xB2, 0xC3));
    // After trimming, one "#" at most and exactly six ASCII hex digits may remain. "+A1B2C" has
    // six characters too, but a plain number conversion would take the sign, and full-width digits
    // are digits to Unicode though not here.
    for (const char *bad : {"12#3456", "##A1B2C3", "#A1B2C", "#A1B2C3D", "+A1B2C", "#A1 B2C3", "#A1B2G3", "", "#", "#１２３４５６"})
        EXPECT_EQ(AssColorPickerDialog::tryParseHexColor(QString::fromUtf8(bad)), std::nullopt) << bad;
    EXPECT_EQ(AssColorPickerDialog::colorToHex(QColor(0x0a, 0xbc, 0xff)), QStringLiteral("#0ABCFF"));
    // With the usual sRGB weights the linear channels of the blue add 0.065 + 0.373 + 0.072 =
    // 0.51. Those of the pink give 0.160 + 0.240 = 0.40.
    EXPECT_NEAR(AssColorPickerDialog::relativeLuminance(kBlue), 0.51, 0.005);
    EXPECT_NEAR(AssColorPickerDialog::relativeLuminance(kPink), 0.40, 0.005);
}

TEST(AssColorPicker, ModesEndsCirclesAndTheField)
{
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    AssColorPickerDialog picker(SingerColors::solid(0x96BFFF), {kBlue, kPink}, QStringLiteral("飾り色を選択"));
    picker.show();
    ASSERT_EQ(picker.colorCircles().size(), 2u);
    // The starting colour equals the first preset, so its circle is marked from the beginning. A
    // solid colour has no ends to choose between, so the end tabs are hidden.
    EXPECT_TRUE(picker.colorCircles()[0]->property("selected").toBool());
    EXPECT_FALSE(picker.endpointTab(0)->isVisible());

    // Typed lower case stays as typed; a bad code changes nothing.
    picker.hexField()->selectAll();
    // The keys arrive one at a time, and the unfinished codes before the last digit are not valid.
    // The colour therefore changes on the last key only, and the field must not rewrite the text
    // in between.
    QTest::keyClicks(picker.hexField(), QStringLiteral("#e19696"));
    EXPECT_EQ(picker.hexField()->text(), QStringLiteral("#e19696"));
    EXPECT_EQ(picker.color0(), kPink);
    EXPECT_TRUE(picker.colorCircles()[1]->property("selected").toBool());
    picker.hexField()->setText(QStringLiteral("12#3456"));
    picker.hexField()->setText(QStringLiteral("##A1B2C3"));
    EXPECT_EQ(picker.color0(), kPink);
    // In solid mode both ends carry the same colour, which is what makes the switch to a gradient
    // start with two equal ends.
    EXPECT_EQ(picker.color100(), kPink);

    // Solid to gradient: two equal ends, the top active; the field is rewritten.
    QTest::mouseClick(picker.modeButtons()->segment(1), Qt::LeftButton);
    EXPECT_EQ(picker.mode(), AssColorMode::gradient);
    EXPECT_EQ(picker.color100(), kPink);
    EXPECT_EQ(picker.activeEndpoint(), 0);
    EXPECT_EQ(picker.hexField()->text(), QStringLiteral("#E19696"));
    EXPECT_TRUE(picker.endpointTab(0)->isVisible());

    // With the bottom end active, a circle and a code change only the bottom.
    QTest::mouseClick(picker.endpointTab(1), Qt::LeftButton);
    EXPECT_EQ(picker.activeEndpoint(), 1);
    QTest::mouseClick(picker.colorCircles()[0], Qt::LeftButton);
    EXPECT_EQ(picker.color0(), kPink);
    EXPECT_EQ(picker.color100(), kBlue);
    // Setting the text from code takes effect like typing does, and the "#" may be missing.
    picker.hexField()->setText(QStringLiteral("010203"));
    EXPECT_EQ(picker.color0(), kPink);
    EXPECT_EQ(picker.color100(), QColor(1, 2, 3));
    EXPECT_EQ(picker.result(), (AssColorValue{AssColorMode::gradient, kPink, QColor(1, 2, 3)}));

    // Back to solid: the bottom takes the top colour.
    QTest::mouseClick(picker.modeButtons()->segment(0), Qt::LeftButton);
    EXPECT_EQ(picker.activeEndpoint(), 0);
    EXPECT_EQ(picker.result(), (AssColorValue{AssColorMode::solid, kPink, kPink}));

    // Without preset colours there is neither a heading nor a circle.
    AssColorPickerDialog bare(SingerColors::solid(0), {}, QStringLiteral("t"));
    EXPECT_EQ(bare.presetHeading(), nullptr);
    EXPECT_TRUE(bare.colorCircles().empty());
}

TEST(AssColorPicker, CheckMarkFollowsLuminance)
{
    // 0.51 asks for a dark mark and 0.40 for a white one, so the luminance where the mark changes
    // lies between the two.
    for (const auto &[color, dark] : {std::pair{kBlue, true}, std::pair{kPink, false}}) {
        AssColorPickerDialog picker(AssColorValue{AssColorMode::solid, color, color}, {color}, QStringLiteral("t"));
        picker.show();
        QWidget *circle = picker.colorCircles()[0];
        const QImage image = grabbed(circle);
        int black = 0, white = 0;
        const QPoint center = QRect(QPoint(0, 0), image.size()).center();
        for (int y = center.y() - 12; y <= center.y() + 12; ++y)
            for (int x = center.x() - 12; x <= center.x() + 12; ++x) {
                const QColor c = image.pixelColor(x * image.width() / circle->width(), y * image.height() / circle->height());
                // Neither fill colour is counted by mistake: their lightness is around 202 and
                // 188, far above 60, and each has a channel of 0x96, far below 240.
                black += c.lightness() < 60;
                white += c.red() > 240 && c.green() > 240 && c.blue() > 240;
            }
        EXPECT_EQ(black > 10, dark) << color.name().toStdString();
        EXPECT_EQ(white > 10, !dark) << color.name().toStdString();
    }
}

// Waits until every spied animation has run to its end.
bool allFinished(const std::vector<std::unique_ptr<QSignalSpy>> &spies)
{
    return task_wait::until(
        [&] { return std::all_of(spies.begin(), spies.end(), [](const std::unique_ptr<QSignalSpy> &spy) { return !spy->isEmpty(); }); },
        60000);
}

TEST(AssColorPicker, CirclesTabsAndModesMoveOverTheirAnimations)
{
    AssColorPickerDialog picker(SingerColors::solid(0x96BFFF), {kBlue, kPink}, QStringLiteral("t"));
    picker.show();
    // Counts the check mark's white strokes at a circle's centre (the pink
    // circle's mark is white).
    const auto markPixels = [](QWidget *circle) {
        const QImage image = grabbed(circle);
        int white = 0;
        const QPoint center = QRect(QPoint(0, 0), image.size()).center();
        for (int y = center.y() - 12; y <= center.y() + 12; ++y)
            for (int x = center.x() - 12; x <= center.x() + 12; ++x)
                white += image.pixelColor(x, y).lightness() > 200;
        return white;
    };
    // Takes the first animation found among the widget's children, so a second one added to a
    // circle or tab could be picked up instead.
    const auto animationOf = [](QWidget *widget) { return widget->findChild<QVariantAnimation *>(); };
    QWidget *blue = picker.colorCircles()[0];
    QWidget *pink = picker.colorCircles()[1];
    EXPECT_EQ(markPixels(pink), 0);

    // The circles: the check mark, border and glow move to the pink one.
    {
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (QWidget *circle : {blue, pink})
            spies.push_back(std::make_unique<QSignalSpy>(animationOf(circle), &QVariantAnimation::finished));
        QTest::mouseClick(pink, Qt::LeftButton);
        // The click has to start both animations at once, so their state is read before any event
        // loop runs.
        EXPECT_EQ(animationOf(pink)->state(), QAbstractAnimation::Running);
        EXPECT_EQ(animationOf(pink)->duration(), 200);
        EXPECT_EQ(animationOf(blue)->state(), QAbstractAnimation::Running);
        ASSERT_TRUE(allFinished(spies));
        EXPECT_GT(markPixels(pink), 10);
        const QImage plain = grabbed(blue);
        const QPoint center = QRect(QPoint(0, 0), plain.size()).center();
        // Two points near the centre show the bare fill again, so no part of the old check mark is
        // left there.
        EXPECT_EQ(plain.pixelColor(center + QPoint(3, 3)), kBlue);
        EXPECT_EQ(plain.pixelColor(center - QPoint(3, 3)), kBlue);
    }

    // The mode: the selected segment's fill slides to the gradient.
    {
        QWidget *solid = picker.modeButtons()->segment(0);
        QWidget *gradient = picker.modeButtons()->segment(1);
        // Grabs the whole button row and not the single segment, because the fill slides across
        // segments. The segment's geometry gives the position inside that row.
        const auto fillAt = [&](QWidget *segment, int x) {
            return grabbed(picker.modeButtons()).pixelColor(segment->geometry().left() + x, segment->geometry().center().y());
        };
        // The sample lies 8 px from the border shared with the other segment, and the one taken
        // after the slide lies 8 px on the other side of it.
        EXPECT_EQ(fillAt(solid, solid->width() - 8), Theme::primaryContainer());
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        spies.push_back(std::make_unique<QSignalSpy>(picker.modeButtons()->slide(), &QVariantAnimation::finished));
        QTest::mouseClick(gradient, Qt::LeftButton);
        EXPECT_EQ(picker.modeButtons()->slide()->state(), QAbstractAnimation::Running);
        EXPECT_EQ(picker.modeButtons()->slide()->duration(), 200);
        ASSERT_TRUE(allFinished(spies));
        EXPECT_EQ(fillAt(gradient, 8), Theme::primaryContainer());
        EXPECT_NE(fillAt(solid, solid->width() - 8), Theme::primaryContainer());
    }

    // The ends: the highlight moves to the bottom one.
    {
        QWidget *top = picker.endpointTab(0);
        QWidget *bottom = picker.endpointTab(1);
        // Sampled near the right edge at half height, where the tab shows its background.
        const auto fillOf = [](QWidget *tab) { return grabbed(tab).pixelColor(tab->width() - 8, tab->height() / 2); };
        EXPECT_EQ(fillOf(top), Theme::primaryContainer());
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (QWidget *tab : {top, bottom})
            spies.push_back(std::make_unique<QSignalSpy>(animationOf(tab), &QVariantAnimation::finished));
        QTest::mouseClick(bottom, Qt::LeftButton);
        EXPECT_EQ(animationOf(bottom)->state(), QAbstractAnimation::Running);
        ASSERT_TRUE(allFinished(spies));
        EXPECT_EQ(fillOf(bottom), Theme::primaryContainer());
        EXPECT_EQ(fillOf(top), Theme::surfaceContainerHigh());
    }
}

TEST(AssColorPicker, OnlyApplyGivesAValue)
{
    // Four ways to leave the dialog: close button, cancel button, Escape and apply. Each gets a
    // new host window and a new dialog, so nothing carries over from one to the next.
    for (int way = 0; way < 4; ++way) {
        QWidget host;
        host.show();
        auto task = showAssColorPickerDialog(&host, SingerColors::solid(0x123456), {}, QStringLiteral("t"));
        AssColorPickerDialog *picker = openDialog<AssColorPickerDialog>("assColorPickerDialog");
        ASSERT_NE(picker, nullptr);
        // The colour is changed before leaving. Without this, a cancelled dialog that wrongly
        // returned its edited value could not be told from one that returned its initial value.
        picker->hexField()->setText(QStringLiteral("#654321"));
        switch (way) {
        case 0: picker->closeButton()->click(); break;
        case 1: picker->cancelButton()->click(); break;
        case 2: QTest::keyClick(picker, Qt::Key_Escape); break;
        default: picker->applyButton()->click(); break;
        }
        // The task ends only after the dialog has been answered, so it is awaited after the click
        // and while the host still exists.
        const std::optional<AssColorValue> result = task_wait::wait(std::move(task));
        if (way < 3)
            EXPECT_EQ(result, std::nullopt) << way;
        else
            EXPECT_EQ(result, SingerColors::solid(0x654321));
    }
}

TEST(ColorPresetNameDialog, WholeCharactersAndRefusedNames)
{
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    // This character lies outside the basic plane and takes two UTF-16 units, so 80 of them fill
    // 160 units.
    QString long80;
    for (int i = 0; i < 80; ++i)
        long80 += QStringLiteral("𠮷");
    // With the "a" in front the text has 161 units, and a cut at 160 would split the last pair.
    // The whole character goes instead, which leaves 1 + 158 = 159 units. The bare 160 units below
    // fit and stay.
    EXPECT_EQ(ColorPresetNameDialog::cutToLength(QStringLiteral("a") + long80), QStringLiteral("a") + long80.left(158));
    EXPECT_EQ(ColorPresetNameDialog::cutToLength(long80), long80);

    // The braces matter: with parentheses around QString() this line would declare a function.
    ColorPresetNameDialog dialog{QString()};
    dialog.show();
    QApplication::clipboard()->setText(QStringLiteral("a") + long80);
    // The paste goes through the field itself, to show that the limit also holds there and not
    // only in the static function.
    dialog.field()->paste();
    EXPECT_EQ(dialog.field()->text(), QStringLiteral("a") + long80.left(158));
    EXPECT_FALSE(dialog.field()->text().back().isHighSurrogate());

    struct Case {
        QString text;
        QString error;
    };
    for (const Case &c : {Case{QStringLiteral("   "), QStringLiteral("プリセット名を入力してください")},
                          Case{QStringLiteral("a|b"), QStringLiteral("プリセット名に「|」や改行は使用できません")}}) {
        dialog.field()->setText(c.text);
        // Read after setText(), so that a message changed by the new text is not mistaken for an
        // effect of the Enter key.
        const QString before = dialog.errorLabel()->text();
        QTest::keyClick(dialog.field(), Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.errorLabel()->text(), before) << "Enter confirms nothing";
        dialog.confirmButton()->click();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.errorLabel()->text(), c.error);
    }
    // A good name is accepted by the same dialog after two refusals, and the blanks around it are
    // cut off.
    dialog.field()->setText(QStringLiteral("  Alto "));
    dialog.confirmButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.name(), QStringLiteral("Alto"));
}

TEST(SingerColorSettingsDialog, PalettesAndEditedColours)
{
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    SingerColorInfo start = SingerColors::defaultColors();
    // A name with markup in it must appear as typed. QLabel guesses the format by default and
    // would show "<br>" as a line break, hence the check for plain text.
    start.prefix = QStringLiteral("a<br>b");
    SingerColorSettingsDialog dialog(start, true, QStringLiteral("a<br>bの配色"), AssStyleSamplePainter{}, {});
    dialog.show();
    auto *title = dialog.findChild<QLabel *>(QStringLiteral("dialogTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), QStringLiteral("a<br>bの配色"));
    ASSERT_EQ(dialog.presetList()->count(), 11);
    EXPECT_EQ(dialog.presetList()->itemText(6), QStringLiteral("青紫混"));

    // "No palette" changes no colour.
    QTest::keyClick(dialog.presetList(), Qt::Key_Home);
    EXPECT_EQ(dialog.workingCopy(), start);
    // A palette sets all six; an edited colour sets the list back to none.
    dialog.presetList()->setCurrentIndex(6);
    // setCurrentIndex() does not send activated(), which Qt reserves for a choice made by the
    // user, so the test sends it by hand.
    emit dialog.presetList()->activated(6);
    EXPECT_EQ(dialog.workingCopy().preset, SingerColorPreset::bluePurple);
    EXPECT_EQ(dialog.workingCopy().sungTextColor, SingerColors::gradient(0x0000AF, 0x7732FE));
    EXPECT_TRUE(dialog.colorSwatch(0)->value().isGradient());

    // Row 3 leads to the unsung text colour, as the check of that field at the end shows.
    QTest::mouseClick(dialog.colorRow(3), Qt::LeftButton);
    AssColorPickerDialog *picker = openDialog<AssColorPickerDialog>("assColorPickerDialog");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("文字色を選択"));
    ASSERT_EQ(picker->colorCircles().size(), 3u);
    QTest::mouseClick(picker->colorCircles()[1], Qt::LeftButton);
    EXPECT_EQ(picker->result(), SingerColors::solid(0xFFEBEB));
    picker->applyButton()->click();
    // The picker's answer may reach the settings dialog only after click() has returned, so the
    // test waits for the preset to change before it reads the colours.
    ASSERT_TRUE(task_wait::until([&] { return dialog.workingCopy().preset == SingerColorPreset::none; }));
    EXPECT_EQ(dialog.presetList()->currentText(), QStringLiteral("プリセットなし"));
    EXPECT_EQ(dialog.workingCopy().unsungTextColor, SingerColors::solid(0xFFEBEB));
    // Editing one colour drops the palette's name but keeps the other colours the palette had set.
    EXPECT_EQ(dialog.workingCopy().sungTextColor, SingerColors::gradient(0x0000AF, 0x7732FE));
}

TEST(SingerColorImportDialog, StatusErrorsAndPaste)
{
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    // Six values, each led by a tab, so a name in front makes the seven columns of a full row.
    const QString v = QStringLiteral("\t#0000AF\t#FFFFFF\t#E1E196\t#E1E1FF\t#000000\t#96BFFF");
    SingerColorImportDialog dialog{QString()};
    dialog.show();
    EXPECT_EQ(dialog.statusLabel()->text(), QStringLiteral("配色テキストが入力されていません"));
    EXPECT_FALSE(dialog.errorBox()->isVisible());
    EXPECT_FALSE(dialog.importButton()->isEnabled());

    // Rows 1 and 3 are valid but name the same singer, which gives two valid rows, one singer and
    // one overwrite. Rows 2 and 4 have no tab or "|" and are skipped. The error list counts rows
    // from 1.
    dialog.textField()->setPlainText(QStringLiteral("Alto") + v + QStringLiteral("\nBass #0000AF\nAlto") + v + QStringLiteral("\na<br>b #1"));
    EXPECT_EQ(dialog.statusLabel()->text(), QStringLiteral("有効 2 行、歌手 1 名、同名上書き 1 行、スキップ 2 行"));
    EXPECT_TRUE(dialog.errorBox()->isVisible());
    EXPECT_TRUE(dialog.errorBox()->isReadOnly());
    EXPECT_EQ(dialog.errorBox()->toPlainText(),
              QStringLiteral("2 行目：Tab または | で7列に区切ってください\n4 行目：Tab または | で7列に区切ってください"));
    EXPECT_TRUE(dialog.importButton()->isEnabled());

    // A header alone: nothing to import.
    dialog.textField()->setPlainText(SingerColorImportDialog::sampleText().section(QLatin1Char('\n'), 0, 0));
    EXPECT_EQ(dialog.result().validLineCount, 0);
    EXPECT_FALSE(dialog.importButton()->isEnabled());

    QApplication::clipboard()->setText(QStringLiteral("Tenor") + v);
    dialog.pasteButton()->click();
    // The button replaces the header that was in the field and does not insert next to it. The
    // cursor ends up behind the last character.
    EXPECT_EQ(dialog.textField()->toPlainText(), QStringLiteral("Tenor") + v);
    EXPECT_EQ(dialog.textField()->textCursor().position(), dialog.textField()->toPlainText().size());
    ASSERT_EQ(dialog.result().singers.size(), 1u);

    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    // The status text follows the localization current at the time of the call, even for a result
    // made under another language. "x" only has to be non-empty, as an empty text gets its own
    // message.
    EXPECT_EQ(SingerColorImportDialog::statusText(QStringLiteral("x"), dialog.result()), QStringLiteral("有效 1 行，歌手 1 名，同名覆盖 0 行，跳过 0 行"));
    EXPECT_TRUE(SingerColorImportDialog::sampleText().startsWith(QStringLiteral("歌手名称\t已演唱文字颜色")));
    // Puts Japanese back, since the setting outlives this test and would change the texts that
    // later tests see.
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
}

namespace {

// The dialog reads the pasted characters themselves: a lone "\r" and U+2028
// are no line breaks there, U+00A0 no space.
TEST(SingerColorImportDialog, ReadsThePastedCharacters)
{
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    const QString v = QStringLiteral("\t#0000AF\t#FFFFFF\t#E1E196\t#E1E1FF\t#000000\t#96BFFF");
    // In the second text a lone "\r" joins two rows into one of 13 columns. The last one mixes a
    // real "\r\n" break with U+00A0 and U+2029.
    const QString texts[] = {
        QStringLiteral("Al\rto") + v,
        QStringLiteral("Alto") + v + QStringLiteral("\rBass") + v,
        QStringLiteral("A\u2028B") + v,
        QStringLiteral("Alto\u00A0") + v + QStringLiteral("\r\nBass") + v + QStringLiteral("\u2029Tenor") + v,
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        // The parser's own answer for the untouched string is the yardstick, so a difference can
        // come only from how the dialog holds its text.
        const SingerColorImportResult expected = SingerColorImport::parseSingerColorText(text);
        auto matches = [&](const SingerColorImportDialog &dialog) {
            // text() is compared here and not toPlainText(), which turns U+00A0 into a space and
            // the Unicode separators into line feeds.
            EXPECT_EQ(dialog.textField()->text(), text);
            EXPECT_EQ(dialog.result().errors, expected.errors);
            EXPECT_EQ(dialog.result().validLineCount, expected.validLineCount);
            // ASSERT leaves only this lambda, not the whole test, but that is enough to keep the
            // index in the loop below in range.
            ASSERT_EQ(dialog.result().singers.size(), expected.singers.size());
            for (size_t i = 0; i < expected.singers.size(); ++i)
                EXPECT_EQ(dialog.result().singers[i].prefix, expected.singers[i].prefix);
            EXPECT_EQ(dialog.statusLabel()->text(), SingerColorImportDialog::statusText(text, expected));
            EXPECT_EQ(dialog.errorBox()->isVisible(), !expected.errors.empty());
            EXPECT_EQ(dialog.importButton()->isEnabled(), !expected.singers.empty());
        };
        SingerColorImportDialog pasted{QString()};
        pasted.show();
        QApplication::clipboard()->setText(text);
        // Makes sure that the clipboard itself has kept the characters, so a later mismatch points
        // to the dialog.
        ASSERT_EQ(QApplication::clipboard()->text(), text);
        pasted.pasteButton()->click();
        matches(pasted);
        // The same text when the dialog opens with it, and typed over it.
        SingerColorImportDialog opened{text};
        opened.show();
        matches(opened);
        opened.textField()->selectAll();
        opened.textField()->setFocus();
        // The clipboard still holds the same text, and the paste goes over the full selection, so
        // the outcome must equal the opened state.
        QTest::keyClick(opened.textField(), Qt::Key_V, Qt::ControlModifier);
        matches(opened);
    }
    // The three texts above: refused, two rows refused, and no singer «B».
    EXPECT_EQ(SingerColorImport::parseSingerColorText(texts[0]).validLineCount, 0);
    EXPECT_EQ(SingerColorImport::parseSingerColorText(texts[1]).validLineCount, 0);
    EXPECT_EQ(SingerColorImport::parseSingerColorText(texts[2]).singers.at(0).prefix, QStringLiteral("A\u2028B"));
}

} // namespace
