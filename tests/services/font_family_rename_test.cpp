#include "services/font_family_rename.h"

#include "support/temp_folders.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

QByteArray builtInFont()
{
    QFile file(QStringLiteral(":/assets/fonts/KosugiMaru-Regular.ttf"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(FontFamilyRename, FontToolsReadsTheNewNamesAndTheSameGlyphs)
{
    TempFolders folders;
    const QByteArray original = builtInFont();
    ASSERT_FALSE(original.isEmpty());
    const std::optional<QByteArray> renamed = fontWithFamilyName(original, QStringLiteral("KosugiMaru"));
    ASSERT_TRUE(renamed.has_value());
    const QString before = folders.root() + QStringLiteral("/before.ttf");
    const QString after = folders.root() + QStringLiteral("/after.ttf");
    for (const auto &[path, bytes] : {std::pair{before, original}, std::pair{after, *renamed}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // fontTools checks every table's checksum (checkChecksums=2 raises on a
    // mismatch) and compares the glyph data with the original's.
    const QString script = QStringLiteral(
        "import sys\n"
        "from fontTools.ttLib import TTFont\n"
        "a = TTFont(sys.argv[1])\n"
        "b = TTFont(sys.argv[2], checkChecksums=2)\n"
        "n = b['name']\n"
        "print(n.getDebugName(1), n.getDebugName(2), n.getDebugName(4), n.getDebugName(6), sep='|')\n"
        "same = all(a.reader[t] == b.reader[t] for t in a.reader.keys() if t not in ('name', 'head'))\n"
        "ha, hb = a.reader['head'], b.reader['head']\n"
        "same = same and ha[:8] == hb[:8] and ha[12:] == hb[12:]\n"
        "print(same, sorted(a.reader.keys()) == sorted(b.reader.keys()))\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, before, after});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().toStdString(), "KosugiMaru|Regular|KosugiMaru|KosugiMaru\nTrue True\n");
}

TEST(FontFamilyRename, RefusesWhatIsNotASingleFace)
{
    EXPECT_FALSE(fontWithFamilyName(QByteArray(), QStringLiteral("x")));
    EXPECT_FALSE(fontWithFamilyName(QByteArray("ttcf\0\1\0\0", 8) + QByteArray(64, '\0'), QStringLiteral("x")));
    QByteArray truncated = builtInFont().left(40);
    EXPECT_FALSE(fontWithFamilyName(truncated, QStringLiteral("x")));
    // A table that claims to run past the end of the file.
    QByteArray header("\0\1\0\0\0\1\0\x10\0\0\0\0", 12);
    header += QByteArray("name\0\0\0\0\0\0\0\x1c\xff\xff\xff\xff", 16);
    EXPECT_FALSE(fontWithFamilyName(header, QStringLiteral("x")));
    EXPECT_FALSE(fontWithFamilyName(builtInFont(), QString()));
}
