// Build step: writes a copy of a font whose naming table gives it another
// family name, the way the program renames faces at run time.
//   name_font_family <input font> <output font> <family>
#include "services/fonts/open_type_family_name.h"
#include "services/fonts/open_type_font_exception.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <input font> <output font> <family>\n", argv[0]);
        return 2;
    }
    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QByteArray renamed;
    try {
        renamed = renameSfntFamily(input.readAll(), QString::fromLocal8Bit(argv[3]));
    } catch (const OpenTypeFontException &error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
        return 1;
    }
    QSaveFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly) || output.write(renamed) != renamed.size() || !output.commit()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
