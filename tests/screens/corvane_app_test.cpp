/*
 * Builds the application object and checks what it sets up: the first window size, the font
 * families and the image allocation limit. The size rule is tried on given areas first and then on
 * a real window. The font test starts the app with different device locales and lays out text to
 * learn which families really draw it, since the family list alone does not show that. The app
 * changes state shared by the process, so it is built in a scope that ends before the next one
 * starts.
 */
#include "screens/corvane_app.h"

#include "screens/main_screen.h"
#include "support/temp_folders.h"
#include "widgets/app_font.h"
#include "widgets/file_dialogs.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QImageReader>
#include <QMainWindow>
#include <QRawFont>
#include <QScreen>
#include <QSet>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// The families that actually draw a text in a font.
QSet<QString> drawingFamilies(const QFont &font, const QString &text)
{
    // Font fallback is decided when the text is shaped, so the families are read from the glyph
    // runs of a laid out line and not from the QFont.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QSet<QString> families;
    for (const QGlyphRun &run : layout.glyphRuns())
        families.insert(run.rawFont().familyName());
    return families;
}

} // namespace

TEST(CorvaneAppWindow, FirstSizeFitsTheAvailableAreaAndNeverGoesBelowTheMinimum)
{
    const QSize minimum = MainScreen::minimumScreenSize;
    // The size is at most 1280 x 800 and leaves 16 pixels of width and 48 of height free: 728 - 48
    // = 680 and 1280 - 16 = 1264. For 1024 x 600 the height would be 552, so the minimum height is
    // used instead.
    const std::pair<QSize, QSize> cases[] = {
        {QSize(1920, 1040), QSize(1280, 800)},
        {QSize(1366, 728), QSize(1280, 680)},
        {QSize(1280, 800), QSize(1264, 752)},
        {QSize(1024, 600), QSize(1008, minimum.height())},
        {QSize(640, 480), minimum},
    };
    for (const auto &[available, size] : cases)
        EXPECT_EQ(CorvaneApp::initialWindowSize(available), size) << available.width() << "x" << available.height();

    TempFolders folders;
    CorvaneApp app(*qApp, QStringLiteral("ja_JP"), std::make_shared<ScriptedFileDialogs>());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(app.window()->size(), CorvaneApp::initialWindowSize(available.size()));
    // A screen smaller than the minimum cannot contain the window, so the minimum size is accepted
    // there.
    EXPECT_TRUE(available.contains(app.window()->geometry()) || app.window()->size() == minimum);
    // Shown, the window cannot be made smaller than the timing page needs.
    app.show();
    app.window()->resize(400, 300);
    EXPECT_EQ(app.window()->size(), minimum);
}

TEST(CorvaneAppFont, ChineseTextComesFromOneFamilyJapaneseKeepsTheBuiltInFontFirst)
{
    struct Case {
        const char *device;
        const char *family; // from fonts-noto-cjk
        // Tells whether the system family stands before the built-in font in the expected list.
        bool systemFamilyFirst;
        QString text;
    };
    const Case cases[] = {
        // Hanzi the built-in font has (入, 偏, 移) beside ones it lacks (时, 标, 输).
        {"zh_CN", "Noto Sans CJK SC", true, QStringLiteral("输入偏移 时间标签编辑 载入需要添加时间标签的音频或视频 未找到音频输出设备，将无声播放 ASS 导出")},
        {"ja_JP", "Noto Sans CJK JP", false, QStringLiteral("タイムタグ入力オフセット 音声出力デバイスが見つからないため、音声なしで再生します 鬱")},
    };
    for (const Case &c : cases) {
        TempFolders folders;
        CorvaneApp app(*qApp, QString::fromLatin1(c.device), std::make_shared<ScriptedFileDialogs>());
        const QString family = QString::fromLatin1(c.family);
        EXPECT_EQ(AppFont::systemCjkFamily(app.locale()), family);
        const QFont font = QApplication::font();
        const QStringList expected = c.systemFamilyFirst ? QStringList{family, Theme::fontFamily()} : QStringList{Theme::fontFamily(), family};
        EXPECT_EQ(font.families(), expected) << c.device;
        EXPECT_EQ(AppFont::families(app.locale()), expected) << c.device;
        EXPECT_EQ(app.mainScreen()->font().families(), font.families());
        const QSet<QString> used = drawingFamilies(font, c.text);
        // With the system family first, even characters the built-in font has must come from it.
        // Otherwise one line would mix two designs.
        if (c.systemFamilyFirst) {
            // The whole line in the one family.
            EXPECT_EQ(used, QSet<QString>{family}) << c.device;
        } else {
            // The built-in font, and what it lacks from the one family.
            EXPECT_TRUE(used.contains(Theme::fontFamily())) << c.device;
            for (const QString &name : used)
                EXPECT_TRUE(name == Theme::fontFamily() || name == family) << c.device << ": " << name.toStdString();
        }
    }
}

TEST(CorvaneAppStart, RaisesTheImageAllocationLimit)
{
    TempFolders folders;
    const int before = QImageReader::allocationLimit();
    // The limit belongs to the process, and an app built by an earlier test may have raised it.
    // Lowering it to 128 first shows that this constructor sets the 1024.
    QImageReader::setAllocationLimit(128);
    {
        CorvaneApp app(*qApp, QStringLiteral("ja_JP"), std::make_shared<ScriptedFileDialogs>());
        EXPECT_EQ(QImageReader::allocationLimit(), 1024);
    }
    QImageReader::setAllocationLimit(before);
}
