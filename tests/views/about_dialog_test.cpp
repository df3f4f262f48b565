/*
 * Opens the about dialog with each mix of usable and unusable link addresses and checks which link
 * buttons exist, what they say and how many buttons there are in total.
 */
#include "views/about_dialog.h"

#include "l10n/app_localizations.h"

#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

TEST(AboutDialog, ShowsALinkOnlyWithAnAddressItCanOpen)
{
    // The dialog's texts come from the current localization, so one is set before it is built.
    AppLocalizations::setCurrent(std::make_unique<AppLocalizationsJa>());
    const QUrl page(QStringLiteral("https://video.example/corvane"));
    const QUrl source(QStringLiteral("mailto:source@example.org"));
    const struct {
        QUrl authorPage;
        QUrl source;
    } cases[] = {
        {page, source},
        {page, QUrl()},
        {QUrl(), source},
        {QUrl(), QUrl()},
        // Not an address a browser takes.
        {QUrl(QStringLiteral("javascript:alert(1)")), QUrl(QStringLiteral("relative/path"))},
    };
    for (const auto &c : cases) {
        const AboutLinks links{QStringLiteral("Videos"), c.authorPage, QStringLiteral("Code"), c.source, QStringLiteral("notice")};
        AboutDialog about(links, {});
        // Child widgets report themselves visible only once their window is shown.
        about.show();
        const QString name = c.authorPage.toString() + u' ' + c.source.toString();
        // Only the two good addresses count as present; the script and relative ones differ from
        // them, so no button is expected.
        const bool hasPage = c.authorPage == page;
        const bool hasSource = c.source == source;
        // Stops here on a mismatch, as the checks below go through the pointer.
        ASSERT_EQ(about.authorPageButton() != nullptr, hasPage) << name.toStdString();
        ASSERT_EQ(about.sourceButton() != nullptr, hasSource) << name.toStdString();
        if (hasPage) {
            EXPECT_TRUE(about.authorPageButton()->isVisible());
            EXPECT_EQ(about.authorPageButton()->text(), QStringLiteral("Videos"));
        }
        if (hasSource) {
            EXPECT_TRUE(about.sourceButton()->isVisible());
            EXPECT_EQ(about.sourceButton()->text(), QStringLiteral("Code"));
        }
        // Only the dialog's own buttons besides.
        EXPECT_EQ(about.findChildren<QPushButton *>().size(), 3 + int(hasPage) + int(hasSource)) << name.toStdString();
        EXPECT_TRUE(about.licenseButton()->isVisible());
        EXPECT_TRUE(about.escapePodButton()->isVisible());
    }
}

} // namespace
