/*
 * Runs the font library service on real font files in a temporary documents folder and checks both
 * its lists and the folder itself. Refreshes, imports, deletions and previews are tasks that the
 * tests wait for, sometimes several at once or after the service is gone. The lists describe the
 * last finished scan and not the disk, so a test that changes files by hand has to refresh before
 * it looks. Static hooks simulate interruptions and path rules in the middle of an import, and the
 * fixture clears them after each test.
 */
#include "services/library/font_library_service.h"
#include "services/fonts/font_service.h"
#include "services/library/library_files.h"
#include "services/service_errors.h"

#include "support/font_library_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using namespace FontLibraryFixtures;
using task_wait::wait;

// Keeps the order of the list, so comparing its result also checks the sorting.
QStringList fileNames(const QList<FontLibraryAsset> &assets)
{
    QStringList names;
    for (const FontLibraryAsset &asset : assets)
        names << asset.fileName();
    return names;
}

// What the folder holds: names, sizes and times of every entry.
QStringList folderState(const QString &folder)
{
    QStringList state;
    // An entry reads name|size|microseconds, with -1 for a time that cannot be read. Because of
    // the time, even a rewrite with identical bytes shows up as a change.
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        state << info.fileName() + u'|' + QString::number(info.size()) + u'|'
                     + QString::number(LibraryFiles::lastModifiedMicros(info.filePath()).value_or(-1));
    return state;
}

// The text of the failure of a task, or "<none>".
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    // Reader errors get the prefix "reader: " to tell them from service errors, whose text form
    // starts with their kind, as in "FileSystemException: interrupted". Any other exception passes
    // through and fails the test.
    try {
        wait(std::move(task));
    } catch (const OpenTypeFontException &e) {
        return QStringLiteral("reader: ") + e.message;
    } catch (const ServiceError &e) {
        return e.textForm();
    }
    return QStringLiteral("<none>");
}

// Members are public because the import cases reach them through a FontLibraryTest reference,
// which protected access from a derived test class would not allow.
class FontLibraryTest : public ::testing::Test {
public:
    // Tests copy fonts straight into the folder before the service has had a reason to create it.
    void SetUp() override { QDir().mkpath(folder()); }
    void TearDown() override
    {
        // Both settings are static, so one left behind would change later tests; the import hook
        // may also refer to locals of the finished test.
        FontLibraryService::setImportHookForTesting({});
        LibraryFiles::setPathsIgnoreCaseForTesting(std::nullopt);
    }

    QString folder() const { return libraryFolder(folders.documents()); }
    QString inFolder(const QString &name) const { return folder() + u'/' + name; }
    // Makes the folder but not the file, so a test can also ask for a source path that does not
    // exist.
    QString outside(const QString &name) const
    {
        QDir().mkpath(folders.root() + QStringLiteral("/outside"));
        return folders.root() + QStringLiteral("/outside/") + name;
    }

    // Declared before the library, so the folders exist when it is built and outlast it.
    TempFolders folders;
    FontLibraryService library;
};

TEST_F(FontLibraryTest, ScanTakesFontFilesByExtensionAndKeepsUnreadableOnesApart)
{
    // File names and family names are made to disagree: z-alpha.ttf holds "alpha" and a-beta.otf
    // holds "Beta". Sorting by file name would therefore give another order than the expected one.
    // web.woff and the directory folder.ttf must appear in neither list, since a file is reported
    // as invalid when its extension fits but its content does not.
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), inFolder("Upper.TTF")));
    ASSERT_TRUE(QFile::copy(AssTestFonts::notoSansCjkRegular(), inFolder("collection.ttc")));
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), inFolder("web.woff")));
    ASSERT_TRUE(QDir().mkpath(inFolder("folder.ttf")));
    ASSERT_TRUE(writeBytes(inFolder("broken.ttf"), truncatedDejaVu()));
    ASSERT_TRUE(writeBytes(inFolder("z-alpha.ttf"), dejaVuNamed("alpha")));
    ASSERT_TRUE(writeBytes(inFolder("a-beta.otf"), dejaVuNamed("Beta")));
    ASSERT_TRUE(writeBytes(inFolder("y-same.ttf"), dejaVuNamed("Same")));
    ASSERT_TRUE(writeBytes(inFolder("x-same.ttf"), dejaVuNamed("Same")));

    wait(library.refresh());

    // alpha before Beta whatever the case; equal names by file name.
    EXPECT_EQ(fileNames(library.assets()),
              QStringList({"z-alpha.ttf", "a-beta.otf", "Upper.TTF", "collection.ttc", "x-same.ttf", "y-same.ttf"}));
    QString readerMessage;
    try {
        // Parses the same bytes directly to obtain the reader's own message, so the test does not
        // depend on its wording.
        OpenTypeFontFile::parse(truncatedDejaVu());
    } catch (const OpenTypeFontException &e) {
        readerMessage = e.message;
    }
    ASSERT_FALSE(readerMessage.isEmpty());
    EXPECT_EQ(library.invalidFiles(), (QMap<QString, QString>{{"broken.ttf", readerMessage}}));

    const FontLibraryAsset collection = library.assets()[3];
    // One collection file is one asset with ten faces, named after its first face; the face
    // indexes follow the order in the list.
    EXPECT_EQ(collection.faces().size(), 10);
    EXPECT_EQ(collection.path(), inFolder("collection.ttc"));
    EXPECT_EQ(collection.fileSize(), QFileInfo(AssTestFonts::notoSansCjkRegular()).size());
    EXPECT_EQ(collection.lastModified(), LibraryFiles::lastModifiedMicros(inFolder("collection.ttc")));
    EXPECT_EQ(collection.displayName(), collection.faces()[0].displayName());
    for (int i = 0; i < collection.faces().size(); ++i)
        EXPECT_EQ(collection.faces()[i].index, i);
    // The lookup ignores letter case and covers usable fonts, so an ignored or broken file does
    // not occupy its name.
    EXPECT_TRUE(library.containsFileName("UPPER.ttf"));
    EXPECT_FALSE(library.containsFileName("web.woff"));
    EXPECT_FALSE(library.containsFileName("broken.ttf"));
    // The path is compared in cleaned form, so the extra "/./" makes no difference.
    EXPECT_TRUE(library.containsPath(folder() + "/./Upper.TTF"));
}

TEST_F(FontLibraryTest, RefreshesJoinTheRunningScanAndNotifyAtStartAndEnd)
{
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), inFolder("a.ttf")));
    QSignalSpy spy(&library, &FontLibraryService::changed);
    bool loadingAtFirstNotice = false;
    // Connected after the spy, and Qt calls slots in the order of connection, so spy.size() is
    // already 1 when this runs for the first notice.
    QObject::connect(&library, &FontLibraryService::changed, &library, [&] {
        if (spy.size() == 1)
            loadingAtFirstNotice = library.isLoading();
    });
    auto first = library.refresh();
    auto second = library.refresh();
    auto third = library.refresh();
    // The scan starts with the call and not with the first wait, so the loading flag is already
    // set.
    EXPECT_TRUE(library.isLoading());
    // Waited for out of order, since a joined refresh must not depend on the first caller being
    // served first.
    wait(std::move(second));
    wait(std::move(first));
    wait(std::move(third));
    // Three separate scans would give six notices; sharing one gives a single pair.
    EXPECT_EQ(spy.size(), 2);
    EXPECT_TRUE(loadingAtFirstNotice);
    EXPECT_FALSE(library.isLoading());
    EXPECT_EQ(fileNames(library.assets()), QStringList({"a.ttf"}));

    // Disposal silences the notices, so the count stays at 2 through the next refresh.
    library.dispose();
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), inFolder("b.ttf")));
    wait(library.refresh());
    EXPECT_EQ(spy.size(), 2);
    // The scan still does its work after disposal.
    EXPECT_EQ(library.assets().size(), 2);
}

TEST_F(FontLibraryTest, ContainsPathFollowsTheLastFinishedScan)
{
    const QString path = inFolder("a.ttf");
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), path));
    wait(library.refresh());
    ASSERT_TRUE(library.containsPath(path));
    ASSERT_TRUE(QFile::remove(path));
    // The file is already gone, but the answer comes from the last scan and not from the disk.
    EXPECT_TRUE(library.containsPath(path));
    auto scan = library.refresh();
    // The scan may already have ended when the worker was quick.
    if (library.isLoading())
        EXPECT_TRUE(library.containsPath(path));
    wait(std::move(scan));
    EXPECT_FALSE(library.containsPath(path));
}

TEST_F(FontLibraryTest, PathEqualityFollowsThePlatformRule)
{
    const QString path = inFolder("Alto.ttf");
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), path));
    wait(library.refresh());
    // The rule is switched after the scan without another refresh, so it has to be applied at the
    // time of the question and not stored with the assets.
    LibraryFiles::setPathsIgnoreCaseForTesting(true);
    EXPECT_TRUE(library.containsPath(inFolder("ALTO.TTF")));
    LibraryFiles::setPathsIgnoreCaseForTesting(false);
    EXPECT_FALSE(library.containsPath(inFolder("ALTO.TTF")));
    EXPECT_TRUE(library.containsPath(path));
}

// File names that differ in letter case share one key. Upper case sorts before lower case here, so
// Alto.TTF comes first and alto.ttf replaces it. The test needs a file system that can hold both
// names.
TEST_F(FontLibraryTest, TheLastFileOfAKeyInNameOrderWins)
{
    // Created in both orders: the winner must not depend on the listing.
    for (const bool upperFirst : {true, false}) {
        // A fresh folder for each round, with the service built after it, so the second round does
        // not see files of the first.
        TempFolders run;
        QDir().mkpath(libraryFolder(run.documents()));
        const QString upper = libraryFolder(run.documents()) + "/Alto.TTF";
        const QString lower = libraryFolder(run.documents()) + "/alto.ttf";
        if (upperFirst) {
            ASSERT_TRUE(writeBytes(upper, dejaVuNamed("Upper")));
            ASSERT_TRUE(writeBytes(lower, dejaVuNamed("Lower")));
        } else {
            ASSERT_TRUE(writeBytes(lower, dejaVuNamed("Lower")));
            ASSERT_TRUE(writeBytes(upper, dejaVuNamed("Upper")));
        }
        FontLibraryService service;
        wait(service.refresh());
        ASSERT_EQ(service.assets().size(), 1);
        EXPECT_EQ(service.assets()[0].fileName(), "alto.ttf") << upperFirst;
        EXPECT_EQ(service.assets()[0].displayName(), "Lower") << upperFirst;
    }
}

TEST_F(FontLibraryTest, AnUnchangedFileIsNotParsedAgain)
{
    const QString path = inFolder("a.ttf");
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), path));
    wait(library.refresh());
    ASSERT_EQ(library.assets().size(), 1);

    // Same name, size and time, other bytes: taken from the last scan.
    const auto time = std::filesystem::last_write_time(QFile::encodeName(path).toStdString());
    const qint64 size = QFileInfo(path).size();
    // Bytes of 'x' are no font. If the scan did open the file it would land among the invalid
    // ones, so the surviving "DejaVu Sans" shows that it was not opened.
    ASSERT_TRUE(writeBytes(path, QByteArray(size, 'x')));
    std::filesystem::last_write_time(QFile::encodeName(path).toStdString(), time);
    wait(library.refresh());
    ASSERT_EQ(library.assets().size(), 1);
    EXPECT_EQ(library.assets()[0].displayName(), "DejaVu Sans");

    // A new time: read again, and now unreadable.
    std::filesystem::last_write_time(QFile::encodeName(path).toStdString(), time + std::chrono::microseconds(1));
    wait(library.refresh());
    EXPECT_TRUE(library.assets().isEmpty());
    EXPECT_TRUE(library.invalidFiles().contains("a.ttf"));

    // An unreadable file is not read again either while unchanged.
    const auto brokenTime = std::filesystem::last_write_time(QFile::encodeName(path).toStdString());
    // QFile::copy does not overwrite, so the broken file goes first. The good font then receives
    // the broken one's size and time, and the remembered failure has to hold although the bytes
    // would now parse.
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), path));
    ASSERT_TRUE(QFile::resize(path, size));
    std::filesystem::last_write_time(QFile::encodeName(path).toStdString(), brokenTime);
    wait(library.refresh());
    EXPECT_TRUE(library.assets().isEmpty());
}

struct ImportFailure {
    const char *label;
    // Runs just before the import, so a case can also change the library folder after the last
    // scan.
    std::function<QString(FontLibraryTest &)> prepare; // gives the source path
    bool overwrite;
    QString expected;
};

// An import that fails must leave names, sizes and times in the folder unchanged and send no
// notice, whichever check turns it down.
TEST_F(FontLibraryTest, ImportFailuresLeaveTheFolderAsItWas)
{
    ASSERT_TRUE(writeBytes(inFolder("alto.ttf"), dejaVuNamed("Old")));
    wait(library.refresh());
    // x.txt is never created, yet the error is about the format: the extension is checked before
    // the file is looked for. The first three cases allow overwriting, so their failures cannot
    // come from a taken name.
    const QList<ImportFailure> cases = {
        {"unknown extension", [](FontLibraryTest &t) { return t.outside("x.txt"); }, true,
         "FormatException: 対応していないフォント形式です。"},
        {"missing source", [](FontLibraryTest &t) { return t.outside("missing.ttf"); }, true,
         "FileSystemException: フォントファイルが見つかりません。"},
        {"ten bytes", [](FontLibraryTest &t) {
             // The source is parsed before anything is copied, so the reader's error reaches the
             // caller and the folder stays as it was.
             writeBytes(t.outside("x.ttf"), "0123456789");
             return t.outside("x.ttf");
         }, true, "reader: フォントファイルが破損しています。"},
        {"taken key", [](FontLibraryTest &t) {
             // Alto.ttf has the same key as the registered alto.ttf, so without permission to
             // overwrite it is refused.
             QFile::copy(AssTestFonts::dejaVuSans(), t.outside("Alto.ttf"));
             return t.outside("Alto.ttf");
         }, false, "FileSystemException: 同名のフォントは既に登録されています。, path = 'Alto.ttf'"},
        {"copied in behind the service", [](FontLibraryTest &t) {
             // Placed in the folder after the scan, so the service's list does not contain it. The
             // refusal has to come from looking at the folder itself, again ignoring letter case.
             QFile::copy(AssTestFonts::dejaVuSans(), t.inFolder("Behind.TTF"));
             QFile::copy(AssTestFonts::dejaVuSans(), t.outside("behind.ttf"));
             return t.outside("behind.ttf");
         }, false, "FileSystemException: 同名のフォントは既に登録されています。, path = 'behind.ttf'"},
    };
    for (const ImportFailure &c : cases) {
        const QString source = c.prepare(*this);
        // Taken after the preparation, which may itself have added a file to the folder.
        const QStringList before = folderState(folder());
        QSignalSpy spy(&library, &FontLibraryService::changed);
        EXPECT_EQ(failureOf(library.importFont(c.overwrite, source)), c.expected) << c.label;
        EXPECT_EQ(folderState(folder()), before) << c.label;
        EXPECT_EQ(spy.size(), 0) << c.label;
    }
}

TEST_F(FontLibraryTest, ImportingAFileOfTheFolderCopiesNothing)
{
    const QString path = inFolder("inside.ttf");
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), path));
    const QStringList before = folderState(folder());
    // The source is the library's own file under a roundabout path. It must be recognised as such,
    // because copying a file over itself could destroy it; the returned asset carries the plain
    // path.
    const FontLibraryAsset asset = wait(library.importFont(true, folder() + "/../fonts/inside.ttf"));
    EXPECT_EQ(asset.fileName(), "inside.ttf");
    EXPECT_EQ(asset.path(), path);
    EXPECT_EQ(folderState(folder()), before);
}

TEST_F(FontLibraryTest, ImportCopiesAndRescans)
{
    const QString source = outside("New.ttf");
    ASSERT_TRUE(writeBytes(source, dejaVuNamed("New")));
    QSignalSpy spy(&library, &FontLibraryService::changed);
    // The returned asset comes from a finished rescan, so the library already knows the new name
    // without another refresh.
    const FontLibraryAsset asset = wait(library.importFont(false, source));
    EXPECT_EQ(asset.path(), inFolder("New.ttf"));
    EXPECT_EQ(asset.displayName(), "New");
    EXPECT_EQ(readBytes(inFolder("New.ttf")), readBytes(source));
    // One rescan gives two notices, at its start and at its end.
    EXPECT_EQ(spy.size(), 2);
    EXPECT_TRUE(library.containsFileName("new.TTF"));
}

TEST_F(FontLibraryTest, ImportThatRacesARefreshStillFindsItsFile)
{
    const QString source = outside("Late.ttf");
    ASSERT_TRUE(writeBytes(source, dejaVuNamed("Late")));
    // This scan may have listed the folder before Late.ttf arrives. If the import merely joined
    // it, the new font could be missing from the result, so the import needs a scan that begins
    // after its copy.
    auto scan = library.refresh();
    const FontLibraryAsset asset = wait(library.importFont(false, source));
    EXPECT_EQ(asset.displayName(), "Late");
    wait(std::move(scan));
}

TEST_F(FontLibraryTest, ReplacingByOtherLetterCaseKeepsOnlyTheNewFile)
{
    ASSERT_TRUE(writeBytes(inFolder("Alto.TTF"), dejaVuNamed("Old")));
    // What an earlier interrupted import may leave behind. It has the very name the new copy uses
    // first, and it must neither block the import nor stay in the folder.
    ASSERT_TRUE(writeBytes(inFolder("alto.ttf.importing"), "left over"));
    wait(library.refresh());
    const QString source = outside("alto.ttf");
    ASSERT_TRUE(writeBytes(source, dejaVuNamed("New")));

    const FontLibraryAsset asset = wait(library.importFont(true, source));
    EXPECT_EQ(asset.fileName(), "alto.ttf");
    EXPECT_EQ(asset.displayName(), "New");
    // The replaced Alto.TTF has to go as well: on a case-sensitive file system the new file does
    // not overwrite it, and two files would share one key.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name), QStringList({"alto.ttf"}));
    EXPECT_EQ(readBytes(inFolder("alto.ttf")), readBytes(source));
}

// The new font is first copied under a temporary name and then renamed over the old one, so a
// failure between the two steps costs nothing.
TEST_F(FontLibraryTest, AnInterruptedReplaceKeepsTheOldFont)
{
    ASSERT_TRUE(writeBytes(inFolder("alto.ttf"), dejaVuNamed("Old")));
    const QByteArray old = readBytes(inFolder("alto.ttf"));
    wait(library.refresh());
    const QString source = outside("alto.ttf");
    ASSERT_TRUE(writeBytes(source, dejaVuNamed("New")));
    bool copied = false;
    // Stops the import right after the copy. It first records that the temporary file exists,
    // which shows that the failure really falls between copy and rename.
    FontLibraryService::setImportHookForTesting([&](FontLibraryService::ImportStep step) {
        if (step == FontLibraryService::ImportStep::Copied) {
            copied = QFileInfo(inFolder("alto.ttf.importing")).isFile();
            throw FileSystemError("interrupted");
        }
    });
    EXPECT_EQ(failureOf(library.importFont(true, source)), "FileSystemException: interrupted");
    EXPECT_TRUE(copied);
    // The temporary file is removed on failure too, and the old font is the sole entry left.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name), QStringList({"alto.ttf"}));
    EXPECT_EQ(readBytes(inFolder("alto.ttf")), old);
}

TEST_F(FontLibraryTest, TheOlderNameIsKeptWhenItIsTheNewFileItself)
{
    // As on a case-insensitive folder: after the rename both names are one file.
    ASSERT_TRUE(writeBytes(inFolder("Alto.TTF"), dejaVuNamed("Old")));
    wait(library.refresh());
    const QString source = outside("alto.ttf");
    ASSERT_TRUE(writeBytes(source, dejaVuNamed("New")));
    // At this step the new alto.ttf is in place and the old name is about to be cleaned up. The
    // hard link makes both names refer to one file, as a case-insensitive folder would; the old
    // file is removed first because a link cannot be created over an existing name.
    FontLibraryService::setImportHookForTesting([&](FontLibraryService::ImportStep step) {
        if (step != FontLibraryService::ImportStep::Replaced)
            return;
        const std::string upper = QFile::encodeName(inFolder("Alto.TTF")).toStdString();
        std::filesystem::remove(upper);
        std::filesystem::create_hard_link(QFile::encodeName(inFolder("alto.ttf")).toStdString(), upper);
    });
    const FontLibraryAsset asset = wait(library.importFont(true, source));
    EXPECT_EQ(asset.displayName(), "New");
    // Cleaning up by name alone would delete the font just imported on a case-insensitive folder,
    // so the service has to notice that both names are the same file.
    EXPECT_EQ(readBytes(inFolder("Alto.TTF")), readBytes(source));
    EXPECT_EQ(readBytes(inFolder("alto.ttf")), readBytes(source));
}

TEST_F(FontLibraryTest, DeleteRemovesTheFileAndRescans)
{
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), inFolder("a.ttf")));
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), inFolder("b.ttf")));
    wait(library.refresh());
    // Both files hold the same family, so the file name decides the order and a.ttf is first. The
    // copy stays usable for the second deletion after the list has changed.
    const FontLibraryAsset a = library.assets()[0];
    wait(library.deleteAsset(a));
    EXPECT_FALSE(QFileInfo::exists(inFolder("a.ttf")));
    EXPECT_EQ(fileNames(library.assets()), QStringList({"b.ttf"}));
    // Already gone: only a rescan.
    wait(library.deleteAsset(a));
    EXPECT_EQ(fileNames(library.assets()), QStringList({"b.ttf"}));
}

TEST_F(FontLibraryTest, WorkResumingAfterTheServiceIsDeletedLeavesItAlone)
{
    ASSERT_TRUE(QFile::copy(AssTestFonts::notoSansCjkRegular(), inFolder("cjk.ttc")));
    const QString source = outside("New.ttf");
    ASSERT_TRUE(writeBytes(source, dejaVuNamed("New")));
    // Allocated by hand so that it can be destroyed while both tasks are still under way; the
    // large collection helps to keep the scan busy.
    auto *service = new FontLibraryService;
    QCoro::Task<> scan = service->refresh();
    QCoro::Task<FontLibraryAsset> import = service->importFont(false, source);
    service->dispose();
    delete service;
    // Each either ends or reports the library gone; none touches it.
    EXPECT_NE(failureOf(std::move(scan)), "");
    EXPECT_NE(failureOf(std::move(import)), "");
}

TEST_F(FontLibraryTest, LibraryFolderIsCreatedUnderDocuments)
{
    // SetUp has already made the folder, so it is removed to let the call create it.
    QDir(folder()).removeRecursively();
    EXPECT_EQ(wait(library.getLibraryDirectory()), folder());
    EXPECT_TRUE(QFileInfo(folder()).isDir());
}

// Qt quietly substitutes another font for an unknown family. QFontInfo reports the one really
// used, so an equal name means the family is registered.
bool drawsIn(const QString &family)
{
    QFont font;
    font.setFamilies({family});
    return QFontInfo(font).family() == family;
}

TEST_F(FontLibraryTest, PreviewFamiliesAreRegisteredOncePerFileVersionAndFace)
{
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), inFolder("sans.ttf")));
    ASSERT_TRUE(QFile::copy(AssTestFonts::notoSansCjkRegular(), inFolder("cjk.ttc")));
    wait(library.refresh());
    const QList<FontLibraryAsset> assets = library.assets();
    ASSERT_EQ(fileNames(assets), QStringList({"sans.ttf", "cjk.ttc"}));
    const FontLibraryAsset sans = assets[0];
    const FontLibraryAsset cjk = assets[1];

    const QString sansFamily = wait(library.loadPreviewFontFamily(sans, 0));
    // The name can be computed from the asset and face index without registering anything, which
    // lets a caller know it beforehand.
    EXPECT_EQ(sansFamily, FontLibraryService::previewFamilyName(sans, 0));
    EXPECT_TRUE(sansFamily.startsWith("OndriFontPreview_"));
    EXPECT_TRUE(drawsIn(sansFamily));
    // A CFF face of the collection.
    const QString cjkFamily = wait(library.loadPreviewFontFamily(cjk, 2));
    EXPECT_TRUE(drawsIn(cjkFamily));
    EXPECT_NE(cjkFamily, FontLibraryService::previewFamilyName(cjk, 1));

    // A second request shares the finished registration.
    auto again = library.loadPreviewFontFamily(sans, 0);
    // Ready at once, without waiting for a worker, because the first request has already finished.
    EXPECT_TRUE(again.isReady());
    EXPECT_EQ(wait(std::move(again)), sansFamily);

    // A rewritten file is another version with a family of its own.
    ASSERT_TRUE(writeBytes(inFolder("sans.ttf"), dejaVuNamed("Rewritten")));
    wait(library.refresh());
    // The new family name moves the file in the list: "Rewritten" sorts after the Noto collection,
    // so sans.ttf is now at index 1 instead of 0.
    const FontLibraryAsset rewritten = library.assets()[1];
    ASSERT_EQ(rewritten.fileName(), "sans.ttf");
    ASSERT_NE(rewritten.fileSize(), sans.fileSize());
    const QString rewrittenFamily = wait(library.loadPreviewFontFamily(rewritten, 0));
    // If the name were reused, the preview would go on drawing the old content of the file.
    EXPECT_NE(rewrittenFamily, sansFamily);
    EXPECT_TRUE(drawsIn(rewrittenFamily));
}

TEST_F(FontLibraryTest, PreviewFacesAreFilesThatGoWithTheService)
{
    ASSERT_TRUE(QFile::copy(AssTestFonts::notoSansCjkRegular(), inFolder("cjk.ttc")));
    const QString faces = FontService::screenFaceFolder();
    QStringList families;
    {
        // A service of its own in a block, so that its destruction can be observed while the test
        // is still running.
        FontLibraryService service;
        wait(service.refresh());
        const FontLibraryAsset cjk = service.assets()[0];
        // Face 2 is asked for twice: four requests must give three families and three files.
        for (int index : {0, 2, 2, 7})
            families << wait(service.loadPreviewFontFamily(cjk, index));
        families.removeDuplicates();
        ASSERT_EQ(families.size(), 3);
        // One file a face, of the renamed standalone face, in the
        // temporary folder; the toolkit draws the family from it.
        const QStringList files = QDir(faces).entryList(QDir::Files, QDir::Name);
        ASSERT_EQ(files.size(), 3);
        QStringList written;
        for (const QString &file : files) {
            // Parsing the files back shows that each holds one face, already carrying the preview
            // family as its name, and not the whole collection.
            const OpenTypeFontFile font = OpenTypeFontFile::parse(readBytes(faces + u'/' + file));
            ASSERT_EQ(font.faces.size(), 1);
            written << font.faces[0].info.familyName;
        }
        // Files are listed by file name and families by order of request, so both lists are sorted
        // before they are compared.
        written.sort();
        QStringList expected = families;
        expected.sort();
        EXPECT_EQ(written, expected);
        for (const QString &family : families)
            EXPECT_TRUE(drawsIn(family)) << family.toStdString();
    }
    // The service's end takes the files and the families with it.
    EXPECT_EQ(QDir(faces).entryList(QDir::Files), QStringList());
    for (const QString &family : families)
        EXPECT_FALSE(QFontDatabase::families().contains(family)) << family.toStdString();
}

TEST_F(FontLibraryTest, AFailedPreviewRegistrationIsNotRetried)
{
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), inFolder("sans.ttf")));
    wait(library.refresh());
    const FontLibraryAsset asset = library.assets()[0];
    // Broken after the scan and without a refresh, so the asset still describes the good version
    // while its file can no longer be read.
    ASSERT_TRUE(writeBytes(inFolder("sans.ttf"), truncatedDejaVu()));
    EXPECT_NE(failureOf(library.loadPreviewFontFamily(asset, 0)), "<none>");
    // The file is whole again, but that version's registration failed for good.
    QFile::remove(inFolder("sans.ttf"));
    ASSERT_TRUE(QFile::copy(AssTestFonts::dejaVuSans(), inFolder("sans.ttf")));
    // The same asset stands for the same file version, so the remembered failure is returned
    // although the file could now be read.
    EXPECT_NE(failureOf(library.loadPreviewFontFamily(asset, 0)), "<none>");
}

} // namespace
