/*
 * Makes a name usable as a Windows file name in two steps, first the forbidden characters, then a
 * reserved stem.
 */
#include "services/windows_file_name.h"

#include <QStringList>

namespace {

bool isReservedDeviceName(const QString &stem)
{
    const QString upper = stem.toUpper();
    static const QStringList fixed = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL")};
    if (fixed.contains(upper))
        return true;
    // The size test comes first, so at(3) exists; "COM0" and "COM10" stay ordinary names.
    if (upper.size() == 4 && (upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT"))))
        return upper.at(3) >= u'1' && upper.at(3) <= u'9';
    return false;
}

} // namespace

QString windowsSafeFileName(const QString &name)
{
    QString safe = name;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == u'<' || u == u'>' || u == u':' || u == u'"' || u == u'/' || u == u'\\' || u == u'|'
            || u == u'?' || u == u'*')
            c = u'_';
    }
    const qsizetype dot = safe.indexOf(u'.');
    // Without a dot the whole name is the stem: "nul" becomes "nul_", while ".txt" has an empty
    // stem and stays.
    const qsizetype stemLength = dot < 0 ? safe.size() : dot;
    if (isReservedDeviceName(safe.left(stemLength)))
        safe.insert(stemLength, u'_');
    return safe;
}
