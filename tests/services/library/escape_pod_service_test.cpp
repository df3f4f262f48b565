/*
 * Exercises export and import of the escape pod against real libraries working on a temporary
 * documents folder, with no mocks. A test fills the folders, loads the libraries, waits for the
 * import or export task, and then compares counts, skipped names and whole folder trees byte for
 * byte. Files must be in place before the load, and signal spies are attached after it so that its
 * notices are not counted. The parent folder for staging is process-wide state, which the fixture
 * points at its own temporary folder and resets afterwards.
 */
#include "services/library/escape_pod_service.h"

#include "services/library/color_preset_library_service.h"
#include "services/library/escape_pod_archive.h"
#include "services/library/font_library_service.h"
#include "services/library/singer_avatar_library_service.h"
#include "services/service_errors.h"
#include "support/ass_test_fonts.h"
#include "support/escape_pod_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// A missing or unreadable file gives an empty array, the same as an empty file, so a wrong path
// shows up as a failed byte comparison in the caller.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    // QFile does not create folders, so the parents are made first; this lets a test write into a
    // library folder before any service has created it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Encodes an 8x8 picture of one colour in memory. The colour is 0xAARRGGBB, and the format name
// selects Qt's writer, so "WEBP" needs that image plugin to be installed.
QByteArray image(const char *format, QRgb color)
{
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// Read once during static initialisation and shared by the tests. If the font is not installed
// this is empty, and the imports that expect a usable font fail.
const QByteArray dejaVu = readAll(AssTestFonts::dejaVuSans());

// Every file under a folder, relative path to bytes.
std::map<QString, QByteArray> tree(const QString &root)
{
    std::map<QString, QByteArray> files;
    // Hidden and system files are listed too, so a leftover dot file counts as a difference.
    // Folders are not recorded: a newly made empty folder leaves two trees equal.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(root).relativeFilePath(path)] = readAll(path);
    }
    return files;
}

// Adds the manifest that an import demands, as the last entry. A pod built from n entries
// therefore holds n + 1, which matters wherever a test states the entry count.
QByteArray pod(std::vector<EscapePodArchiveEntry> entries)
{
    entries.push_back({QStringLiteral("manifest.json"), EscapePodArchive::manifest({}, {}, 0)});
    return EscapePodArchive::write(entries, QDateTime::currentDateTime());
}

// The three libraries of one documents folder.
struct Libraries {
    FontLibraryService fonts;
    SingerAvatarLibraryService avatars;
    ColorPresetLibraryService presets;
    // Declared last because it takes the addresses of the three libraries: it is built after them
    // and destroyed before them.
    EscapePodService service{&fonts, &avatars, &presets};

    // Waits for each library in turn, so what is on disk at this point is in memory when it
    // returns.
    void load()
    {
        task_wait::wait(fonts.refresh());
        task_wait::wait(avatars.refresh());
        task_wait::wait(presets.load());
    }
};

class EscapePodServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Staged imports land in a folder the test owns, which lets stagingLeft() see leftovers
        // without meeting those of other processes.
        EscapePodService::setStagingParentForTesting(folders.temp());
        QDir().mkpath(folders.temp());
    }
    // The override is static and would otherwise outlive this test's folders.
    void TearDown() override { EscapePodService::setStagingParentForTesting({}); }

    QString fontsDir() const { return folders.documents() + QStringLiteral("/corvane/fonts"); }
    QString avatarsDir() const { return folders.documents() + QStringLiteral("/corvane/singer_avatars"); }
    // Matches folders by the prefix of the import's staging folder, directly under the temporary
    // folder of this fixture.
    bool stagingLeft() const
    {
        return !QDir(folders.temp()).entryList({QStringLiteral("corvane_escape_import_*")}, QDir::Dirs).isEmpty();
    }

    TempFolders folders;
};

} // namespace

// Mixes usable and unusable entries in one pod: a bad entry is skipped by name while the rest
// still goes in.
TEST_F(EscapePodServiceTest, ImportTakesWhatTheLibrariesCanUseAndNamesTheRest)
{
    Libraries libraries;
    libraries.load();
    const QByteArray pictures = image("PNG", 0xFF2040C0);
    // Fonts are turned down for a subfolder, a wrong extension despite good bytes, unparsable
    // bytes, a colon, or a Windows device name in either letter case, even with more text after
    // the dot as in nul.x.ttf. Avatars add the leading dot. The backslash in fonts\ok.ttf counts
    // as a folder separator, so that font is accepted. The preset table holds the byte 0xFF, which
    // is never valid UTF-8.
    const EscapePodImportResult result = task_wait::wait(libraries.service.importArchive(pod({
        {QStringLiteral("fonts/sub/a.ttf"), dejaVu},
        {QStringLiteral("fonts/a.txt"), dejaVu},
        {QStringLiteral("fonts/bad.ttf"), QByteArray("no font")},
        {QStringLiteral("fonts/CON.ttf"), dejaVu},
        {QStringLiteral("fonts/C:x.ttf"), dejaVu},
        {QStringLiteral("fonts/nul.x.ttf"), dejaVu},
        {QStringLiteral("fonts\\ok.ttf"), dejaVu},
        {QStringLiteral("singer_avatars/con.png"), pictures},
        {QStringLiteral("singer_avatars/a.gif"), pictures},
        {QStringLiteral("singer_avatars/.x.png"), pictures},
        {QStringLiteral("singer_avatars/.__avatar_import_12.png"), pictures},
        {QStringLiteral("singer_avatars/Alto.png"), pictures},
        {QStringLiteral("readme.txt"), QByteArray("hello")},
        {QStringLiteral("color_presets.md"), QByteArray("| a \xff |")},
    })));
    EXPECT_EQ(result.fontCount, 1);
    EXPECT_EQ(result.avatarCount, 1);
    EXPECT_EQ(result.colorPresetCount, 0);
    // Names come back in archive order. Of the 14 entries, 2 are imported and 11 are listed here;
    // readme.txt belongs to no library and is passed over without being reported.
    EXPECT_EQ(result.skippedEntries,
              QStringList({"fonts/sub/a.ttf", "fonts/a.txt", "fonts/bad.ttf", "fonts/CON.ttf", "fonts/C:x.ttf",
                           "fonts/nul.x.ttf", "singer_avatars/con.png", "singer_avatars/a.gif",
                           "singer_avatars/.x.png", "singer_avatars/.__avatar_import_12.png", "color_presets.md"}));
    const auto fonts = tree(fontsDir());
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts.begin()->first, QStringLiteral("ok.ttf"));
    EXPECT_EQ(fonts.begin()->second, dejaVu);
    EXPECT_EQ(tree(avatarsDir()).size(), 1u);
    EXPECT_FALSE(stagingLeft());
    // The libraries were reloaded: the font page follows without a refresh.
    EXPECT_EQ(libraries.fonts.assets().size(), 1);
    // The singer key is the file name without its extension, so Alto.png gives "Alto".
    EXPECT_EQ(libraries.avatars.assetPathsBySinger().keys(), QStringList{QStringLiteral("Alto")});
}

// Some defects condemn the pod as a whole instead of one entry. The import must then throw before
// it changes a file or makes a library announce a change.
TEST_F(EscapePodServiceTest, ARefusedPodTouchesNothing)
{
    Libraries libraries;
    // Gives the snapshot something to lose; with an empty folder, an import that wiped the library
    // would go unnoticed.
    writeAll(fontsDir() + QStringLiteral("/Keep.ttf"), dejaVu);
    libraries.load();
    const auto before = tree(folders.documents());
    QSignalSpy fontChanges(&libraries.fonts, &FontLibraryService::changed);
    QSignalSpy avatarChanges(&libraries.avatars, &SingerAvatarLibraryService::changed);
    QSignalSpy presetChanges(&libraries.presets, &ColorPresetLibraryService::changed);
    // Written directly, because pod() would add the manifest whose absence is being tested.
    const QByteArray noManifest =
        EscapePodArchive::write({{QStringLiteral("fonts/a.ttf"), dejaVu}}, QDateTime::currentDateTime());
    // A path that climbs out of its folder refuses the whole pod, unlike the merely unusable names
    // that are skipped.
    const QByteArray unsafe = pod({{QStringLiteral("fonts/../../x.ttf"), dejaVu}});
    for (const QByteArray &bytes : {noManifest, unsafe, QByteArray("not a zip")}) {
        EXPECT_THROW(task_wait::wait(libraries.service.importArchive(bytes)), FormatError);
        EXPECT_EQ(tree(folders.documents()), before);
        EXPECT_FALSE(stagingLeft());
    }
    EXPECT_EQ(fontChanges.count(), 0);
    EXPECT_EQ(avatarChanges.count(), 0);
    EXPECT_EQ(presetChanges.count(), 0);
}

// Fonts collide by file name, avatars by singer and presets by name, in each case ignoring letter
// case, and the pod's version replaces the local one.
TEST_F(EscapePodServiceTest, MergesByEachLibrarysKey)
{
    Libraries libraries;
    writeAll(avatarsDir() + QStringLiteral("/alto.png"), image("PNG", 0xFFFF0000));
    libraries.load();
    // All six colours start as 0xFF000001, so a colour from the pod cannot be mistaken for the
    // local value.
    ColorPresetAsset local(QStringLiteral("Alto"), ColorPresetValue::solid(0xFF000001), ColorPresetValue::solid(0xFF000001),
                           ColorPresetValue::solid(0xFF000001), ColorPresetValue::solid(0xFF000001),
                           ColorPresetValue::solid(0xFF000001), ColorPresetValue::solid(0xFF000001));
    task_wait::wait(libraries.presets.save(local));
    const QByteArray jpeg = image("JPEG", 0xFF00FF00);
    QByteArray other = dejaVu;
    // Four trailing zero bytes keep the font readable but make its bytes differ, which shows which
    // of the two entries was kept.
    other.append(QByteArray(4, '\0'));
    // The first colour column is read back below as sungTextColor(). The table's #123456 has no
    // alpha part and becomes the opaque 0xFF123456.
    const QString podTable = QStringLiteral(
        "| プリセット名 | 歌唱済み文字色 | 歌唱済み縁取り色 | 歌唱済み飾り色 | 未歌唱文字色 | 未歌唱縁取り色 | 未歌唱飾り色 |\n"
        "|---|---|---|---|---|---|---|\n"
        "| ALTO | #123456 | #123456 | #123456 | #123456 | #123456 | #123456 |\n");
    const EscapePodImportResult result = task_wait::wait(libraries.service.importArchive(
        pod({{QStringLiteral("fonts/A.ttf"), dejaVu},
             {QStringLiteral("fonts/a.ttf"), other},
             {QStringLiteral("singer_avatars/Alto.jpg"), jpeg},
             {QStringLiteral("color_presets.md"), podTable.toUtf8()}})));
    // Counts accepted entries, not resulting files: A.ttf and a.ttf are both counted although the
    // second replaces the first.
    EXPECT_EQ(result.fontCount, 2);
    EXPECT_EQ(result.avatarCount, 1);
    EXPECT_EQ(result.colorPresetCount, 1);
    const auto fonts = tree(fontsDir());
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts.begin()->second, other);
    const auto avatars = tree(avatarsDir());
    ASSERT_EQ(avatars.size(), 1u);
    // The avatar changes extension as well as case, so alto.png has to be removed; otherwise one
    // singer would have two pictures.
    EXPECT_EQ(avatars.begin()->first, QStringLiteral("Alto.jpg"));
    EXPECT_EQ(avatars.begin()->second, jpeg);
    ASSERT_FALSE(libraries.presets.presets().isEmpty());
    EXPECT_EQ(libraries.presets.presets().first().name(), QStringLiteral("ALTO"));
    EXPECT_EQ(libraries.presets.presets().first().sungTextColor(), ColorPresetValue::solid(0xFF123456));
}

TEST_F(EscapePodServiceTest, ARezippedPodCountsByItsZip64Record)
{
    Libraries libraries;
    libraries.load();
    const QString table = QStringLiteral(
        "| プリセット名 | 歌唱済み文字色 | 歌唱済み縁取り色 | 歌唱済み飾り色 | 未歌唱文字色 | 未歌唱縁取り色 | 未歌唱飾り色 |\n"
        "|---|---|---|---|---|---|---|\n"
        "| Zip64 | #123456 | #123456 | #123456 | #123456 | #123456 | #123456 |\n");
    // The second argument of zip64Form is the entry count: the preset table plus the manifest that
    // pod() adds makes 2.
    const EscapePodImportResult result = task_wait::wait(libraries.service.importArchive(
        escape_pod_fixtures::zip64Form(pod({{QStringLiteral("color_presets.md"), table.toUtf8()}}), 2)));
    EXPECT_EQ(result.colorPresetCount, 1);
    EXPECT_TRUE(result.skippedEntries.isEmpty());
    ASSERT_FALSE(libraries.presets.presets().isEmpty());
    EXPECT_EQ(libraries.presets.presets().first().name(), QStringLiteral("Zip64"));

    std::vector<EscapePodArchiveEntry> many;
    // 2000 empty entries plus the manifest make 2001, which is over the limit. Their names belong
    // to no library, so the count alone is what refuses the pod.
    for (int i = 0; i < 2000; ++i)
        many.push_back({QStringLiteral("e%1").arg(i), {}});
    const auto before = tree(folders.documents());
    // Caught by hand because the message matters too; ADD_FAILURE reports the case where nothing
    // is thrown.
    try {
        task_wait::wait(libraries.service.importArchive(escape_pod_fixtures::zip64Form(pod(many), 2001)));
        ADD_FAILURE() << "imported";
    } catch (const FormatError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Too many files in the escape pod."));
    }
    EXPECT_EQ(tree(folders.documents()), before);
    EXPECT_FALSE(stagingLeft());
}

TEST_F(EscapePodServiceTest, ExportRestoresIntoAnotherInstallationByteForByte)
{
    std::map<QString, QByteArray> sourceFonts;
    std::map<QString, QByteArray> sourceAvatars;
    QByteArray table;
    EscapePodExportResult exported;
    {
        // The first installation lives in this block, so just the archive and the snapshots carry
        // over to the second one.
        Libraries libraries;
        // Takes the first three matching fonts by name; with the collection below that makes the 4
        // fonts expected later.
        for (const QString &path : QDir(QStringLiteral("/usr/share/fonts/truetype/dejavu"))
                                       .entryList({QStringLiteral("DejaVuSans*.ttf")}, QDir::Files, QDir::Name)
                                       .mid(0, 3))
            writeAll(fontsDir() + QLatin1Char('/') + path, readAll(QStringLiteral("/usr/share/fonts/truetype/dejavu/") + path));
        writeAll(fontsDir() + QStringLiteral("/NotoSansCJK-Regular.ttc"),
                 readAll(QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")));
        writeAll(avatarsDir() + QStringLiteral("/Alto.png"), image("PNG", 0xFF112233));
        writeAll(avatarsDir() + QStringLiteral("/Bass.jpg"), image("JPEG", 0xFF445566));
        writeAll(avatarsDir() + QStringLiteral("/Tenor.webp"), image("WEBP", 0xFF778899));
        // Looks like the remains of an interrupted avatar import. The export leaves it out, so it
        // is also erased from the snapshot before the comparison.
        writeAll(avatarsDir() + QStringLiteral("/.__avatar_import_5.png"), image("PNG", 0xFF000000));
        libraries.load();
        task_wait::wait(libraries.presets.save(ColorPresetAsset(
            QStringLiteral("Solid"), ColorPresetValue::solid(0xFF0000AF), ColorPresetValue::solid(0xFFFFFFFF),
            ColorPresetValue::solid(0xFFE1E196), ColorPresetValue::solid(0xFFE1E1FF), ColorPresetValue::solid(0xFF000000),
            ColorPresetValue::solid(0xFF96BFFF))));
        // Two-colour values next to solid ones check that both forms survive being written to the
        // table and read back.
        task_wait::wait(libraries.presets.save(ColorPresetAsset(
            QStringLiteral("Gradient"), ColorPresetValue(0xFF0000AF, 0xFF7732FE, true), ColorPresetValue::solid(0xFFFFFFFF),
            ColorPresetValue::solid(0xFF969664), ColorPresetValue::solid(0xFFFFFFFF),
            ColorPresetValue(0xFF00009C, 0xFF451D94, true), ColorPresetValue(0xFF555580, 0xFF694A94, true))));
        exported = task_wait::wait(libraries.service.exportArchive());
        sourceFonts = tree(fontsDir());
        sourceAvatars = tree(avatarsDir());
        sourceAvatars.erase(QStringLiteral(".__avatar_import_5.png"));
        table = readAll(folders.documents() + QStringLiteral("/corvane/color_presets.md"));
    }
    EXPECT_EQ(exported.fontCount, 4);
    EXPECT_EQ(exported.avatarCount, 3);
    EXPECT_EQ(exported.colorPresetCount, 2);
    const auto entries = EscapePodArchive::read(exported.bytes);
    QStringList names;
    for (const auto &entry : entries)
        names.append(entry.name);
    // Entries are ordered fonts, avatars, preset table, manifest. The four fonts take indexes 0 to
    // 3, so avatars start at 4 and the last two entries at 7.
    EXPECT_EQ(names.mid(4, 3), QStringList({"singer_avatars/Alto.png", "singer_avatars/Bass.jpg", "singer_avatars/Tenor.webp"}));
    EXPECT_EQ(names.mid(7), QStringList({"color_presets.md", "manifest.json"}));

    TempFolders second;
    // The second installation gets its own staging parent; TearDown resets the override for both.
    EscapePodService::setStagingParentForTesting(second.temp());
    QDir().mkpath(second.temp());
    Libraries target;
    target.load();
    const EscapePodImportResult imported = task_wait::wait(target.service.importArchive(exported.bytes));
    EXPECT_EQ(imported.fontCount, 4);
    EXPECT_EQ(imported.avatarCount, 3);
    EXPECT_EQ(imported.colorPresetCount, 2);
    EXPECT_TRUE(imported.skippedEntries.isEmpty()) << imported.skippedEntries.join(u',').toStdString();
    const QString targetDocuments = second.documents() + QStringLiteral("/corvane");
    EXPECT_EQ(tree(targetDocuments + QStringLiteral("/fonts")), sourceFonts);
    EXPECT_EQ(tree(targetDocuments + QStringLiteral("/singer_avatars")), sourceAvatars);
    EXPECT_EQ(readAll(targetDocuments + QStringLiteral("/color_presets.md")), table);

    // A second import changes nothing.
    const auto after = tree(second.documents());
    // tree() compares names and bytes, not times, so files rewritten with the same content count
    // as unchanged.
    task_wait::wait(target.service.importArchive(exported.bytes));
    EXPECT_EQ(tree(second.documents()), after);
}

// Limits are checked on names and sizes first, so an export cannot produce a pod that its own
// import would turn away.
TEST_F(EscapePodServiceTest, ExportRefusesWhatTheImportWouldRefuseBeforeReadingAnything)
{
    {
        Libraries empty;
        empty.load();
        const EscapePodExportResult result = task_wait::wait(empty.service.exportArchive());
        EXPECT_EQ(result.fontCount, 0);
        const auto entries = EscapePodArchive::read(result.bytes);
        // Even an empty installation exports the preset table and the manifest, and these two
        // count towards the entry limit.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, QStringLiteral("color_presets.md"));
        EXPECT_TRUE(entries[1].bytes.contains("\"fonts\": [],\n    \"singerAvatars\": [],"));
    }
    QDir().mkpath(fontsDir());
    // 1999 fonts plus the table and the manifest make 2001 entries, one of the refused counts. The
    // content "x" is no font and the library is never loaded, so the refusal depends on neither.
    for (int i = 0; i < 1999; ++i)
        writeAll(fontsDir() + QStringLiteral("/f%1.ttf").arg(i, 4, 10, QLatin1Char('0')), QByteArray("x"));
    {
        Libraries many;
        try {
            task_wait::wait(many.service.exportArchive());
            ADD_FAILURE() << "exported";
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Too many files in the escape pod."));
        }
    }
    // Clears the many small files, so that the next refusal can come from size and not from the
    // count.
    QDir(fontsDir()).removeRecursively();
    QDir().mkpath(fontsDir());
    {
        // A sparse file: its size alone refuses it, so it is never read.
        QFile big(fontsDir() + QStringLiteral("/big.ttf"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // Growing an empty file by resize takes no data to write; one byte above the limit is the
        // smallest size that must fail.
        ASSERT_TRUE(big.resize(EscapePodArchive::maxTotalFileBytes + 1));
    }
    Libraries large;
    try {
        task_wait::wait(large.service.exportArchive());
        ADD_FAILURE() << "exported";
    } catch (const FormatError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("The escape pod is too large."));
    }
}
