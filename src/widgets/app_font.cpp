#include "widgets/app_font.h"

#include "widgets/theme.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QRegularExpression>

namespace AppFont {

namespace {

// How well a family's name fits: the language's region tag ("Noto Sans CJK
// SC", "Source Han Sans JP") first, then a plain sans face over serif and
// monospaced ones.
int score(const QString &family, const QStringList &regionTags)
{
    const QStringList words = family.split(QRegularExpression(QStringLiteral("[\\s_-]+")), Qt::SkipEmptyParts);
    int result = 0;
    for (const QString &word : words) {
        if (regionTags.contains(word, Qt::CaseInsensitive))
            result += 4;
    }
    if (!family.contains(QLatin1String("Serif"), Qt::CaseInsensitive) && !family.contains(QLatin1String("Mono"), Qt::CaseInsensitive))
        result += 2;
    return result;
}

// Qt caches a font engine, fallbacks included, under its first family alone,
// so a second list with the same first family (another language in the same
// process) would keep the first list's fallbacks. Any change to the font
// database empties that cache: a copy of the built-in font comes and goes.
void dropCachedFontEngines()
{
    QFile file(QStringLiteral(":/assets/fonts/KosugiMaru-Regular.ttf"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
    if (id >= 0)
        QFontDatabase::removeApplicationFont(id);
}

} // namespace

QString systemCjkFamily(const QString &locale)
{
    const bool chinese = locale == QLatin1String("zh");
    const QFontDatabase::WritingSystem system = chinese ? QFontDatabase::SimplifiedChinese : QFontDatabase::Japanese;
    const QStringList tags = chinese ? QStringList{QStringLiteral("SC"), QStringLiteral("CN"), QStringLiteral("GB"), QStringLiteral("Hans")}
                                     : QStringList{QStringLiteral("JP"), QStringLiteral("Japanese")};
    QString best;
    int bestScore = -1;
    // families() is sorted, so ties go the same way on every start.
    for (const QString &family : QFontDatabase::families(system)) {
        if (family == Theme::fontFamily() || QFontDatabase::isPrivateFamily(family))
            continue;
        const int value = score(family, tags);
        if (value > bestScore) {
            best = family;
            bestScore = value;
        }
    }
    return best;
}

QStringList families(const QString &locale)
{
    QStringList list{Theme::fontFamily()};
    const QString cjk = systemCjkFamily(locale);
    if (cjk.isEmpty())
        return list;
    if (locale == QLatin1String("zh"))
        list.prepend(cjk);
    else
        list.append(cjk);
    return list;
}

void apply(const QString &locale)
{
    const QStringList list = families(locale);
    static QStringList applied;
    if (!applied.isEmpty() && applied != list)
        dropCachedFontEngines();
    applied = list;
    QFont font = QApplication::font();
    font.setFamilies(list);
    QApplication::setFont(font);
}

} // namespace AppFont
