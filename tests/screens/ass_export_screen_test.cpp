/*
 * Tests the ASS export screen through its widgets and through an access class that reaches its
 * private state. Pages are built over state and scroll storage that belong to the fixture, so a
 * test can destroy one view, build another and see what carried over. Edits in the controls go
 * into that state, and the export settings are read out of it on request. Media probes and export
 * actions run asynchronously, so tests wait on a condition before they check results. The first
 * group covers conversion, typing and probing of the height; the rest covers exporting, fonts,
 * scrolling, avatars and singer colours.
 */
#include "screens/ass_export_screen.h"

#include "ass_export_access.h"
#include "l10n/app_localizations.h"
#include "models/lyric_document.h"
#include "services/folder_locator.h"
#include "services/fonts/font_service.h"
#include "screens/singer_color_section.h"
#include "services/library/color_preset_library_service.h"
#include "services/library/singer_avatar_library_service.h"
#include "services/service_errors.h"
#include "screens_test_support.h"
#include "support/ass_export_fixtures.h"
#include "support/media_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"
#include "widgets/bottom_sheet.h"
#include "widgets/list_tile.h"
#include "widgets/outlined_field.h"
#include "widgets/page_storage_bucket.h"
#include "widgets/round_tool_button.h"
#include "widgets/settings_section.h"
#include "widgets/slider_row.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_row.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using Access = AssExportScreenTestAccess;

namespace {

// Compares field by field with EXPECT, so one run reports each listed field that differs instead
// of stopping at the first. A settings field that has no line here is not compared, so a new field
// needs its own line.
void expectSameSettings(const AssExportSettings &a, const AssExportSettings &b)
{
    EXPECT_EQ(a.fontName, b.fontName);
    EXPECT_EQ(a.customFontPath, b.customFontPath);
    EXPECT_EQ(a.fontFaceIndex, b.fontFaceIndex);
    EXPECT_EQ(a.isBold, b.isBold);
    EXPECT_EQ(a.singerColors, b.singerColors);
    EXPECT_EQ(a.showSingerPrefixesInAss, b.showSingerPrefixesInAss);
    EXPECT_EQ(a.sungTextColor, b.sungTextColor);
    EXPECT_EQ(a.sungOutlineColor, b.sungOutlineColor);
    EXPECT_EQ(a.sungDecorationColor, b.sungDecorationColor);
    EXPECT_EQ(a.unsungTextColor, b.unsungTextColor);
    EXPECT_EQ(a.unsungOutlineColor, b.unsungOutlineColor);
    EXPECT_EQ(a.unsungDecorationColor, b.unsungDecorationColor);
    EXPECT_EQ(a.fontSize, b.fontSize);
    EXPECT_EQ(a.letterSpacingEm, b.letterSpacingEm);
    EXPECT_EQ(a.pagingMode, b.pagingMode);
    EXPECT_EQ(a.interludeThresholdSeconds, b.interludeThresholdSeconds);
    EXPECT_EQ(a.horizontalMargin, b.horizontalMargin);
    EXPECT_EQ(a.outlineWidth, b.outlineWidth);
    EXPECT_EQ(a.fontOutlineWidth, b.fontOutlineWidth);
    EXPECT_EQ(a.rubyFontSize, b.rubyFontSize);
    EXPECT_EQ(a.rubyOutlineWidth, b.rubyOutlineWidth);
    EXPECT_EQ(a.rubyBaseGap, b.rubyBaseGap);
    EXPECT_EQ(a.lineSpacing, b.lineSpacing);
    EXPECT_EQ(a.lyricsBottomMargin, b.lyricsBottomMargin);
    EXPECT_EQ(a.singerAvatarSize, b.singerAvatarSize);
    EXPECT_EQ(a.singerAvatarGap, b.singerAvatarGap);
    EXPECT_EQ(a.singerAvatarPaths, b.singerAvatarPaths);
    EXPECT_EQ(a.blurLevel, b.blurLevel);
    EXPECT_EQ(a.resolutionHeight, b.resolutionHeight);
}

// A fake ffmpeg whose probe shows a video of FAKE_SIZE (or no video at all).
const QByteArray kProbeFfmpeg = R"SH(case "$1" in
  -version) exit 0 ;;
  -i) [ -n "$FAKE_SIZE" ] && printf '  Stream #0:0: Video: h264 (High), yuv420p(progressive), %s, 25 fps\n' "$FAKE_SIZE" >&2; exit 1 ;;
esac
exit 1
)SH";

// GoogleTest builds a new fixture object for each test, so the state and storage start fresh every
// time and are shared just between the pages of one test.
class AssExportScreenTest : public ::testing::Test {
protected:
    // The current localization is global, and the expected texts are Japanese unless a test
    // switches the language itself.
    void SetUp() override { AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>()); }
    // Runs after the test body has destroyed its local pages but before the fixture's members go,
    // so the temporary folders still exist while the remaining probes finish.
    void TearDown() override
    {
        // Probes outlive their pages: let them end inside the test.
        EXPECT_TRUE(task_wait::until([] { return AssExportScreen::runningProbeCount() == 0; }, 60000));
        // Some tests switch to Chinese; this keeps that choice from reaching whatever runs next.
        AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    }

    // The first action belongs to the ASS entry of the export sheet and the second to the video
    // entry. Both default to an empty action, for tests that don't export.
    std::unique_ptr<AssExportScreen> makePage(std::optional<QString> media, AssExportScreen::ExportAction onExport = {},
                                              AssExportScreen::ExportAction onExportVideo = {})
    {
        // The page gets pointers to the fixture's state and storage, not its own. The avatars
        // pointer is read at this moment, so a test that wants an avatar library must set it
        // before calling makePage.
        auto page = std::make_unique<AssExportScreen>(std::move(onExport), std::move(onExportVideo), std::move(media), nullptr, avatars, library, nullptr, &state,
                                                      [] {}, &storage);
        page->resize(700, 900);
        return page;
    }

    // Waits for a probe of the page's media of its own.
    void probe(AssExportScreen &page) { task_wait::wait(Access::initVideoResolution(page)); }

    TempFolders folders;
    // Stays null in this fixture; the avatar tests declare a local of the same name that hides it.
    FontLibraryService *library = nullptr;
    SingerAvatarLibraryService *avatars = nullptr;
    // Holds the edited values outside the page, so a page built later in the same test starts from
    // what an earlier one left.
    AssExportPageState state;
    PageStorageBucket storage;
};

} // namespace

TEST_F(AssExportScreenTest, ConversionOfTheHolder)
{
    auto page = makePage(std::nullopt);
    // With an untouched holder, the conversion must give exactly the application's default
    // settings.
    expectSameSettings(Access::currentSettings(*page), defaultAssExportSettings());
    EXPECT_EQ(Access::summary(*page), QStringLiteral("85 px · 自動 · 飾り 10 px"));

    // Lengths are truncated toward zero; automatic stays automatic.
    Access::fontSize(state) = 85.9;
    Access::singerAvatarGap(state) = -3.7;
    Access::lineSpacing(state) = 120.0;
    // The page was built before these writes, so this also shows that the settings are read from
    // the holder at the time of the call. Truncation shows on the negative value: -3.7 gives -3,
    // where rounding down would give -4.
    AssExportSettings settings = Access::currentSettings(*page);
    EXPECT_EQ(settings.fontSize, 85);
    EXPECT_EQ(settings.singerAvatarGap, -3);
    EXPECT_EQ(settings.lineSpacing, std::optional<int>(120));
    // An unset optional length stays unset instead of turning into a number.
    EXPECT_EQ(settings.rubyFontSize, std::nullopt);

    // Step 0 means automatic. From step 1 on, the spacing is (step - 21) / 100 em: step 1 gives
    // -0.20, step 21 gives 0.00, step 30 gives 0.09 and step 41 gives 0.20.
    const std::tuple<int, std::optional<double>, const char *> steps[] = {
        {0, std::nullopt, "自動"}, {1, -0.20, "-0.20 em"}, {21, 0.0, "0.00 em"}, {41, 0.20, "0.20 em"}, {30, 0.09, "0.09 em"}};
    for (const auto &[step, em, label] : steps) {
        Access::letterSpacingStep(state) = step;
        const std::optional<double> got = Access::currentSettings(*page).letterSpacingEm;
        // Stops the test on a mismatch, because the next check dereferences the value.
        ASSERT_EQ(got.has_value(), em.has_value()) << step;
        if (em)
            EXPECT_NEAR(*got, *em, 1e-12) << step;
        EXPECT_EQ(Access::letterSpacingLabel(step), QString::fromUtf8(label)) << step;
    }

    // The settings hold their own singer list.
    SingerColorInfo singer{QStringLiteral("Ａ"), SingerColorPreset::none, solidAssColor(0xFF112233), solidAssColor(0xFFFFFFFF),
                           solidAssColor(0xFFFFFFFF), solidAssColor(0xFFFFFFFF), solidAssColor(0xFF000000), solidAssColor(0xFF000000)};
    Access::singers(state).push_back(singer);
    settings = Access::currentSettings(*page);
    // Changing the holder after the settings were taken must not reach them: they keep one singer
    // with the old prefix although the holder now has two.
    Access::singers(state).front().prefix = QStringLiteral("Ｂ");
    Access::singers(state).push_back(singer);
    ASSERT_EQ(settings.singerColors.size(), 1u);
    EXPECT_EQ(settings.singerColors.front().prefix, QStringLiteral("Ａ"));

    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    // Step 30 and size 85.9 are left over from above. Putting both back makes the expected summary
    // differ from the first one in language alone.
    Access::letterSpacingStep(state) = 0;
    Access::fontSize(state) = 85.0;
    EXPECT_EQ(Access::summary(*page), QStringLiteral("85 px · 自动 · 装饰 10 px"));
}

TEST_F(AssExportScreenTest, ControlsWriteIntoTheHolderAndSurviveANewView)
{
    {
        // The first view lives in its own block, so it is destroyed before the second is built and
        // the fixture's state is the link between them.
        auto page = makePage(std::nullopt);
        // Bold starts on and the singer prefix starts off, so one click on each gives the opposite
        // values checked below.
        page->findChild<SwitchRow *>(QStringLiteral("boldSwitch"))->click();
        page->findChild<SwitchRow *>(QStringLiteral("prefixSwitch"))->click();
        page->findChild<SliderRow *>(QStringLiteral("blurSlider"))->slider()->setValue(2);
        // Slider positions are not the stored values: position 7 of the margin is read back as 35
        // px, and position 20 of the interlude threshold as 25 seconds. The blur position is
        // stored as it is.
        page->findChild<SliderRow *>(QStringLiteral("marginSlider"))->slider()->setValue(7);
        page->findChild<SliderRow *>(QStringLiteral("interludeSlider"))->slider()->setValue(20);
        // No Return key follows, so the height has to reach the state while it is being typed.
        Access::heightEdit(*page)->setText(QStringLiteral("900"));
    }
    auto page = makePage(std::nullopt);
    const AssExportSettings settings = Access::currentSettings(*page);
    EXPECT_FALSE(settings.isBold);
    EXPECT_TRUE(settings.showSingerPrefixesInAss);
    EXPECT_EQ(settings.blurLevel, 2);
    EXPECT_EQ(settings.horizontalMargin, 35);
    EXPECT_EQ(settings.interludeThresholdSeconds, 25);
    EXPECT_EQ(settings.resolutionHeight, 900);
    // The second view must show the restored values in its controls, not just hold them in the
    // settings.
    EXPECT_EQ(Access::heightEdit(*page)->text(), QStringLiteral("900"));
    EXPECT_FALSE(page->findChild<SwitchRow *>(QStringLiteral("boldSwitch"))->isChecked());
    EXPECT_EQ(page->findChild<SliderRow *>(QStringLiteral("marginSlider"))->valueText(), QStringLiteral("35 px"));
    EXPECT_EQ(page->findChild<SliderRow *>(QStringLiteral("interludeSlider"))->valueText(), QStringLiteral("25 秒"));
    EXPECT_EQ(page->findChild<SliderRow *>(QStringLiteral("blurSlider"))->valueText(), QStringLiteral("2"));
}

TEST_F(AssExportScreenTest, TypedHeightIsParsedAndBounded)
{
    auto page = makePage(std::nullopt);
    QLineEdit *edit = Access::heightEdit(*page);
    struct Case {
        const char *text;
        int height;      // the height afterwards
        const char *shown; // the field's text after editing ends
    };
    // The cases run in order on one field, and text that doesn't parse keeps the height of the
    // case before. So "abc", the hexadecimal form, the full-width digits and the number too large
    // for an int all stay at 721, and the empty text stays at 1440. Parsed numbers are held
    // between 144 and 4320, so -5 becomes 144 and 5000 becomes 4320.
    const Case cases[] = {
        {"721", 721, "721"},   {"abc", 721, "abc"},       {"0x438", 721, "0x438"}, {"１０８０", 721, "１０８０"},
        {"99999999999", 721, "99999999999"}, {"-5", 144, "144"}, {"0", 144, "144"}, {"5000", 4320, "4320"},
        {" 770 ", 770, "770"}, {"+1440", 1440, "1440"}, {"", 1440, ""},
    };
    for (const Case &c : cases) {
        edit->setFocus();
        edit->setText(QString::fromUtf8(c.text));
        // Checked before Return: the bounded height is already in the state, while the raw text
        // beside it is still what was typed, for example 4320 next to "5000".
        EXPECT_EQ(Access::resolutionHeight(state), c.height) << c.text;
        EXPECT_EQ(Access::resolutionText(state), QString::fromUtf8(c.text)) << c.text;
        EXPECT_EQ(Access::currentSettings(*page).resolutionHeight, c.height) << c.text;
        // Return ends the editing. Text that parsed is then replaced by the height in use, so "
        // 770 " turns into "770" and "+1440" into "1440". Text that didn't parse stays as typed.
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(edit->text(), QString::fromUtf8(c.shown)) << c.text;
    }
    edit->setText(QStringLiteral("721"));
    // The width follows the height at 16:9: 721 * 16 / 9 is 1281.8, shown as 1282, and 770 gives
    // 1368.9, shown as 1369. It isn't forced to an even number.
    EXPECT_EQ(Access::widthText(*page), QStringLiteral("1282"));
    edit->setText(QStringLiteral("770"));
    EXPECT_EQ(Access::widthText(*page), QStringLiteral("1369"));
}

TEST_F(AssExportScreenTest, ProbedBaselines)
{
    const QString bin = folders.root() + QStringLiteral("/fakebin");
    QDir().mkpath(bin);
    // The script takes the place of ffmpeg so that odd video sizes need no real files. Like ffmpeg
    // when given an input but no output, it writes the stream line to stderr and exits with 1, so
    // the probe has to read the size despite the failing exit code.
    media_fixtures::writeScript(bin + QStringLiteral("/ffmpeg"), kProbeFfmpeg);
    media_fixtures::PathPrepend path(bin);
    // The baseline is the height of the smallest 16:9 frame that holds the video, rounded up to an
    // even number. 1920x817 needs 1920 * 9 / 16 = 1080 for its width. 1366x767 needs 768.4, which
    // becomes 770. 1280x721 is already taller than its width needs, so 721 becomes 722. A portrait
    // 720x1280 keeps 1280.
    const std::tuple<const char *, int, const char *> sizes[] = {
        {"1920x1080", 1080, "1920"}, {"1440x1080", 1080, "1920"}, {"720x1280", 1280, "2276"},
        {"1920x817", 1080, "1920"},  {"1366x767", 770, "1369"},   {"1280x721", 722, "1284"},
    };
    int n = 0;
    for (const auto &[size, height, width] : sizes) {
        // Set before the page and its probe exist, because the script reads the variable from the
        // environment it is started with.
        qputenv("FAKE_SIZE", size);
        // A new path for each, so that each is probed.
        auto page = makePage(folders.root() + QStringLiteral("/v%1.mp4").arg(n++));
        probe(*page);
        EXPECT_EQ(Access::resolutionHeight(state), height) << size;
        // The baseline is kept apart from the height in use, so that a typed height can later be
        // taken back to it.
        EXPECT_EQ(Access::baseline(state), std::optional<int>(height)) << size;
        EXPECT_EQ(Access::heightEdit(*page)->text(), QString::number(height)) << size;
        EXPECT_EQ(Access::widthText(*page), QString::fromLatin1(width)) << size;
    }
    qunsetenv("FAKE_SIZE");
}

TEST_F(AssExportScreenTest, ProbeOncePerMediaAndReturns)
{
    const QString video = media_fixtures::makeVideo(folders.root(), QStringLiteral("a.mp4"), 0.5, QStringLiteral("aac"));
    const QString tone = media_fixtures::makeTone(folders.root(), QStringLiteral("t.wav"), 0.5);
    const QString cover = folders.root() + QStringLiteral("/cover.png");
    ASSERT_TRUE(media_fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=red:s=600x600"),
                                           QStringLiteral("-frames:v"), QStringLiteral("1"), cover}));
    const QString mp3 = folders.root() + QStringLiteral("/song.mp3");
    // Marks the picture as cover art. ffmpeg still lists such a picture as a video stream, so this
    // file checks that the probe doesn't take its 600x600 for the size of a video.
    ASSERT_TRUE(media_fixtures::runFfmpeg({QStringLiteral("-i"), tone, QStringLiteral("-i"), cover, QStringLiteral("-map"), QStringLiteral("0"),
                                           QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("png"),
                                           QStringLiteral("-disposition:v"), QStringLiteral("attached_pic"), mp3}));
    const QString big = folders.root() + QStringLiteral("/b.mkv");
    ASSERT_TRUE(media_fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=blue:s=640x480:d=0.2"),
                                           big}));

    {
        auto page = makePage(video);
        probe(*page);
        EXPECT_EQ(Access::resolutionHeight(state), 240);
        // isHidden() tells whether the button itself was hidden. isVisible() would be false here
        // in either case, because the page is not shown.
        EXPECT_FALSE(Access::restoreButton(*page)->isHidden());
        // Typed over the probed 240, so that a second probe that wrote its result would be
        // noticed.
        Access::heightEdit(*page)->setText(QStringLiteral("1000"));
    }
    // Back on the page with the same media: the typed height stays.
    auto page = makePage(video);
    probe(*page);
    EXPECT_EQ(Access::heightEdit(*page)->text(), QStringLiteral("1000"));
    EXPECT_EQ(Access::resolutionHeight(state), 1000);
    // The button goes back to the probed 240 even though this view didn't write it: the baseline
    // is in the shared state.
    QTest::mouseClick(Access::restoreButton(*page), Qt::LeftButton);
    EXPECT_EQ(Access::heightEdit(*page)->text(), QStringLiteral("240"));
    EXPECT_EQ(Access::resolutionHeight(state), 240);

    // Audio (with or without cover art) changes nothing.
    Access::heightEdit(*page)->setText(QStringLiteral("1000"));
    for (const QString &audio : {tone, mp3}) {
        page->setMediaFilePath(audio);
        probe(*page);
        EXPECT_EQ(Access::resolutionHeight(state), 1000) << audio.toStdString();
        // The baseline still belongs to the last video, so the restore button stays available and
        // would bring back 240.
        EXPECT_EQ(Access::baseline(state), std::optional<int>(240));
        EXPECT_FALSE(Access::restoreButton(*page)->isHidden());
    }
    // Another video replaces the typed height.
    page->setMediaFilePath(big);
    probe(*page);
    EXPECT_EQ(Access::resolutionHeight(state), 480);
    EXPECT_EQ(Access::heightEdit(*page)->text(), QStringLiteral("480"));
}

// A clip smaller than the lowest height: the field, the width and the
// restore button show the height the export uses.
TEST_F(AssExportScreenTest, SmallClipShowsTheBoundedHeight)
{
    const QString clip = folders.root() + QStringLiteral("/small.mp4");
    ASSERT_TRUE(media_fixtures::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                           QStringLiteral("color=c=green:s=160x120:d=0.2"), clip}));
    auto page = makePage(clip);
    probe(*page);
    // A frame of 160x120 needs a height of 120, which the lower bound raises to 144; the width is
    // then 144 * 16 / 9 = 256.
    EXPECT_EQ(Access::resolutionHeight(state), 144);
    EXPECT_EQ(Access::currentSettings(*page).resolutionHeight, 144);
    EXPECT_EQ(Access::heightEdit(*page)->text(), QStringLiteral("144"));
    EXPECT_EQ(Access::widthText(*page), QStringLiteral("256"));
    Access::heightEdit(*page)->setText(QStringLiteral("720"));
    QTest::mouseClick(Access::restoreButton(*page), Qt::LeftButton);
    // Restoring must give the bounded 144, not the clip's own 120, or the field would show a
    // height that the settings don't use.
    EXPECT_EQ(Access::heightEdit(*page)->text(), QStringLiteral("144"));
    EXPECT_EQ(Access::resolutionHeight(state), 144);
}

TEST_F(AssExportScreenTest, ExportSheetOffersVideoOnlyForVideos)
{
    // None of these files has to exist, because the decision rests on the extension. It ignores
    // case, as with "MKV", accepts a path with backslashes, and doesn't take the dot in the folder
    // "m.v" for the start of an extension.
    const std::pair<std::optional<QString>, bool> cases[] = {
        {std::nullopt, false},
        {QStringLiteral("/m/clip"), false},
        {QStringLiteral("/m.v/clip"), false},
        {QStringLiteral("/m/song.mp3"), false},
        {QStringLiteral("/m/song.wav"), false},
        {QStringLiteral("/m/movie.MKV"), true},
        {QStringLiteral("C:\\m\\movie.ts"), true},
    };
    for (const auto &[path, video] : cases) {
        EXPECT_EQ(Access::isVideo(path), video) << path.value_or(QStringLiteral("none")).toStdString();
        auto page = makePage(path);
        page->show();
        QTest::mouseClick(page->exportButton(), Qt::LeftButton);
        ASSERT_TRUE(page->exportSheet());
        // The video entry is in the sheet in both cases. Without a video it is disabled, and its
        // subtitle gives the reason.
        auto *entry = page->exportSheet()->findChild<ListTile *>(QStringLiteral("exportVideoEntry"));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->isEnabled(), video);
        EXPECT_EQ(entry->subtitle(), video ? QStringLiteral("字幕を動画に焼き付けて保存します") : QStringLiteral("動画を読み込んだ場合のみ利用できます"));
        EXPECT_EQ(page->exportSheet()->findChild<ListTile *>(QStringLiteral("exportAssEntry"))->title(), QStringLiteral("ASS 字幕を出力"));
    }
}

TEST_F(AssExportScreenTest, ExportRunsTheActionWithFreshSettings)
{
    std::vector<AssExportSettings> received;
    // Starts as true, so the later EXPECT_FALSE holds only if the action ran and found the button
    // disabled.
    bool buttonEnabledDuring = true;
    // The action is built before the page it looks at, so it reaches the page through this
    // pointer, which must be set before the export is started.
    QPointer<AssExportScreen> pagePointer;
    auto page = makePage(QStringLiteral("/m/movie.mp4"), {}, [&](AssExportSettings settings) -> QCoro::Task<> {
        received.push_back(std::move(settings));
        buttonEnabledDuring = pagePointer->exportButton()->isEnabled();
        co_return;
    });
    pagePointer = page.get();
    page->show();
    // Typed after the page was built and without Return; the action must still receive 720.
    Access::heightEdit(*page)->setText(QStringLiteral("720"));
    QTest::mouseClick(page->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(page->exportSheet());
    auto *entry = page->exportSheet()->findChild<ListTile *>(QStringLiteral("exportVideoEntry"));
    QTest::mouseClick(entry, Qt::LeftButton);
    // Waits for the button as well as the call, because the button comes back on after the action
    // has ended.
    ASSERT_TRUE(task_wait::until([&] { return !received.empty() && page->exportButton()->isEnabled(); }));
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().resolutionHeight, 720);
    EXPECT_FALSE(buttonEnabledDuring);

    // The main screen's busy state holds both buttons.
    const LyricDocument document;
    page->setDocument(&document);
    EXPECT_TRUE(page->previewButton()->isEnabled());
    // The busy state set from outside must hold the buttons although no export of this page is
    // running, and clearing it must free the export button again.
    page->setExportBusy(true);
    EXPECT_FALSE(page->exportButton()->isEnabled());
    EXPECT_FALSE(page->previewButton()->isEnabled());
    page->setExportBusy(false);
    EXPECT_TRUE(page->exportButton()->isEnabled());
}

TEST_F(AssExportScreenTest, FailedActionIsShown)
{
    auto page = makePage(std::nullopt, [](AssExportSettings) -> QCoro::Task<> {
        throw PlainError(QStringLiteral("no avatars"));
        // Not reached, but co_return is what makes the lambda a coroutine. The exception is
        // therefore stored in the task and comes out when the task is awaited, not at the call.
        co_return;
    });
    page->show();
    QTest::mouseClick(page->exportButton(), Qt::LeftButton);
    QTest::mouseClick(page->exportSheet()->findChild<ListTile *>(QStringLiteral("exportAssEntry")), Qt::LeftButton);
    ASSERT_TRUE(task_wait::until([&] { return !SnackBar::of(page.get())->history().empty(); }));
    EXPECT_EQ(SnackBar::of(page.get())->history().back().text, QStringLiteral("操作に失敗しました：Exception: no avatars"));
    // A failed action must free the button too, or the user could not try again.
    EXPECT_TRUE(page->exportButton()->isEnabled());
}

// Pictures of the page and its sheet, for looking at by eye.
TEST_F(AssExportScreenTest, LookInBothLanguages)
{
    // Pauses for the drawing to settle only when a folder for the pictures is set, so a normal run
    // doesn't pay for the waits.
    const int settle = qEnvironmentVariableIsSet("CORVANE_SCREENSHOT_DIR") ? 400 : 0;
    Theme::apply(*qApp);
    for (bool chinese : {false, true}) {
        // The first round uses the Japanese set in SetUp; TearDown switches back after the Chinese
        // one.
        if (chinese)
            AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
        // The narrow width shows how the rows cope with little room. The sheet is pictured at 700
        // alone.
        for (int width : {700, 340}) {
            auto page = makePage(QStringLiteral("/m/movie.mp4"));
            page->resize(width, 1000);
            page->show();
            task_wait::pump(settle);
            const QString name = QStringLiteral("export-page-%1-%2").arg(width).arg(chinese ? QStringLiteral("zh") : QStringLiteral("ja"));
            saveScreenshot(page.get(), name);
            EXPECT_EQ(page->title(), chinese ? QStringLiteral("ASS 导出") : QStringLiteral("ASS 出力"));
            EXPECT_EQ(page->exportButton()->toolTip(), chinese ? QStringLiteral("导出") : QStringLiteral("出力"));
            if (width == 700) {
                QTest::mouseClick(page->exportButton(), Qt::LeftButton);
                task_wait::pump(settle);
                saveScreenshot(page.get(), QStringLiteral("export-sheet-") + (chinese ? QStringLiteral("zh") : QStringLiteral("ja")));
            }
        }
        // Without media the preview button is drawn disabled.
        auto page = makePage(std::nullopt);
        page->show();
        task_wait::pump(settle);
        EXPECT_FALSE(page->previewButton()->isEnabled());
        saveScreenshot(page.get(), QStringLiteral("export-page-no-media-") + (chinese ? QStringLiteral("zh") : QStringLiteral("ja")));
    }
}

TEST_F(AssExportScreenTest, PreviewFontsAreRegisteredUnderTheirSubtitleName)
{
    auto page = makePage(std::nullopt);
    FontService fonts;
    struct Case {
        QString path;
        int faceIndex;
    };
    // The last two entries are two faces of one collection file. They must be registered
    // separately, so the file path alone can't be the key for what is loaded.
    const Case cases[] = {
        {QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 0},
        {QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"), 0},
        {QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"), 0},
        {QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"), 2},
    };
    for (const Case &c : cases) {
        if (!QFileInfo::exists(c.path)) {
            // A font that isn't installed is reported as a failure, not skipped; the count of 4
            // below also depends on all the entries being loaded.
            ADD_FAILURE() << "missing test font " << c.path.toStdString();
            continue;
        }
        const OpenTypeFontFile file = fonts.inspectFontFileSync(c.path);
        // The index is used on the face list right after, so a shorter list has to stop the test
        // here.
        ASSERT_LT(c.faceIndex, file.faces.size());
        const QString family = file.faces[c.faceIndex].info.assFontName();
        task_wait::wait(Access::loadPreviewFont(*page, c.path, family, c.faceIndex));
        // Qt finds the face under the subtitle name (a bold face's is its full name).
        QFont font(family);
        // QFontInfo reports the family that Qt really matched. QFont::family() would just repeat
        // the requested name, even when Qt fell back to another font.
        EXPECT_EQ(QFontInfo(font).family(), family) << c.path.toStdString() << " " << c.faceIndex;
    }
    EXPECT_EQ(Access::loadedPreviewFontCount(*page), 4);
    // The same face again is not registered again.
    task_wait::wait(Access::loadPreviewFont(*page, cases[0].path, fonts.inspectFontFileSync(cases[0].path).faces[0].info.assFontName(), 0));
    EXPECT_EQ(Access::loadedPreviewFontCount(*page), 4);
    // Loading the bold face for the preview must leave the bold setting as it was, which is on by
    // default.
    EXPECT_TRUE(Access::isBold(state));

    // A file that is gone or no font fails, and nothing is recorded.
    EXPECT_THROW(task_wait::wait(Access::loadPreviewFont(*page, folders.root() + QStringLiteral("/gone.ttf"), QStringLiteral("Gone"), 0)),
                 std::exception);
    const QString junk = folders.root() + QStringLiteral("/junk.ttf");
    {
        // The block closes the file, and so writes out its buffered content, before the loader
        // reads it.
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a font at all, not at all");
    }
    EXPECT_THROW(task_wait::wait(Access::loadPreviewFont(*page, junk, QStringLiteral("Junk"), 0)), std::exception);
    // Still 4: neither failed load may count as loaded, or a later attempt with the same face
    // would be taken as done.
    EXPECT_EQ(Access::loadedPreviewFontCount(*page), 4);
}

TEST_F(AssExportScreenTest, ScrollOffsetOutlivesTheView)
{
    {
        auto page = makePage(std::nullopt);
        page->resize(500, 300);
        page->show();
        auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("assExportScroll"));
        ASSERT_NE(scroll, nullptr);
        // A scroll bar limits its value to its current maximum, so setting 200 before the layout
        // has given enough range would store a smaller offset.
        ASSERT_TRUE(task_wait::until([&] { return scroll->verticalScrollBar()->maximum() >= 200; }));
        scroll->verticalScrollBar()->setValue(200);
    }
    // Read after the view is gone: the offset has to be in the storage by the time the page is
    // destroyed.
    EXPECT_EQ(storage.read(QStringLiteral("ass-export-scroll")), std::optional<double>(200));
    auto page = makePage(std::nullopt);
    // The same size as before, so that the range again allows 200.
    page->resize(500, 300);
    page->show();
    auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("assExportScroll"));
    // The offset can't be applied until the layout has given the bar its range, hence the wait
    // instead of a check right after show().
    EXPECT_TRUE(task_wait::until([&] { return scroll->verticalScrollBar()->value() == 200; }));
}

// Scrolling the page over its sliders, drop-down and height field moves the
// page and changes no setting; a control with focus takes the wheel.
TEST_F(AssExportScreenTest, WheelOverControlsScrollsThePage)
{
    auto page = makePage(std::nullopt);
    page->resize(700, 460);
    page->show();
    auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("assExportScroll"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(task_wait::until([&] { return scroll->verticalScrollBar()->maximum() >= 300; }, 30000));
    const AssExportSettings before = Access::currentSettings(*page);
    // Compared separately, because the text in the field can change without changing the height in
    // the settings.
    const QString heightText = Access::heightEdit(*page)->text();
    const QList<QWidget *> controls = {
        page->findChild<SliderRow *>(QStringLiteral("blurSlider"))->slider(),
        page->findChild<OutlinedField *>(QStringLiteral("heightField"))->comboBox(),
        page->findChild<OutlinedField *>(QStringLiteral("pagingField"))->comboBox(),
        page->findChild<SliderRow *>(QStringLiteral("marginSlider"))->slider(),
        page->findChild<SliderRow *>(QStringLiteral("interludeSlider"))->slider(),
    };
    for (QWidget *control : controls) {
        // Names the field or row in a failure message, since the checks are the same for all five
        // controls.
        SCOPED_TRACE(control->parentWidget()->objectName().toStdString());
        expectWheelScrolls(scroll, control, [&] {
            expectSameSettings(before, Access::currentSettings(*page));
            EXPECT_EQ(Access::heightEdit(*page)->text(), heightText);
        });
        // The wheel gives no focus either.
        EXPECT_FALSE(control->hasFocus());
    }

    // A widget reports focus only while its window is the active one, so the window has to be
    // activated before the slider is given focus.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get(), 30000));
    QSlider *margin = page->findChild<SliderRow *>(QStringLiteral("marginSlider"))->slider();
    margin->setFocus();
    ASSERT_TRUE(margin->hasFocus());
    const int at = scroll->verticalScrollBar()->value();
    // 120 is one notch of an ordinary mouse wheel in Qt's units. With focus on the slider, the
    // notch must change the margin and leave the page where it is.
    wheelOver(margin, 120);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), at);
    EXPECT_NE(Access::currentSettings(*page).horizontalMargin, before.horizontalMargin);
}

TEST_F(AssExportScreenTest, AvatarLibraryJoinsTheSettings)
{
    // A real library with one picture.
    const QString folder = folders.documents() + QStringLiteral("/corvane/singer_avatars");
    QDir().mkpath(folder);
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    // The file name without its extension is the singer's name, here a full-width A.
    ASSERT_TRUE(picture.save(folder + QStringLiteral("/Ａ.png")));
    SingerAvatarLibraryService library;
    // Set before makePage, which hands the pointer to the page.
    avatars = &library;
    task_wait::wait(library.refresh());
    auto page = makePage(std::nullopt);
    AssExportSettings expected = defaultAssExportSettings();
    expected.singerAvatarPaths = {{QStringLiteral("Ａ"), library.assetPathsBySinger().value(QStringLiteral("Ａ"))}};
    // Looking up a missing singer would give an empty path, and the comparison below could then
    // pass without showing that the picture was found.
    ASSERT_FALSE(expected.singerAvatarPaths.front().second.isEmpty());
    expectSameSettings(Access::currentSettings(*page), expected);

    // The export refreshes the library first: a picture added meanwhile is in.
    ASSERT_TRUE(picture.save(folder + QStringLiteral("/Ｂ.png")));
    std::vector<AssExportSettings> received;
    page = makePage(std::nullopt, [&](AssExportSettings settings) -> QCoro::Task<> {
        received.push_back(std::move(settings));
        co_return;
    });
    page->show();
    QTest::mouseClick(page->exportButton(), Qt::LeftButton);
    QTest::mouseClick(page->exportSheet()->findChild<ListTile *>(QStringLiteral("exportAssEntry")), Qt::LeftButton);
    ASSERT_TRUE(task_wait::until([&] { return !received.empty(); }));
    EXPECT_EQ(received.front().singerAvatarPaths.size(), 2u);
    // The page holds a pointer to the library, so it goes first. The fixture's pointer is cleared
    // because the library is a local that ends with this test.
    page.reset();
    library.dispose();
    avatars = nullptr;
}

TEST_F(AssExportScreenTest, FailedAvatarRefreshIsShownAndExportsNothing)
{
    // The documents folder is a file: the avatar folder cannot be made.
    const QString blocked = folders.root() + QStringLiteral("/blocked");
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // Must come before the library is used, so that it looks for its folder below a path that is a
    // plain file and its refresh fails.
    FolderLocator::setDocumentsDirOverride(blocked);
    SingerAvatarLibraryService library;
    avatars = &library;
    bool ran = false;
    auto page = makePage(std::nullopt, [&](AssExportSettings) -> QCoro::Task<> {
        ran = true;
        co_return;
    });
    page->show();
    QTest::mouseClick(page->exportButton(), Qt::LeftButton);
    QTest::mouseClick(page->exportSheet()->findChild<ListTile *>(QStringLiteral("exportAssEntry")), Qt::LeftButton);
    // The refresh runs before the action, so its error has to show up here in the same way as an
    // error from the action itself.
    ASSERT_TRUE(task_wait::until([&] { return !SnackBar::of(page.get())->history().empty(); }));
    EXPECT_TRUE(SnackBar::of(page.get())->history().back().text.startsWith(QStringLiteral("操作に失敗しました：")))
        << SnackBar::of(page.get())->history().back().text.toStdString();
    // An export with outdated avatars must not go ahead after the failed refresh, but the button
    // has to be usable again.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(page->exportButton()->isEnabled());
    page.reset();
    library.dispose();
    avatars = nullptr;
}

// The colour section is the page's first section; its singers live in the
// page state, so a new view shows them again and publishes nothing.
TEST_F(AssExportScreenTest, ColourSectionFirstWithSingersThatOutliveTheView)
{
    ColorPresetLibraryService colors;
    task_wait::wait(colors.load());
    // Counts the change signals from after the load on, so loading itself is not included.
    QSignalSpy published(&colors, &ColorPresetLibraryService::changed);
    // Built directly because makePage passes no colour library. The library is declared before the
    // page and so outlives it.
    auto page = std::make_unique<AssExportScreen>(AssExportScreen::ExportAction{}, AssExportScreen::ExportAction{}, std::nullopt, nullptr, avatars, library,
                                                  &colors, &state, [] {}, &storage);
    page->resize(700, 900);
    page->show();
    SingerColorSection *section = page->singerColorSection();
    ASSERT_NE(section, nullptr);
    auto *column = page->findChild<QWidget *>(QStringLiteral("assExportColumn"));
    ASSERT_NE(column, nullptr);
    auto *first = qobject_cast<SettingsSection *>(column->layout()->itemAt(0)->widget());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->title(), QStringLiteral("配色"));
    EXPECT_TRUE(first->isAncestorOf(section));

    section->addButton()->click();
    QTest::keyClicks(section->prefixField(0), QStringLiteral("Aki"));
    // Typing a prefix into the new card makes the page publish the singer to the colour library,
    // besides writing it into the page state.
    ASSERT_EQ(colors.activePresets().size(), 1);
    EXPECT_EQ(Access::currentSettings(*page).singerColors.size(), 1u);
    EXPECT_EQ(Access::currentSettings(*page).singerColors[0].prefix, QStringLiteral("Aki"));

    // Taken after the typing, whose own signals are expected. The assignment below builds the new
    // page while the old one still exists and then destroys the old one, so the final count covers
    // both steps.
    const int before = published.count();
    page = std::make_unique<AssExportScreen>(AssExportScreen::ExportAction{}, AssExportScreen::ExportAction{}, std::nullopt, nullptr, avatars, library, &colors,
                                             &state, [] {}, &storage);
    ASSERT_EQ(page->singerColorSection()->singerCardCount(), 1);
    EXPECT_EQ(page->singerColorSection()->prefixField(0)->text(), QStringLiteral("Aki"));
    EXPECT_EQ(published.count(), before);
}
