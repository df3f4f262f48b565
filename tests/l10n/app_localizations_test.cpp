/*
 * Checks how a device locale is turned into one of the supported app languages, and how the chosen
 * language then decides which texts are given. The last test switches the current localization,
 * which is shared by the whole process, and ends with Japanese set.
 */
#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(AppLocale, ChineseForAnyChineseDeviceLocaleJapaneseOtherwise)
{
    struct Case {
        std::optional<QString> device;
        const char *expected;
    };
    // The language part alone decides, whether the separator is an underscore or a hyphen and
    // whatever script, region or encoding follows. An unsupported, empty or absent locale gives
    // ja.
    const Case cases[] = {
        {QStringLiteral("zh"), "zh"},         {QStringLiteral("zh_CN"), "zh"},     {QStringLiteral("zh_TW"), "zh"},
        {QStringLiteral("zh_Hant_HK"), "zh"}, {QStringLiteral("zh-Hans"), "zh"},   {QStringLiteral("zh_CN.UTF-8"), "zh"},
        {QStringLiteral("ja_JP"), "ja"},      {QStringLiteral("en_US"), "ja"},     {QStringLiteral("ko_KR"), "ja"},
        {QStringLiteral("C"), "ja"},          {QStringLiteral(""), "ja"},          {std::nullopt, "ja"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(resolveAppLocale(c.device, supportedAppLocales()), QString::fromLatin1(c.expected))
            << (c.device ? c.device->toStdString() : "none");
    }
}

TEST(AppLocale, DeprecatedLanguageCodesAreMappedBeforeComparing)
{
    EXPECT_EQ(mappedLanguageCode(QStringLiteral("iw_IL")), QStringLiteral("he"));
    EXPECT_EQ(mappedLanguageCode(QStringLiteral("in")), QStringLiteral("id"));
    // A supported list given in a deprecated code still matches the current one.
    EXPECT_EQ(resolveAppLocale(QStringLiteral("he"), {QStringLiteral("ja"), QStringLiteral("iw")}), QStringLiteral("iw"));
    EXPECT_TRUE(isSupportedAppLocale(QStringLiteral("zh_TW")));
    EXPECT_FALSE(isSupportedAppLocale(QStringLiteral("en")));
}

TEST(AppLocale, LookupGivesTheVariantOrAnError)
{
    EXPECT_FALSE(lookupAppLocalizations(QStringLiteral("ja"))->isChinese());
    EXPECT_TRUE(lookupAppLocalizations(QStringLiteral("zh_CN"))->isChinese());
    // FAIL() reports and returns without throwing, so a lookup that wrongly succeeds is not
    // mistaken for the expected exception. Another exception type is not caught here and fails the
    // test as well.
    try {
        lookupAppLocalizations(QStringLiteral("en"));
        FAIL();
    } catch (const std::invalid_argument &error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(
            QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"en\"")));
    }
}

TEST(AppLocale, TextPicksTheCurrentLanguage)
{
    // Ownership passes to AppLocalizations, and the second call below replaces this object.
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsZh>());
    EXPECT_EQ(l10nText(u"ファイル", u"文件"), QStringLiteral("文件"));
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    EXPECT_EQ(l10nText(u"ファイル", u"文件"), QStringLiteral("ファイル"));
}
