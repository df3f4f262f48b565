/*
 * Holds the one localisation object of the process and turns locale names into the languages the
 * interface has. Names are first reduced to a lower-case language code with deprecated codes
 * replaced, and the support check, the lookup and the resolver all compare that form. The resolver
 * falls back to Japanese, while the lookup throws for an unsupported language, so names from
 * outside should be resolved before they are looked up.
 */
#include "l10n/app_localizations.h"

#include <QHash>
#include <QRegularExpression>

#include <stdexcept>

namespace {

std::unique_ptr<AppLocalizations> &currentLocalizations()
{
    // Created on first use, so it is ready even for a caller that runs during static
    // initialisation.
    static std::unique_ptr<AppLocalizations> current = std::make_unique<AppLocalizationsJa>();
    return current;
}

// The language part of a locale name such as "zh_Hant_TW", "zh-CN" or "ja".
QString languagePart(const QString &localeName)
{
    QString name = localeName.trimmed();
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[-_.@]")));
    if (cut >= 0)
        name.truncate(cut);
    return name.toLower();
}

} // namespace

const AppLocalizations &AppLocalizations::of(const QWidget *)
{
    return *currentLocalizations();
}

void AppLocalizations::setCurrent(std::unique_ptr<AppLocalizations> localizations)
{
    // A null argument is ignored, which keeps the reference from of() valid to form. A replacement
    // destroys the old object, so callers must not keep that reference across a switch.
    if (localizations)
        currentLocalizations() = std::move(localizations);
}

QString mappedLanguageCode(const QString &localeName)
{
    // The deprecated ISO 639 codes that are still reported by some systems.
    static const QHash<QString, QString> deprecated = {
        {QStringLiteral("in"), QStringLiteral("id")}, {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},
    };
    const QString code = languagePart(localeName);
    // The code is also the default value, so one that is not in the table comes back unchanged.
    return deprecated.value(code, code);
}

QString mappedLanguageCode(const QLocale &locale)
{
    return mappedLanguageCode(locale.name());
}

std::vector<QString> supportedAppLocales()
{
    return {QStringLiteral("ja"), QStringLiteral("zh")};
}

bool isSupportedAppLocale(const QString &localeName)
{
    const QString code = mappedLanguageCode(localeName);
    return code == QStringLiteral("ja") || code == QStringLiteral("zh");
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString &localeName)
{
    const QString code = mappedLanguageCode(localeName);
    if (code == QStringLiteral("ja"))
        return std::make_unique<AppLocalizationsJa>();
    if (code == QStringLiteral("zh"))
        return std::make_unique<AppLocalizationsZh>();
    throw std::invalid_argument(
        (QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"") + localeName
         + QStringLiteral("\"."))
            .toStdString());
}

QString resolveAppLocale(const std::optional<QString> &deviceLocale, const std::vector<QString> &supported)
{
    if (!deviceLocale || deviceLocale->trimmed().isEmpty())
        return QStringLiteral("ja");
    const QString device = mappedLanguageCode(*deviceLocale);
    for (const QString &candidate : supported) {
        // The candidate is returned as the list spells it: "zh_TW" against "ja" and "zh" gives
        // "zh", and "fr_FR" ends at the "ja" below.
        if (mappedLanguageCode(candidate) == device)
            return candidate;
    }
    return QStringLiteral("ja");
}
