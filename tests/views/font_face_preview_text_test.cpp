/*
 * Checks how a preview text widget moves from the inherited font to the library font it is given.
 * The fixture copies two font files into a temporary library folder and refreshes the library, and
 * the tests then take assets from it and hand them to views. Registration finishes some time after
 * a view is built, so tests wait for it before reading the family, except where an immediate
 * result is the point. A view whose font cannot be registered also counts as done, but has no
 * family.
 */
#include "views/font_face_preview_text.h"

#include "services/library/font_library_service.h"
#include "support/font_library_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QFile>
#include <QFontInfo>
#include <QImage>

#include <gtest/gtest.h>

namespace {

using namespace FontLibraryFixtures;

// The folders are declared before the library, so they are constructed first and outlive it.
class PreviewTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QFile::copy does not create missing folders, so the path has to exist first. The refresh
        // comes last, so that it finds both files.
        QDir().mkpath(libraryFolder(folders.documents()));
        QFile::copy(AssTestFonts::dejaVuSans(), path("sans.ttf"));
        QFile::copy(AssTestFonts::notoSansCjkRegular(), path("cjk.ttc"));
        task_wait::wait(library.refresh());
    }

    QString path(const QString &name) const { return libraryFolder(folders.documents()) + u'/' + name; }
    FontLibraryAsset asset(const QString &fileName) const
    {
        // Gives an empty asset when no file has the name.
        for (const FontLibraryAsset &a : library.assets()) {
            if (a.fileName() == fileName)
                return a;
        }
        return {};
    }

    TempFolders folders;
    FontLibraryService library;
};

// Done does not mean succeeded: callers check previewFamily() for that.
bool waitDone(FontFacePreviewText &view)
{
    return task_wait::until([&] { return view.isRegistrationDone(); }, 60000);
}

TEST_F(PreviewTextTest, DrawsInTheFaceOnceRegistered)
{
    const FontLibraryAsset sans = asset("sans.ttf");
    const FontLibraryAsset cjk = asset("cjk.ttc");
    // Stops the test before face 2 is taken from a list that is too short.
    ASSERT_EQ(cjk.faces().size(), 10);
    FontFacePreviewText first(&library, sans, sans.faces()[0]);
    FontFacePreviewText cff(&library, cjk, cjk.faces()[2], QStringLiteral("漢字かな"), Theme::titleLarge());
    // Drawn in the inherited family meanwhile.
    EXPECT_EQ(first.drawingFont().family(), first.font().family());
    ASSERT_TRUE(waitDone(first));
    ASSERT_TRUE(waitDone(cff));
    EXPECT_EQ(first.previewFamily(), FontLibraryService::previewFamilyName(sans, 0));
    // QFontInfo reports the font actually matched, not the one requested, so a silent fallback to
    // another family would show here.
    EXPECT_EQ(QFontInfo(first.drawingFont()).family(), *first.previewFamily());
    EXPECT_EQ(QFontInfo(cff.drawingFont()).family(), FontLibraryService::previewFamilyName(cjk, 2));
    EXPECT_EQ(cff.drawingFont().pixelSize(), 22);
    EXPECT_EQ(first.displayedText(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(cff.displayedText(), QStringLiteral("漢字かな"));
    EXPECT_EQ(first.sizeHint().height(), 30);

    // A second view shares the finished registration: done at once.
    FontFacePreviewText second(&library, sans, sans.faces()[0]);
    // There is deliberately no wait before this check; waiting would hide a second registration.
    EXPECT_TRUE(second.isRegistrationDone());
    EXPECT_EQ(second.previewFamily(), first.previewFamily());

    // Text and style alone ask for nothing.
    second.setFields(&library, sans, sans.faces()[0], QStringLiteral("abc"), Theme::titleSmall());
    EXPECT_TRUE(second.isRegistrationDone());
    EXPECT_EQ(second.displayedText(), QStringLiteral("abc"));

    // A rewritten file (new size) is registered under a new family.
    ASSERT_TRUE(writeBytes(path("sans.ttf"), dejaVuNamed("Rewritten")));
    // The asset has to be read again after the refresh, because the one held in sans describes the
    // file before it was rewritten.
    task_wait::wait(library.refresh());
    const FontLibraryAsset rewritten = asset("sans.ttf");
    second.setFields(&library, rewritten, rewritten.faces()[0]);
    ASSERT_TRUE(waitDone(second));
    ASSERT_TRUE(second.previewFamily().has_value());
    EXPECT_NE(*second.previewFamily(), *first.previewFamily());
    EXPECT_EQ(QFontInfo(second.drawingFont()).family(), *second.previewFamily());
}

TEST_F(PreviewTextTest, ABrokenFileDrawsInTheInheritedFamily)
{
    const FontLibraryAsset sans = asset("sans.ttf");
    // The asset was read while the file was intact, so it still lists a face; the damage is met
    // only when the view registers it.
    ASSERT_TRUE(writeBytes(path("sans.ttf"), truncatedDejaVu()));
    FontFacePreviewText view(&library, sans, sans.faces()[0]);
    view.resize(300, 30);
    ASSERT_TRUE(waitDone(view));
    EXPECT_FALSE(view.previewFamily().has_value());
    EXPECT_EQ(view.drawingFont().family(), view.font().family());
    // Still drawn, without any error shown.
    const QImage picture = view.grab().toImage();
    // Any pixel that differs from the top-left corner counts as ink, and both loops stop at the
    // first one.
    bool inked = false;
    for (int y = 0; y < picture.height() && !inked; ++y) {
        for (int x = 0; x < picture.width() && !inked; ++x)
            inked = picture.pixelColor(x, y) != picture.pixelColor(0, 0);
    }
    EXPECT_TRUE(inked);
}

} // namespace
