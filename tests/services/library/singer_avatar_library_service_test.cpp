/*
 * Runs SingerAvatarLibraryService against real files and pins down how it scans, imports, renames
 * and deletes pictures, down to the Japanese error texts. The fixture tests put files into the
 * library folder or a folder outside it, run a task to its end with wait() or failureOf(), and
 * then compare the folder's file names, the bytes and what the service reports. A hook that the
 * service calls at its file steps lets a test record a step, hold it up, throw from it or change
 * the folder at that moment. The hook, the path case override and Qt's allocation limit are static
 * state, so TearDown puts them back. Several tests keep names such as "Alto.png" and "alto.png"
 * side by side, which needs a file system that tells letter case apart.
 */
#include "services/library/singer_avatar_library_service.h"

#include "services/library/library_files.h"
#include "services/service_errors.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using task_wait::wait;
using Step = SingerAvatarLibraryService::FileStep;

// ASSERT_* may stand only in functions returning void, which is why the helpers that write return
// nothing. A failed one marks the test as failed but leaves just this helper; the calling test
// runs on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives "<missing>", so that it differs from an empty file in a
// comparison.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<missing>");
    return file.readAll();
}

// The encoder is picked by the format argument, not by the suffix of the path. Tests compare the
// stored file with the source's bytes and not with the colour, which JPEG would not keep exactly.
void writeImage(const QString &path, const char *format, QColor color, QSize size = QSize(8, 6))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path, format)) << path.toStdString();
}

// The text form of the failure a task ends with, or "" when it succeeds.
QString failureOf(QCoro::Task<> task)
{
    try {
        wait(std::move(task));
    } catch (const ServiceError &error) {
        // Errors thrown by the hook as FileSystemError arrive here too, as ServiceError. Any other
        // exception type passes through and fails the test.
        return error.textForm();
    }
    // A null QString compares equal to "", so an unexpected success shows up as a mismatch with
    // the expected message.
    return QString();
}

// Keeps the order of the list, so comparing the result checks the service's sorting as well.
QStringList namesOf(const QList<SingerAvatarAsset> &assets)
{
    QStringList names;
    for (const SingerAvatarAsset &asset : assets)
        names << asset.singerName();
    return names;
}

// A PNG whose header claims the size; its pixel data holds a few rows only.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // A PNG chunk is a big-endian length, a type, the data and a CRC. The length counts the data
    // alone while the CRC covers type and data, hence the joined body. An empty chunk such as IEND
    // has length 0 and still a CRC over its type.
    auto chunk = [](const char *type, const QByteArray &data) {
        QByteArray out(4, '\0');
        qToBigEndian(quint32(data.size()), out.data());
        const QByteArray body = QByteArray(type, 4) + data;
        out += body;
        QByteArray crc(4, '\0');
        qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))), crc.data());
        return out + crc;
    };
    // The last three bytes stay 0: deflate compression, the standard filter method and no
    // interlacing. The header is thus well formed, and just the claimed size is out of the
    // ordinary.
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8;  // bits a sample
    header[9] = 6;  // RGBA
    // Four rows, each with one filter byte and four bytes a pixel. For a width of 65535 that is 4
    // * (1 + 262140) = 1048564 zero bytes, which pack into a tiny file.
    const QByteArray rows(4 * (1 + 4 * qsizetype(width)), '\0');
    // compressBound gives the worst-case size, so the buffer cannot be too small. packedSize goes
    // in as the capacity and comes back as the length used; the IDAT chunk takes that many bytes
    // and not the whole buffer.
    std::vector<Bytef> packed(compressBound(uLong(rows.size())));
    uLongf packedSize = uLongf(packed.size());
    compress(packed.data(), &packedSize, reinterpret_cast<const Bytef *>(rows.constData()), uLong(rows.size()));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header)
           + chunk("IDAT", QByteArray(reinterpret_cast<const char *>(packed.data()), qsizetype(packedSize))) + chunk("IEND", {});
}

// googletest builds a new fixture for each test, so folders, library and steps begin fresh. The
// static settings do not, and are handled in SetUp and TearDown.
class SingerAvatarLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QDir().mkpath(outside()));
        // Must be read before the limit is changed below, as TearDown restores this value. The
        // limit is counted in MiB.
        _previousLimit = QImageReader::allocationLimit();
        // As the application sets it at start-up.
        QImageReader::setAllocationLimit(1024);
    }
    // Runs after a failed assertion in the test body as well. That matters for hooks that capture
    // the fixture or locals: they must be gone before the next test uses the service.
    void TearDown() override
    {
        SingerAvatarLibraryService::setFileStepHookForTesting({});
        LibraryFiles::setPathsIgnoreCaseForTesting(std::nullopt);
        QImageReader::setAllocationLimit(_previousLimit);
    }

    // The place where the service is expected to keep its pictures; the scan test checks it
    // against getLibraryDirectory().
    QString folder() const { return folders.documents() + QStringLiteral("/corvane/singer_avatars"); }
    QString inFolder(const QString &name) const { return folder() + u'/' + name; }
    // Sources for imports lie here, apart from the library folder, so files() shows what the
    // service itself put there.
    QString outside() const { return folders.root() + QStringLiteral("/outside"); }
    QString outsideFile(const QString &name) const { return outside() + u'/' + name; }
    // Hidden files are included because the service's temporary import copies start with a period,
    // and a leftover must show up in the comparison. Folders are left out. The name order is
    // case-sensitive: periods come first, then capitals, then small letters, as in "Alto.png",
    // "alto.png".
    QStringList files() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name); }
    // Records the file steps (without the scans' listings).
    void recordSteps()
    {
        // The lambda writes to the fixture's vector without a lock, so read steps after the task
        // has been waited for.
        SingerAvatarLibraryService::setFileStepHookForTesting([this](Step step) {
            if (step != Step::Listing)
                steps.push_back(step);
        });
    }

    // Declared before library so that the temporary folders exist when the service is built and
    // are removed after it is destroyed.
    TempFolders folders;
    SingerAvatarLibraryService library;
    std::vector<Step> steps;

private:
    int _previousLimit = 0;
};

// Names that break several rules fix the order of the checks. " a/b." has outer blanks, a
// forbidden character and a final period and gets the message on blanks; ".a/b" gets the one on
// the leading period; "a/b." the one on characters; "nul." the one on the final period, ahead of
// the device name.
TEST(SingerNameRules, FirstBrokenRuleGivesTheMessage)
{
    const QString empty = QStringLiteral("歌手名を入力してください");
    const QString blanks = QStringLiteral("歌手名の先頭と末尾に空白は使用できません");
    const QString characters = QStringLiteral("歌手名に < > : \" / \\ | ? * は使用できません");
    const QString control = QStringLiteral("歌手名に制御文字は使用できません");
    const QString period = QStringLiteral("歌手名の末尾にピリオドまたは空白は使用できません");
    const QString device = QStringLiteral("この名前はファイル名に使用できません");
    const QString leadingPeriod = QStringLiteral("先頭に「.」は使えません");
    // A message of nullopt means the name is accepted. Device names match as a whole and in any
    // letter case: "com1" and "Lpt9" are refused, while "com0", "com10" and "con.txt" pass. Blanks
    // go beyond ASCII: U+3000 counts at the end of a name, and U+FEFF alone counts as empty.
    const struct {
        QString name;
        std::optional<QString> message;
    } cases[] = {
        {QString(), empty},
        {QStringLiteral("   "), empty},
        {QStringLiteral("\uFEFF"), empty},
        {QStringLiteral(" Alto"), blanks},
        {QStringLiteral("Alto\u3000"), blanks},
        {QStringLiteral("a/b"), characters},
        {QStringLiteral("a/b."), characters},
        {QStringLiteral("a<b"), characters},
        {QStringLiteral("a*b"), characters},
        {QStringLiteral("a\tb"), control},
        {QStringLiteral("a\u007Fb"), control},
        {QString(QChar(u'a')) + QChar(u'\0') + QChar(u'b'), control},
        {QStringLiteral("Alto."), period},
        {QStringLiteral("nul."), period},
        {QStringLiteral(" a/b."), blanks},
        {QStringLiteral(".Alto"), leadingPeriod},
        {QStringLiteral("."), leadingPeriod},
        {QStringLiteral(".a/b"), leadingPeriod},
        {QStringLiteral(" .Alto"), blanks},
        {QStringLiteral("A.lto"), std::nullopt},
        {QStringLiteral("CON"), device},
        {QStringLiteral("com1"), device},
        {QStringLiteral("Lpt9"), device},
        {QStringLiteral("com10"), std::nullopt},
        {QStringLiteral("com0"), std::nullopt},
        {QStringLiteral("con.txt"), std::nullopt},
        {QStringLiteral("a b"), std::nullopt},
        {QStringLiteral("歌手"), std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SingerAvatarLibraryService::validateSingerName(c.name), c.message)
            << "name: " << c.name.toStdString();
    }
}

TEST_F(SingerAvatarLibraryTest, ScanGroupsNamesAndReportsConflicts)
{
    // Two of these are usable pictures, "a.b.png" and "Bass.webp", and two clash as Alto. The
    // others must vanish without a trace: a leading blank, a leading period, device names, a name
    // ending in a period ("Alto." before ".png") and an extension that is not supported. The
    // content is no image at all, since a scan goes by file names.
    for (const char *name : {"Alto.png", "alto.PNG", " Alto.png", ".hidden.png", "con.png", "COM1.jpg", "Alto..png", "Alto.gif",
                             "a.b.png", "Bass.webp"})
        writeBytes(inFolder(QString::fromUtf8(name)), "not decoded by a scan");
    // A folder named like a picture must not turn up as the singer Tenor.
    ASSERT_TRUE(QDir().mkpath(inFolder(QStringLiteral("Tenor.png"))));

    EXPECT_EQ(wait(library.getLibraryDirectory()), folder());
    wait(library.refresh());
    // "Bass" comes before "a.b" because the order is case-sensitive. Just the last suffix is cut
    // off, so "a.b.png" belongs to "a.b". The clashing Alto files give no asset at all.
    EXPECT_EQ(namesOf(library.assets()), (QStringList{QStringLiteral("Bass"), QStringLiteral("a.b")}));
    const SingerAvatarAsset bass = library.assets().first();
    EXPECT_EQ(bass.path(), inFolder(QStringLiteral("Bass.webp")));
    EXPECT_EQ(bass.extension(), QStringLiteral(".webp"));
    EXPECT_EQ(bass.lastModified(), LibraryFiles::lastModifiedMicros(bass.path()));
    // The entry goes by the spelling of its first path, "Alto", and lists both files, although
    // their extensions differ in letter case too.
    const SingerAvatarConflicts expected = {
        {QStringLiteral("Alto"), {inFolder(QStringLiteral("Alto.png")), inFolder(QStringLiteral("alto.PNG"))}}};
    EXPECT_EQ(library.conflicts(), expected);
    EXPECT_EQ(library.assetPathsBySinger().keys(), (QStringList{QStringLiteral("Bass"), QStringLiteral("a.b")}));
    // Lookups trim the name and ignore letter case, but a singer in conflict does not count as
    // contained.
    EXPECT_TRUE(library.containsSinger(QStringLiteral(" BASS ")));
    EXPECT_FALSE(library.containsSinger(QStringLiteral("Alto")));
    EXPECT_EQ(library.findBySinger(QStringLiteral("A.B"))->path(), inFolder(QStringLiteral("a.b.png")));

    const QString source = outsideFile(QStringLiteral("new.png"));
    writeImage(source, "PNG", Qt::red);
    // Permission to replace does not help here: with two files for the singer, it is not clear
    // which one would be replaced.
    EXPECT_EQ(failureOf(library.importImage(source, QStringLiteral("alto"), true)),
              QStringLiteral("Bad state: この歌手名には重複ファイルがあります。先に競合を解消してください"));
}

// The stored extension is the source's in lower case and is not unified: "b.JPEG" becomes ".jpeg"
// and "c.jpg" stays ".jpg". The bytes must match the source exactly, so the picture is copied and
// not encoded again.
TEST_F(SingerAvatarLibraryTest, ImportsEachFormatUnderTheTrimmedName)
{
    const struct {
        const char *format;
        QString file;
        QString stored;
    } cases[] = {
        {"PNG", QStringLiteral("a.png"), QStringLiteral("Alto.png")},
        {"JPEG", QStringLiteral("b.JPEG"), QStringLiteral("Bass.jpeg")},
        {"JPEG", QStringLiteral("c.jpg"), QStringLiteral("Cello.jpg")},
        {"WEBP", QStringLiteral("d.webp"), QStringLiteral("Drum.webp")},
    };
    for (const auto &c : cases) {
        writeImage(outsideFile(c.file), c.format, Qt::blue);
        const QString name = c.stored.left(c.stored.indexOf(u'.'));
        // The blanks around the name include an ideographic space. validateSingerName() alone
        // would refuse them, so the import has to trim first.
        wait(library.importImage(outsideFile(c.file), u' ' + name + QStringLiteral(" \u3000"), false));
        EXPECT_EQ(readBytes(inFolder(c.stored)), readBytes(outsideFile(c.file))) << c.stored.toStdString();
    }
    EXPECT_EQ(files(), (QStringList{"Alto.png", "Bass.jpeg", "Cello.jpg", "Drum.webp"}));
    EXPECT_EQ(namesOf(library.assets()), (QStringList{"Alto", "Bass", "Cello", "Drum"}));
}

TEST_F(SingerAvatarLibraryTest, ImportRefusalsComeInTheirOrder)
{
    // No refresh() comes before the imports, so the last case shows that an import learns of this
    // file by itself.
    writeImage(inFolder(QStringLiteral("alto.png")), "PNG", Qt::green);
    const QString png = outsideFile(QStringLiteral("good.png"));
    writeImage(png, "PNG", Qt::red);
    const QString gif = outsideFile(QStringLiteral("text.gif"));
    writeBytes(gif, "plain text");
    const QString fakePng = outsideFile(QStringLiteral("text.png"));
    writeBytes(fakePng, "plain text");
    const QString missing = outsideFile(QStringLiteral("missing.gif"));
    // Most cases break a later rule as well, which fixes the order: name, existence, extension,
    // decoding, name already taken. The missing file also has a wrong extension, and the text file
    // called text.png is aimed at a taken name. A folder given as source counts as not found.
    const struct {
        QString source;
        QString name;
        QString failure;
    } cases[] = {
        {missing, QStringLiteral("  "), QStringLiteral("Invalid argument(s): 歌手名を入力してください")},
        {missing, QStringLiteral("Alto"), QStringLiteral("Bad state: 画像ファイルが見つかりません")},
        {outside(), QStringLiteral("Alto"), QStringLiteral("Bad state: 画像ファイルが見つかりません")},
        {gif, QStringLiteral("Alto"), QStringLiteral("Invalid argument(s): PNG、JPEG、WebP 形式の画像のみ使用できます")},
        {fakePng, QStringLiteral("Alto"), QStringLiteral("FormatException: 画像を読み込めません")},
        {png, QStringLiteral("ALTO"), QStringLiteral("Bad state: この歌手のアイコンは既に登録されています")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failureOf(library.importImage(c.source, c.name, false)), c.failure) << c.name.toStdString();
    }
    // Refusals must leave neither a new picture nor a temporary copy behind.
    EXPECT_EQ(files(), QStringList{"alto.png"});
}

TEST_F(SingerAvatarLibraryTest, NamesBeginningWithAPeriodAreRefusedByImportAndRename)
{
    writeImage(inFolder(QStringLiteral("Bass.png")), "PNG", Qt::green);
    const QString png = outsideFile(QStringLiteral("good.png"));
    writeImage(png, "PNG", Qt::red);
    wait(library.refresh());
    // The lookup's result is dereferenced without a check, so the refresh() above has to find the
    // picture first.
    const SingerAvatarAsset bass = *library.findBySinger(QStringLiteral("Bass"));
    const QString refused = QStringLiteral("Invalid argument(s): 先頭に「.」は使えません");
    // " .Alto " gets the message on the leading period, while validateSingerName() answers "
    // .Alto" with the one on blanks: import and rename both trim before they check.
    for (const QString &name : {QStringLiteral(".Alto"), QStringLiteral(" .Alto "), QStringLiteral("..")}) {
        EXPECT_EQ(failureOf(library.importImage(png, name, true)), refused) << name.toStdString();
        EXPECT_EQ(failureOf(library.renameSinger(bass, name)), refused) << name.toStdString();
        EXPECT_EQ(files(), QStringList{"Bass.png"});
    }
    // A "." inside the name is no leading one.
    wait(library.importImage(png, QStringLiteral("A.lto"), false));
    wait(library.renameSinger(bass, QStringLiteral("B.ass")));
    EXPECT_EQ(files(), (QStringList{"A.lto.png", "B.ass.png"}));
    EXPECT_EQ(namesOf(library.assets()), (QStringList{"A.lto", "B.ass"}));
}

TEST_F(SingerAvatarLibraryTest, ReplacingTakesTheNewNameAndExtension)
{
    writeImage(inFolder(QStringLiteral("alto.png")), "PNG", Qt::green);
    const QString jpeg = outsideFile(QStringLiteral("photo.jpg"));
    writeImage(jpeg, "JPEG", Qt::red);
    // The singer is matched without regard to letter case or extension, so alto.png has to go
    // although the new file is called Alto.jpg. Otherwise the next scan would find two files for
    // one singer.
    wait(library.importImage(jpeg, QStringLiteral("Alto"), true));
    EXPECT_EQ(files(), QStringList{"Alto.jpg"});
    EXPECT_EQ(readBytes(inFolder(QStringLiteral("Alto.jpg"))), readBytes(jpeg));
    ASSERT_EQ(library.assets().size(), 1);
    EXPECT_EQ(library.assets().first().extension(), QStringLiteral(".jpg"));
}

TEST_F(SingerAvatarLibraryTest, FailedImportStepLeavesTheFolderAsItWas)
{
    const QString old = inFolder(QStringLiteral("alto.png"));
    writeImage(old, "PNG", Qt::green);
    const QByteArray oldBytes = readBytes(old);
    const QString source = outsideFile(QStringLiteral("new.png"));
    writeImage(source, "PNG", Qt::red);
    wait(library.refresh());
    // The three steps in the order an import takes them. When ImportPlace is reported, the old
    // picture has already been moved aside, so that round passes only if the service moves it
    // back. The file list also proves that the temporary copy is gone in all three rounds.
    for (const Step failing : {Step::ImportCopy, Step::ImportBackup, Step::ImportPlace}) {
        SingerAvatarLibraryService::setFileStepHookForTesting([failing](Step step) {
            if (step == failing)
                throw FileSystemError(QStringLiteral("injected"));
        });
        EXPECT_EQ(failureOf(library.importImage(source, QStringLiteral("alto"), true)), QStringLiteral("FileSystemException: injected"))
            << int(failing);
        EXPECT_EQ(files(), QStringList{"alto.png"}) << int(failing);
        EXPECT_EQ(readBytes(old), oldBytes) << int(failing);
    }
}

TEST_F(SingerAvatarLibraryTest, FailedRestoreRaisesTheImportsErrorAndTheNextScanRestores)
{
    const QString old = inFolder(QStringLiteral("alto.png"));
    writeImage(old, "PNG", Qt::green);
    const QByteArray oldBytes = readBytes(old);
    const QString source = outsideFile(QStringLiteral("new.png"));
    writeImage(source, "PNG", Qt::red);
    // A folder in the old picture's place keeps its backup from coming back.
    SingerAvatarLibraryService::setFileStepHookForTesting([old](Step step) {
        if (step != Step::ImportPlace)
            return;
        // At this step the old picture is already under its backup name, so its path is free for a
        // folder. The move back then fails too, and the caller must still get the import's own
        // error, "injected".
        QDir().mkpath(old);
        throw FileSystemError(QStringLiteral("injected"));
    });
    EXPECT_EQ(failureOf(library.importImage(source, QStringLiteral("alto"), true)), QStringLiteral("FileSystemException: injected"));
    SingerAvatarLibraryService::setFileStepHookForTesting({});
    // files() skips the folder, so the single entry is the backup: the old picture is not lost,
    // and the temporary copy has been removed.
    ASSERT_EQ(files().size(), 1);
    EXPECT_TRUE(files().first().startsWith(QStringLiteral("alto.png.__avatar_backup_")));
    // With the path free again, an ordinary scan is enough to bring the backup back under its old
    // name.
    ASSERT_TRUE(QDir(old).removeRecursively());
    wait(library.refresh());
    EXPECT_EQ(files(), QStringList{"alto.png"});
    EXPECT_EQ(readBytes(old), oldBytes);
    EXPECT_EQ(namesOf(library.assets()), QStringList{"alto"});
}

TEST_F(SingerAvatarLibraryTest, ImportNeverOverwritesAFileThatAppearedSinceTheScan)
{
    const QString old = inFolder(QStringLiteral("alto.png"));
    writeImage(old, "PNG", Qt::green);
    const QByteArray oldBytes = readBytes(old);
    const QString source = outsideFile(QStringLiteral("new.png"));
    writeImage(source, "PNG", Qt::red);
    const QString intruder = inFolder(QStringLiteral("Alto.png"));
    // The hook is called before the new picture is moved into place, so the file written here
    // takes the target name at the last moment. The import must fail, leave this file alone and
    // move alto.png back from its backup.
    SingerAvatarLibraryService::setFileStepHookForTesting([intruder](Step step) {
        if (step == Step::ImportPlace)
            writeBytes(intruder, "arrived meanwhile");
    });
    // Only the start of the message is compared; what matters is that it is a file system error.
    EXPECT_TRUE(failureOf(library.importImage(source, QStringLiteral("Alto"), true)).startsWith("FileSystemException: "));
    EXPECT_EQ(files(), (QStringList{"Alto.png", "alto.png"}));
    EXPECT_EQ(readBytes(old), oldBytes);
    EXPECT_EQ(readBytes(intruder), QByteArray("arrived meanwhile"));
}

TEST_F(SingerAvatarLibraryTest, DecodingIsBoundByTheAllocationLimit)
{
    // A 48-megapixel photo needs 183 MiB decoded: over Qt's default, under
    // the limit the application raises it to.
    const QString photo = outsideFile(QStringLiteral("photo.jpg"));
    // 8000 * 6000 * 4 = 192000000 bytes, which lies between the two limits of 128 and 1024 MiB
    // used below.
    writeImage(photo, "JPEG", Qt::darkCyan, QSize(8000, 6000));
    const QString bomb = outsideFile(QStringLiteral("bomb.png"));
    // 65535 * 65535 pixels at four bytes each come to nearly 16 GiB, about sixteen times the
    // higher limit, from a file that is very small on disk.
    writeBytes(bomb, pngClaiming(65535, 65535));

    QImageReader::setAllocationLimit(128);
    EXPECT_EQ(failureOf(library.importImage(photo, QStringLiteral("Alto"), false)), QStringLiteral("FormatException: 画像を読み込めません"));
    QImageReader::setAllocationLimit(1024);
    EXPECT_EQ(failureOf(library.importImage(bomb, QStringLiteral("Bass"), false)), QStringLiteral("FormatException: 画像を読み込めません"));
    // The same photo is accepted once the limit is raised, so its refusal above came from the
    // limit and not from the file. That refusal also left nothing behind that would block the name
    // "Alto".
    wait(library.importImage(photo, QStringLiteral("Alto"), false));
    EXPECT_EQ(files(), QStringList{"Alto.jpg"});
}

TEST_F(SingerAvatarLibraryTest, RenameToItsOwnNameDoesNothing)
{
    writeImage(inFolder(QStringLiteral("Alto.png")), "PNG", Qt::green);
    wait(library.refresh());
    const SingerAvatarAsset alto = library.assets().first();
    // Unlike recordSteps(), this hook keeps Listing as well, so an empty vector means that neither
    // a move nor a scan took place.
    SingerAvatarLibraryService::setFileStepHookForTesting([this](Step step) { steps.push_back(step); });
    // Created after the refresh() above, so that scan's signals are not counted.
    QSignalSpy spy(&library, &SingerAvatarLibraryService::changed);
    wait(library.renameSinger(alto, QStringLiteral("Alto")));
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(SingerAvatarLibraryTest, RenameInLetterCaseGoesAsideWhereThePlatformCallsThePathsEqual)
{
    // Where paths ignore letter case, "Alto.png" already seems to exist as the file being renamed,
    // so the service goes through an intermediate name. Where case counts, one move is enough. The
    // override changes how the service compares paths, not how the disk behaves.
    for (const bool ignoreCase : {true, false}) {
        LibraryFiles::setPathsIgnoreCaseForTesting(ignoreCase);
        const QString old = inFolder(QStringLiteral("alto.png"));
        writeImage(old, "PNG", Qt::green);
        const QByteArray bytes = readBytes(old);
        wait(library.refresh());
        steps.clear();
        recordSteps();
        wait(library.renameSinger(*library.findBySinger(QStringLiteral("alto")), QStringLiteral(" Alto ")));
        const std::vector<Step> expected = ignoreCase ? std::vector<Step>{Step::RenameAside, Step::RenameIntoPlace}
                                                      : std::vector<Step>{Step::RenameIntoPlace};
        EXPECT_EQ(steps, expected) << ignoreCase;
        EXPECT_EQ(files(), QStringList{"Alto.png"});
        EXPECT_EQ(readBytes(inFolder(QStringLiteral("Alto.png"))), bytes);
        EXPECT_EQ(namesOf(library.assets()), QStringList{"Alto"});
        SingerAvatarLibraryService::setFileStepHookForTesting({});
        // The next round writes alto.png again; with Alto.png still there the scan would report a
        // conflict, and findBySinger() would have no picture to give.
        QFile::remove(inFolder(QStringLiteral("Alto.png")));
    }
}

TEST_F(SingerAvatarLibraryTest, RenameLowerCasesTheExtensionAndRefusesTakenOrVanishedNames)
{
    writeImage(inFolder(QStringLiteral("Bass.PNG")), "PNG", Qt::green);
    writeImage(inFolder(QStringLiteral("Alto.png")), "PNG", Qt::green);
    writeImage(inFolder(QStringLiteral("Sop.png")), "PNG", Qt::green);
    // Together with Sop.png this makes a conflict, so "Sop" has no asset, yet the name must still
    // count as taken further down.
    writeImage(inFolder(QStringLiteral("sop.jpg")), "JPEG", Qt::green);
    wait(library.refresh());
    // "Bass.PNG" becomes "Tenor.png": a rename writes the extension in lower case.
    wait(library.renameSinger(*library.findBySinger(QStringLiteral("Bass")), QStringLiteral("Tenor")));
    EXPECT_EQ(files(), (QStringList{"Alto.png", "Sop.png", "Tenor.png", "sop.jpg"}));

    const SingerAvatarAsset alto = *library.findBySinger(QStringLiteral("Alto"));
    const QString taken = QStringLiteral("Bad state: 変更先の歌手名には既にアイコンが登録されています");
    // "SOP" is held by the two clashing files and "tenor" by Tenor.png in another letter case;
    // both refuse the rename.
    EXPECT_EQ(failureOf(library.renameSinger(alto, QStringLiteral("SOP"))), taken);
    EXPECT_EQ(failureOf(library.renameSinger(alto, QStringLiteral("tenor"))), taken);
    EXPECT_EQ(failureOf(library.renameSinger(alto, QStringLiteral("a|b"))),
              QStringLiteral("Invalid argument(s): 歌手名に < > : \" / \\ | ? * は使用できません"));
    // The asset still carries its path after the file is gone. "Bass" has been free since the
    // rename to Tenor, so the missing source is the one reason left for the refusal.
    ASSERT_TRUE(QFile::remove(alto.path()));
    EXPECT_EQ(failureOf(library.renameSinger(alto, QStringLiteral("Bass"))), QStringLiteral("Bad state: 元のアイコンファイルが見つかりません"));
    EXPECT_EQ(files(), (QStringList{"Sop.png", "Tenor.png", "sop.jpg"}));
}

TEST_F(SingerAvatarLibraryTest, FailedSecondRenameStepMovesThePictureBack)
{
    // Forces the way through the intermediate name on every platform, since a single move would
    // have no step in between to disturb.
    LibraryFiles::setPathsIgnoreCaseForTesting(true);
    const QString old = inFolder(QStringLiteral("alto.png"));
    writeImage(old, "PNG", Qt::green);
    const QByteArray bytes = readBytes(old);
    wait(library.refresh());
    // A file that takes the target name between the two steps makes the
    // second one fail for real: renames never overwrite.
    const QString intruder = inFolder(QStringLiteral("Alto.png"));
    SingerAvatarLibraryService::setFileStepHookForTesting([intruder](Step step) {
        if (step == Step::RenameIntoPlace)
            writeBytes(intruder, "arrived meanwhile");
    });
    EXPECT_TRUE(failureOf(library.renameSinger(*library.findBySinger(QStringLiteral("alto")), QStringLiteral("Alto")))
                    .startsWith("FileSystemException: Cannot rename file to"));
    // No name with "__avatar_rename_" is left: the picture went back from the intermediate name to
    // alto.png, and the other file kept its content.
    EXPECT_EQ(files(), (QStringList{"Alto.png", "alto.png"}));
    EXPECT_EQ(readBytes(old), bytes);
    EXPECT_EQ(readBytes(intruder), QByteArray("arrived meanwhile"));
}

TEST_F(SingerAvatarLibraryTest, ScanPutsInterruptedFileWorkRight)
{
    // The after lists are in the order of files(). File names decide what is done: the content
    // written is just the name as text. A backup is weighed against its singer, not its exact file
    // name, so Alto.jpg makes the backup of alto.png superfluous. In the last case, "x" is not a
    // number, .txt is not a picture and .gif is not a supported extension.
    const struct {
        QStringList before;
        QStringList after;
    } cases[] = {
        // An import's copy of an outside file goes.
        {{".__avatar_import_1700000000000000.png"}, {}},
        // A replaced picture's backup comes back when its singer has none...
        {{"alto.png.__avatar_backup_17", ".__avatar_import_17.jpg"}, {"alto.png"}},
        // ...and goes when the replace had finished.
        {{"alto.png.__avatar_backup_17", "Alto.jpg"}, {"Alto.jpg"}},
        // A rename's intermediate file takes its target when that is free...
        {{"Alto.png.__avatar_rename_42"}, {"Alto.png"}},
        // ...and stays when it is not.
        {{"Alto.png.__avatar_rename_42", "Alto.png"}, {"Alto.png", "Alto.png.__avatar_rename_42"}},
        // Files merely alike are the user's.
        {{".__avatar_import_x.png", "notes.txt.__avatar_backup_1", ".__avatar_import_1.gif"},
         {".__avatar_import_1.gif", ".__avatar_import_x.png", "notes.txt.__avatar_backup_1"}},
    };
    for (const auto &c : cases) {
        // Empties the folder so that files left by one case cannot affect the next; the same
        // service instance goes on and has to follow the changed folder.
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        for (const QString &name : c.before)
            writeBytes(inFolder(name), name.toUtf8());
        wait(library.refresh());
        EXPECT_EQ(files(), c.after) << c.before.join(u',').toStdString();
    }
    // The restored picture is the backup's bytes and a singer again.
    EXPECT_TRUE(library.assets().isEmpty());
    QDir(folder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Content that differs from the file name shows that the restored file really holds the
    // backup's bytes.
    writeBytes(inFolder(QStringLiteral("alto.png.__avatar_backup_17")), "the old picture");
    wait(library.refresh());
    EXPECT_EQ(readBytes(inFolder(QStringLiteral("alto.png"))), QByteArray("the old picture"));
    EXPECT_EQ(namesOf(library.assets()), QStringList{"alto"});
}

TEST_F(SingerAvatarLibraryTest, CallersDuringAScanShareIt)
{
    writeImage(inFolder(QStringLiteral("Alto.png")), "PNG", Qt::green);
    // The listing waits at the gate, so the later callers surely come during the scan.
    auto gate = std::make_shared<QSemaphore>();
    // Atomic, as is the counter, because the hook runs on another thread: refresh() returns here
    // while the listing is still blocked.
    auto failing = std::make_shared<std::atomic<bool>>(false);
    auto listings = std::make_shared<std::atomic<int>>(0);
    SingerAvatarLibraryService::setFileStepHookForTesting([gate, failing, listings](Step step) {
        if (step != Step::Listing)
            return;
        gate->acquire();
        ++*listings;
        if (*failing)
            throw FileSystemError(QStringLiteral("listing failed"));
    });
    QSignalSpy spy(&library, &SingerAvatarLibraryService::changed);
    QCoro::Task<> first = library.refresh();
    // The scan starts when refresh() is called, not when its task is waited for.
    EXPECT_TRUE(library.isLoading());
    QCoro::Task<> second = library.refresh();
    QCoro::Task<> third = library.refresh();
    // One permit for three callers: if a later call started a listing of its own, it would find
    // the gate closed.
    gate->release();
    wait(std::move(first));
    wait(std::move(second));
    wait(std::move(third));
    EXPECT_EQ(listings->load(), 1);
    // Two signals for the one scan; the callers that joined it add none.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(library.isLoading());
    EXPECT_EQ(namesOf(library.assets()), QStringList{"Alto"});

    // A failing scan fails every caller and keeps the maps.
    *failing = true;
    QCoro::Task<> a = library.refresh();
    QCoro::Task<> b = library.refresh();
    gate->release();
    EXPECT_EQ(failureOf(std::move(a)), QStringLiteral("FileSystemException: listing failed"));
    EXPECT_EQ(failureOf(std::move(b)), QStringLiteral("FileSystemException: listing failed"));
    EXPECT_EQ(listings->load(), 2);
    // A failing scan also gives two signals, so listeners learn that loading has ended.
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(namesOf(library.assets()), QStringList{"Alto"});
}

TEST_F(SingerAvatarLibraryTest, DisposedLibraryNotifiesNothing)
{
    writeImage(inFolder(QStringLiteral("Alto.png")), "PNG", Qt::green);
    auto gate = std::make_shared<QSemaphore>();
    SingerAvatarLibraryService::setFileStepHookForTesting([gate](Step step) {
        if (step == Step::Listing)
            gate->acquire();
    });
    QCoro::Task<> running = library.refresh();
    ASSERT_TRUE(library.isLoading());
    // Created once the scan is running, so the signal at its start is not counted and anything
    // seen here would come after dispose().
    QSignalSpy spy(&library, &SingerAvatarLibraryService::changed);
    library.dispose();
    // One permit for the scan in progress and one for the refresh() after dispose(), which would
    // otherwise wait at the gate for good.
    gate->release(2);
    wait(std::move(running));
    wait(library.refresh());
    EXPECT_EQ(spy.count(), 0);
    // Disposing silences the signals but does not cancel work: the scans run to their end and
    // still fill the list.
    EXPECT_EQ(namesOf(library.assets()), QStringList{"Alto"});
}

TEST_F(SingerAvatarLibraryTest, DeleteRemovesTheCurrentFile)
{
    writeImage(inFolder(QStringLiteral("Alto.png")), "PNG", Qt::green);
    writeImage(inFolder(QStringLiteral("Bass.png")), "PNG", Qt::green);
    wait(library.refresh());
    const SingerAvatarAsset alto = *library.findBySinger(QStringLiteral("Alto"));
    wait(library.deleteAsset(alto));
    EXPECT_EQ(files(), QStringList{"Bass.png"});
    // Deleting an asset whose file is already gone is no error; wait() would throw here if it
    // were. The list is up to date without a refresh() from the test.
    wait(library.deleteAsset(alto));
    EXPECT_EQ(namesOf(library.assets()), QStringList{"Bass"});
}

} // namespace
