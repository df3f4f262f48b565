#pragma once

#include <QLocale>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

class QWidget;

// The active localisation. It holds no texts: every place of use passes its
// Japanese and its Chinese text and gets the one for this localisation.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    virtual QString localeName() const = 0;
    virtual bool isChinese() const = 0;

    QString text(QStringView ja, QStringView zh) const { return (isChinese() ? zh : ja).toString(); }

    // The localisation in effect for the given widget. The application has a
    // single localisation scope, so every widget gets the same one; never null.
    static const AppLocalizations &of(const QWidget *context = nullptr);

    // The process-wide localisation; starts Japanese. CorvaneApp sets it from
    // the system locale, tests switch it directly.
    static void setCurrent(std::unique_ptr<AppLocalizations> localizations);
};

class AppLocalizationsJa final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("ja"); }
    bool isChinese() const override { return false; }
};

class AppLocalizationsZh final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("zh"); }
    bool isChinese() const override { return true; }
};

// Language code after the standard mapping of deprecated codes ("iw" -> "he").
QString mappedLanguageCode(const QLocale &locale);
QString mappedLanguageCode(const QString &localeName);

// The languages the interface has, in order of preference.
std::vector<QString> supportedAppLocales();

// true for a locale whose mapped language is one of the supported ones.
bool isSupportedAppLocale(const QString &localeName);

// Japanese for "ja", Chinese for "zh"; any other throws std::invalid_argument.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString &localeName);

// The frame's locale choice: the first supported locale whose language code
// equals the device's (country and script ignored), "ja" when there is none.
QString resolveAppLocale(const std::optional<QString> &deviceLocale, const std::vector<QString> &supported);

// Shorthand for the text of the current localisation.
inline QString l10nText(QStringView ja, QStringView zh)
{
    return AppLocalizations::of().text(ja, zh);
}
