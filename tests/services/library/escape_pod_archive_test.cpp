/*
 * Checks EscapePodArchive in both directions: pods are built in memory with write() and
 * manifest(), then read back intact, with altered header bytes, or with random damage. The helpers
 * first make a pod and then find its ZIP headers by signature, so a test can check or overwrite
 * one field at a known offset. Refusals are compared by their message, which shows which check
 * stopped the pod. Headers are addressed by entry index, and since the manifest is appended last,
 * a test's own entries keep the indexes it gave them.
 */
#include "services/library/escape_pod_archive.h"
#include "services/service_errors.h"
#include "support/escape_pod_fixtures.h"
#include "support/temp_folders.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

// Initialised before main, so manifest() already runs at load time. Two tests use its exact size,
// one for the 1 GiB sum and one for a JSON error offset.
const QByteArray validManifest = EscapePodArchive::manifest({}, {}, 0);

std::vector<EscapePodArchiveEntry> withManifest(std::vector<EscapePodArchiveEntry> entries,
                                                const QByteArray &manifest = validManifest)
{
    // Last place matters: index 0 stays the caller's first entry for patchBoth and symlink, and
    // read() is expected to return the manifest at the end.
    entries.push_back({QStringLiteral("manifest.json"), manifest});
    return entries;
}

QByteArray pod(const std::vector<EscapePodArchiveEntry> &entries)
{
    // The timestamp is fixed because the header test computes the DOS date and time words from
    // these same numbers.
    return EscapePodArchive::write(entries, QDateTime(QDate(2026, 3, 5), QTime(14, 30, 12)));
}

// ZIP fields are little-endian. The quint8 casts stop a byte such as 0xFF from being sign-extended
// into the upper bits. Nothing checks the range, so the caller must keep the whole field inside
// the array.
quint32 get16(const QByteArray &b, qsizetype at) { return quint8(b[at]) | (quint8(b[at + 1]) << 8); }
quint32 get32(const QByteArray &b, qsizetype at) { return get16(b, at) | (get16(b, at + 2) << 16); }
// Overwrites in place and never grows the array, so the offsets of later headers stay valid.
void set16(QByteArray &b, qsizetype at, quint32 v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}
void set32(QByteArray &b, qsizetype at, quint32 v)
{
    set16(b, at, v & 0xFFFF);
    set16(b, at + 2, v >> 16);
}

// Offsets of the local headers and central directory headers, in entry order.
std::vector<qsizetype> headers(const QByteArray &bytes, quint32 signature)
{
    std::vector<qsizetype> found;
    // Moves one byte at a time and matches on bytes alone, so positions in the result equal entry
    // indexes only while no name or compressed data contains the signature. The bound at + 4 keeps
    // get32 inside the array, and input shorter than four bytes gives an empty list.
    for (qsizetype at = 0; at + 4 <= bytes.size(); ++at)
        if (get32(bytes, at) == signature)
            found.push_back(at);
    return found;
}
// Read as little-endian, 0x04034b50 is the bytes "PK\x03\x04" that start a local header, and
// 0x02014b50 is "PK\x01\x02" for a central one.
std::vector<qsizetype> locals(const QByteArray &b) { return headers(b, 0x04034b50); }
std::vector<qsizetype> centrals(const QByteArray &b) { return headers(b, 0x02014b50); }

// Field offsets within the two header kinds: the CRC and sizes sit 2 bytes later centrally.
void patchBoth(QByteArray &bytes, int entry, int localField, quint32 value)
{
    // Both copies get the same value, so the two headers still agree and the refusal comes from
    // the value itself. Field 22, the uncompressed size, becomes 24 centrally; field 14, the CRC,
    // becomes 16.
    set32(bytes, locals(bytes)[entry] + localField, value);
    set32(bytes, centrals(bytes)[entry] + localField + 2, value);
}

// Turns the outcome into one comparable string, with "(read)" standing for success. Only
// FormatError is caught, so an exception of another type escapes and fails the test.
QString failureOf(const QByteArray &bytes)
{
    try {
        EscapePodArchive::read(bytes);
    } catch (const FormatError &e) {
        return e.message();
    }
    return QStringLiteral("(read)");
}

} // namespace

TEST(EscapePodArchive, WritesTheFixedHeaderFieldsAndReadsBack)
{
    // Covers three kinds of content: a long run that compresses well, a non-ASCII name with binary
    // bytes, and an empty file. With the manifest that makes the four headers expected below.
    const std::vector<EscapePodArchiveEntry> entries = withManifest(
        {{QStringLiteral("fonts/Alto.ttf"), QByteArray(5000, 'a')},
         {QStringLiteral("singer_avatars/歌手.png"), QByteArray("\x89PNG", 4)},
         {QStringLiteral("color_presets.md"), QByteArray()}});
    const QByteArray bytes = pod(entries);
    ASSERT_EQ(locals(bytes).size(), 4u);
    ASSERT_EQ(centrals(bytes).size(), 4u);
    // The year counts from 1980 in the top seven bits, then four bits of month and five of day:
    // 46, 3 and 5 give 0x5C65.
    const quint32 dosDate = ((2026 - 1980) << 9) | (3 << 5) | 5;
    // DOS time stores seconds in units of two, so 12 seconds becomes 6 and the word is 0x73C6.
    const quint32 dosTime = (14 << 11) | (30 << 5) | 6;
    for (qsizetype at : locals(bytes)) {
        EXPECT_EQ(get16(bytes, at + 4), 0x0014u);  // needed
        // Bit 11 marks the name as UTF-8, which the 歌手 entry depends on. The loop also holds the
        // empty file to the deflate method.
        EXPECT_EQ(get16(bytes, at + 6), 0x0800u);  // flags
        EXPECT_EQ(get16(bytes, at + 8), 8u);       // deflate
        EXPECT_EQ(get16(bytes, at + 10), dosTime);
        EXPECT_EQ(get16(bytes, at + 12), dosDate);
        EXPECT_EQ(get16(bytes, at + 28), 0u);  // no extra field
    }
    for (qsizetype at : centrals(bytes)) {
        EXPECT_EQ(get16(bytes, at + 4), 0x0014u);  // made by
        EXPECT_EQ(get16(bytes, at + 6), 0x0014u);
        EXPECT_EQ(get16(bytes, at + 8), 0x0800u);
        // The upper half of the external attributes carries the Unix mode: 0x01A4 is octal 0644,
        // read and write for the owner and read for others.
        EXPECT_EQ(get32(bytes, at + 38), 0x01A40000u);
    }
    const std::vector<EscapePodArchiveEntry> back = EscapePodArchive::read(bytes);
    ASSERT_EQ(back.size(), entries.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].name, entries[i].name);
        EXPECT_EQ(back[i].bytes, entries[i].bytes);
    }

    // An independent reader accepts it too.
    TempFolders folders;
    const QString path = QDir(folders.root()).filePath(QStringLiteral("pod.zip"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes QFile's buffer; without it Python could open a file that is still
    // incomplete.
    file.close();
    QProcess python;
    // testzip() returns None only when every entry's CRC matches; otherwise the assert gives a
    // non-zero exit code. The joined names check both their order and their UTF-8 decoding.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                                 "assert z.testzip() is None\nprint('|'.join(z.namelist()))"),
                  path});
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
              QStringLiteral("fonts/Alto.ttf|singer_avatars/歌手.png|color_presets.md|manifest.json"));
}

TEST(EscapePodArchive, ManifestLayoutAndTimeFractions)
{
    // manifest() takes microseconds since the epoch, hence the factor 1000. Adding 120000 is 120
    // ms and prints as .120, while 123456 has a part below a millisecond and prints six digits.
    const qint64 base = QDateTime(QDate(2026, 3, 5), QTime(1, 2, 3), QTimeZone::utc()).toMSecsSinceEpoch() * 1000;
    EXPECT_EQ(EscapePodArchive::manifest({QStringLiteral("a\"b\\.ttf"), QStringLiteral("歌\x01.otf")},
                                         {QStringLiteral("Alto.png")}, base + 120000),
              QByteArray("{\n"
                         "  \"format\": \"corvane.escape-pod\",\n"
                         "  \"version\": 1,\n"
                         "  \"createdAt\": \"2026-03-05T01:02:03.120Z\",\n"
                         "  \"contents\": {\n"
                         "    \"fonts\": [\n"
                         "      \"a\\\"b\\\\.ttf\",\n"
                         "      \"歌\\u0001.otf\"\n"
                         "    ],\n"
                         "    \"singerAvatars\": [\n"
                         "      \"Alto.png\"\n"
                         "    ],\n"
                         "    \"colorPresets\": \"color_presets.md\"\n"
                         "  }\n"
                         "}"));
    EXPECT_TRUE(EscapePodArchive::manifest({}, {}, base).contains("\"createdAt\": \"2026-03-05T01:02:03.000Z\""));
    EXPECT_TRUE(EscapePodArchive::manifest({}, {}, base + 123456).contains("03.123456Z\""));
    EXPECT_TRUE(EscapePodArchive::manifest({}, {}, base).contains("\"fonts\": [],\n    \"singerAvatars\": [],"));
}

TEST(EscapePodArchive, ManifestWritesWholeCodePointsAsUtf8)
{
    // These characters lie above U+FFFF, so QString holds each as two UTF-16 units; U+1F3A4 is
    // D83C DFA4. The pair must be encoded together to give the four bytes F0 9F 8E A4.
    const QString mic = QStringLiteral("\U0001F3A4 mic.ttf");
    const QString escaped = QStringLiteral("\"\U0001F3A4\\.otf");
    const QString kichi = QStringLiteral("\U00020BB7.png");
    const QByteArray manifest = EscapePodArchive::manifest({mic, escaped}, {kichi}, 0);
    EXPECT_TRUE(manifest.contains("\"\xF0\x9F\x8E\xA4 mic.ttf\"")) << manifest.toStdString();
    EXPECT_TRUE(manifest.contains("\"\\\"\xF0\x9F\x8E\xA4\\\\.otf\"")) << manifest.toStdString();
    EXPECT_TRUE(manifest.contains("\"\xF0\xA0\xAE\xB7.png\"")) << manifest.toStdString();
    // None of the names contains a question mark, so one in the output would mean a character was
    // replaced during encoding.
    EXPECT_FALSE(manifest.contains('?'));
    const QJsonObject contents = QJsonDocument::fromJson(manifest).object().value(QStringLiteral("contents")).toObject();
    EXPECT_EQ(contents.value(QStringLiteral("fonts")).toArray(), QJsonArray({mic, escaped}));
    EXPECT_EQ(contents.value(QStringLiteral("singerAvatars")).toArray(), QJsonArray({kichi}));
}

TEST(EscapePodArchive, EntryNames)
{
    // Backslashes are normalised to slashes. Two dots are refused only as a whole path component,
    // so "..a" and "b.." pass.
    EXPECT_EQ(EscapePodArchive::validatedEntryName(QStringLiteral("fonts\\a.ttf")), QStringLiteral("fonts/a.ttf"));
    EXPECT_EQ(EscapePodArchive::validatedEntryName(QStringLiteral("fonts/..a/b..")), QStringLiteral("fonts/..a/b.."));
    for (const char *name : {"../evil.ttf", "fonts/../../x.ttf", "fonts/..", "/etc/x", "C:/x", "c:x", "a\\..\\b",
                             "\\\\srv\\x", ".."}) {
        try {
            EscapePodArchive::validatedEntryName(QString::fromUtf8(name));
            // Reached only when no exception was thrown, meaning an unsafe name was accepted.
            ADD_FAILURE() << name;
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Unsafe path in escape pod.")) << name;
        }
    }
}

TEST(EscapePodArchive, HostilePodsAreRefusedBeforeAnyEntryIsUsed)
{
    const QString tooMany = QStringLiteral("Too many files in the escape pod.");
    const QString unsafe = QStringLiteral("Unsafe path in escape pod.");
    const QString link = QStringLiteral("Symbolic links are not supported.");
    const QString large = QStringLiteral("The escape pod is too large.");
    const QString damaged = QStringLiteral("Damaged file in the escape pod.");
    const QString unsupported = QStringLiteral("Unsupported escape pod format.");
    // The count includes the manifest, so the loop adds one entry fewer: 2001 means e0 to e1999
    // plus manifest.json.
    auto manyEntries = [](int count) {
        std::vector<EscapePodArchiveEntry> entries;
        for (int i = 0; i < count - 1; ++i)
            entries.push_back({QStringLiteral("e%1").arg(i), {}});
        return pod(withManifest(entries));
    };
    auto podWithName = [](const char *name) {
        return pod(withManifest({{QString::fromUtf8(name), QByteArray("x")}}));
    };
    auto podWithManifest = [](const QByteArray &manifest) { return pod(withManifest({}, manifest)); };
    // Works on its own copy and changes only the central header of entry 0. The high byte 3 in
    // "made by" says the attributes are Unix ones, and 0120777 is the mode of a symbolic link,
    // placed in their upper half.
    auto symlink = [](QByteArray bytes) {
        const qsizetype at = centrals(bytes)[0];
        set16(bytes, at + 4, 0x0314);
        set32(bytes, at + 38, 0120777u << 16);
        return bytes;
    };
    struct Case {
        const char *what;
        // A function rather than ready bytes, so the 100 MB entry is built only when its case
        // runs.
        std::function<QByteArray()> bytes;
        QString message;
    };
    const std::vector<Case> cases = {
        {"2,001 entries", [&] { return manyEntries(2001); }, tooMany},
        {"ZIP64 record claiming 10^9 entries",
         [] {
             QByteArray bytes = pod(withManifest({}));
             // The ZIP64 record (56 bytes) and its locator (20 bytes) go directly before the end
             // record, where readers look for the locator. The record therefore starts at the old
             // eocd offset, which the locator stores at 8. Offset 32 of the record is the total
             // entry count.
             const qsizetype eocd = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
             QByteArray record("PK\x06\x06", 4);
             record.append(QByteArray(52, '\0'));
             set32(record, 32, 1000000000u);
             QByteArray locator("PK\x06\x07", 4);
             locator.append(QByteArray(16, '\0'));
             set32(locator, 8, quint32(eocd));
             bytes.insert(eocd, record + locator);
             return bytes;
         },
         tooMany},
        {"../evil.ttf", [&] { return podWithName("../evil.ttf"); }, unsafe},
        {"fonts/../../x.ttf", [&] { return podWithName("fonts/../../x.ttf"); }, unsafe},
        {"a folder fonts/../", [&] { return podWithName("fonts/../"); }, unsafe},
        {"\\\\srv\\x", [&] { return podWithName("\\\\srv\\x"); }, unsafe},
        {"symbolic link", [&] { return symlink(podWithName("fonts/a.ttf")); }, link},
        {"symbolic link with an unsafe name", [&] { return symlink(podWithName("/etc/passwd")); }, link},
        {"declared sizes over 1 GiB",
         [&] {
             QByteArray bytes = pod(withManifest({{QStringLiteral("a"), QByteArray("x")},
                                                  {QStringLiteral("b"), QByteArray("y")}}));
             // Each size is about half the limit, but together they make 1073741825, one byte over
             // 1 GiB, so only a check of the sum can refuse them.
             patchBoth(bytes, 0, 22, 536870912u);
             patchBoth(bytes, 1, 22, 536870913u);
             return bytes;
         },
         large},
        {"exactly 1 GiB declared passes the size check (then fails inflating)",
         [&] {
             QByteArray bytes = pod(withManifest({{QStringLiteral("a"), QByteArray("x")}}));
             // The manifest's own size counts towards the total, so it is subtracted to land on
             // exactly 1073741824. Getting "damaged" instead of "too large" shows that the limit
             // itself is allowed.
             patchBoth(bytes, 0, 22, 1073741824u - quint32(validManifest.size()));
             return bytes;
         },
         damaged},
        {"10 bytes declared, 100 MB inflated",
         [&] {
             QByteArray bytes = pod(withManifest({{QStringLiteral("fonts/a.ttf"), QByteArray(100000000, '\0')}}));
             // The declared 10 bytes pass the total size check, so the mismatch has to be noticed
             // while inflating.
             patchBoth(bytes, 0, 22, 10);
             return bytes;
         },
         damaged},
        {"wrong CRC",
         [&] {
             QByteArray bytes = pod(withManifest({{QStringLiteral("fonts/a.ttf"), QByteArray("font")}}));
             patchBoth(bytes, 0, 14, 0x12345678u);
             return bytes;
         },
         damaged},
        {"no manifest", [&] { return pod({{QStringLiteral("fonts/a.ttf"), QByteArray("x")}}); },
         QStringLiteral("manifest.json is missing.")},
        {"manifest a list", [&] { return podWithManifest("[]"); }, unsupported},
        {"manifest a string", [&] { return podWithManifest("\"x\""); }, unsupported},
        {"version 2",
         [&] { return podWithManifest("{\"format\": \"corvane.escape-pod\", \"version\": 2}"); }, unsupported},
        {"version \"1\"",
         [&] { return podWithManifest("{\"format\": \"corvane.escape-pod\", \"version\": \"1\"}"); }, unsupported},
        {"another format", [&] { return podWithManifest("{\"format\": \"other\", \"version\": 1}"); }, unsupported},
        {"manifest a list holding a good manifest",
         [&] { return podWithManifest("[" + validManifest + "]"); }, unsupported},
        {"ZIP64 count of 2,001 under an end record of 0xFFFF", [&] { return escape_pod_fixtures::zip64Form(manyEntries(2001), 2001); },
         tooMany},
    };
    // c.bytes() runs before failureOf enters its try block, so an exception while building a pod
    // fails the test and cannot pass for a refusal by read().
    for (const Case &c : cases)
        EXPECT_EQ(failureOf(c.bytes()), c.message) << c.what;

    // No value, or two: the JSON reader's own error, not a wrong format.
    const struct {
        // Offsets count bytes from 0. Four blanks put the missing value at offset 4, and after a
        // complete manifest the stray comma sits at exactly its size.
        QByteArray manifest;
        QString message;
    } unreadable[] = {
        {"", QStringLiteral("illegal value in manifest.json (offset 0)")},
        {" \n\t ", QStringLiteral("illegal value in manifest.json (offset 4)")},
        {validManifest + ", 2", QStringLiteral("garbage at the end of the document in manifest.json (offset %1)")
                                    .arg(validManifest.size())},
    };
    for (const auto &c : unreadable)
        EXPECT_EQ(failureOf(podWithManifest(c.manifest)), c.message) << c.manifest.toStdString();

    // Errors of the decoders and the ZIP reader pass on with their own words.
    for (const QByteArray &bytes :
         {podWithManifest("{\"format\": "), podWithManifest("{\"format\": \"\xff\"}"),
          [&] {
              // A name flagged as UTF-8 whose bytes are not.
              QByteArray bytes = podWithName("fonts/X.ttf");
              // The replacement has the same length, so header lengths and offsets stay right, and
              // replace() changes the name in both the local and the central header.
              bytes.replace(QByteArray("fonts/X.ttf"), QByteArray("fonts/\xff.ttf"));
              return bytes;
          }(),
          QByteArray("not a zip at all, just text")}) {
        // The wording is left open here: the pod must be refused with some text, and not with the
        // message for a wrong format.
        const QString message = failureOf(bytes);
        EXPECT_NE(message, QStringLiteral("(read)"));
        EXPECT_NE(message, unsupported);
        EXPECT_FALSE(message.isEmpty());
    }
}

TEST(EscapePodArchive, LimitsThatStillPass)
{
    std::vector<EscapePodArchiveEntry> many;
    // 1999 files plus the manifest make 2000, the largest count accepted; the refusal cases start
    // at 2001.
    for (int i = 0; i < 1999; ++i)
        many.push_back({QStringLiteral("e%1").arg(i), {}});
    EXPECT_EQ(EscapePodArchive::read(pod(withManifest(many))).size(), 2000u);
    // A re-zipped pod: the ZIP64 record's count is the count.
    const auto rezipped = EscapePodArchive::read(escape_pod_fixtures::zip64Form(pod(withManifest({{QStringLiteral("a"), QByteArray("x")}})), 2));
    ASSERT_EQ(rezipped.size(), 2u);
    EXPECT_EQ(rezipped[0].bytes, QByteArray("x"));
    EXPECT_EQ(EscapePodArchive::read(escape_pod_fixtures::zip64Form(pod(withManifest(many)), 2000)).size(), 2000u);
    // The version is compared as a number, so 1.0 equals 1 while the string "1" is refused
    // elsewhere. An extra key and an absent "contents" do not matter to read().
    EXPECT_EQ(EscapePodArchive::read(
                  pod(withManifest({}, "{\"format\": \"corvane.escape-pod\", \"version\": 1.0, \"extra\": []}")))
                  .size(),
              1u);

    // Folders are not recorded; a later file of the same normalised name keeps
    // the earlier one's place.
    const auto entries = EscapePodArchive::read(pod(withManifest({{QStringLiteral("fonts/"), {}},
                                                                  {QStringLiteral("fonts\\a.ttf"), QByteArray("1")},
                                                                  {QStringLiteral("readme.txt"), QByteArray("r")},
                                                                  {QStringLiteral("fonts/a.ttf"), QByteArray("2")}})));
    // Five entries go in. The folder is dropped, and "fonts\a.ttf" and "fonts/a.ttf" merge into
    // one that keeps the first position but has the bytes "2" of the later one.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, QStringLiteral("fonts/a.ttf"));
    EXPECT_EQ(entries[0].bytes, QByteArray("2"));
    EXPECT_EQ(entries[1].name, QStringLiteral("readme.txt"));
    EXPECT_EQ(entries[2].name, QStringLiteral("manifest.json"));
}

// Damaged copies of a small pod either read or fail with a FormatError: never
// a crash or an undefined operation (the sanitizer build runs this too).
TEST(EscapePodArchive, MutatedPodsReadOrFailCleanly)
{
    const QByteArray seed = pod(withManifest({{QStringLiteral("fonts/a.ttf"), QByteArray(300, 'f')},
                                              {QStringLiteral("singer_avatars/Alto.png"), QByteArray("png")},
                                              {QStringLiteral("color_presets.md"), QByteArray("| a |")}}));
    // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    // Taking remainders of the engine's output also avoids the distribution classes, whose results
    // differ between standard libraries.
    std::mt19937 random(20261219);
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = seed;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The size is read again for each edit because an earlier one may have truncated the
            // array. Truncation leaves at least one byte, so this never divides by zero.
            const qsizetype at = qsizetype(random() % quint32(bytes.size()));
            switch (random() % 3) {
            case 0: bytes[at] = char(random()); break;
            case 1: bytes[at] = char(0xFF); break;
            default: bytes.truncate(std::max<qsizetype>(1, at)); break;
            }
        }
        try {
            // The result is ignored, since some edits leave a readable pod. Only FormatError is
            // swallowed; an exception of another type ends the test as a failure.
            EscapePodArchive::read(bytes);
        } catch (const FormatError &) {
        }
    }
}
