/*
 * Builds a message box from a coloured frame inside outer margins, and text() reads the message
 * back from its label.
 */
#include "widgets/error_banner.h"

#include "widgets/theme.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

ErrorBanner::ErrorBanner(const QString &text, QWidget *parent) : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 0);
    auto *box = new QFrame(this);
    box->setObjectName(QStringLiteral("errorBannerBox"));
    // The name selector keeps the background and radius off the label inside.
    box->setStyleSheet(QStringLiteral("#errorBannerBox { background: %1; border-radius: 6px; }").arg(Theme::errorContainer().name()));
    auto *inner = new QVBoxLayout(box);
    inner->setContentsMargins(12, 12, 12, 12);
    _label = new QLabel(box);
    _label->setObjectName(QStringLiteral("errorBannerText"));
    // Markup in a message is shown literally, not interpreted.
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(true);
    _label->setText(text);
    _label->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    inner->addWidget(_label);
    outer->addWidget(box);
}

QString ErrorBanner::text() const
{
    return _label->text();
}
