#pragma once

#include "services/fonts/open_type_family_name.h"
#include "support/ass_test_fonts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// Font files for the font library's tests and benchmark: real fonts from
// Debian packages, and DejaVu Sans under other family names.
namespace FontLibraryFixtures {

inline QString libraryFolder(const QString &documents) { return documents + QStringLiteral("/corvane/fonts"); }

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString &path) { return AssTestFonts::readAll(path); }

// DejaVu Sans whose family and full name are the given name.
inline QByteArray dejaVuNamed(const QString &family)
{
    return renameSfntFamily(AssTestFonts::readAll(AssTestFonts::dejaVuSans()), family);
}

// A font file cut off after its directory, which the reader refuses.
inline QByteArray truncatedDejaVu() { return AssTestFonts::readAll(AssTestFonts::dejaVuSans()).left(2000); }

inline QStringList notoCollections()
{
    const QString folder = QStringLiteral("/usr/share/fonts/opentype/noto/");
    return {folder + QStringLiteral("NotoSansCJK-Bold.ttc"), folder + QStringLiteral("NotoSansCJK-Regular.ttc"),
            folder + QStringLiteral("NotoSerifCJK-Bold.ttc"), folder + QStringLiteral("NotoSerifCJK-Regular.ttc")};
}

// Sixteen of the DejaVu fonts.
inline QStringList dejaVuFonts()
{
    const QStringList all = QDir(QStringLiteral("/usr/share/fonts/truetype/dejavu")).entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name);
    QStringList paths;
    for (const QString &name : all) {
        if (paths.size() == 16)
            break;
        paths << QStringLiteral("/usr/share/fonts/truetype/dejavu/") + name;
    }
    return paths;
}

} // namespace FontLibraryFixtures
