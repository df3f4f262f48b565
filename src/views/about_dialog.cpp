/*
 * Builds the About dialog and the licence page that opens from it. Build-time macros become an
 * AboutLinks value in fromBuild(), which the AboutDialog constructor turns into labels and
 * buttons. Both link addresses pass canOpen() when the dialog is built, and again in openLink()
 * when a button is clicked. The licence page fills its list and its text pane from one list of
 * entries, joined by the row number.
 */
#include "views/about_dialog.h"

#include "l10n/app_localizations.h"
#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtGlobal>

#ifndef CORVANE_AUTHOR_PAGE_LABEL
// Each of these defaults gives way to a definition from the build. A replacement has to be a
// narrow string literal in UTF-8, because fromBuild() hands it to QString::fromUtf8.
#define CORVANE_AUTHOR_PAGE_LABEL "Video site"
#endif
#ifndef CORVANE_AUTHOR_PAGE_URL
#define CORVANE_AUTHOR_PAGE_URL ""
#endif
#ifndef CORVANE_SOURCE_LABEL
#define CORVANE_SOURCE_LABEL "Source code"
#endif
#ifndef CORVANE_SOURCE_URL
#define CORVANE_SOURCE_URL ""
#endif
#ifndef CORVANE_LEGAL_NOTICE
#define CORVANE_LEGAL_NOTICE "© corvane contributors\nReleased under the terms of its licence"
#endif

AboutLinks AboutLinks::fromBuild()
{
    // The values follow the declaration order of the AboutLinks fields, so reordering the fields
    // means reordering this list. The replace() turns a backslash followed by the letter n into a
    // real line break, for a notice whose escape reaches the program as two characters: the four
    // characters A\nB become A, a break and B. The default notice already holds a real break and
    // passes through unchanged.
    return AboutLinks{QString::fromUtf8(CORVANE_AUTHOR_PAGE_LABEL), QUrl(QString::fromUtf8(CORVANE_AUTHOR_PAGE_URL)),
                      QString::fromUtf8(CORVANE_SOURCE_LABEL), QUrl(QString::fromUtf8(CORVANE_SOURCE_URL)),
                      QString::fromUtf8(CORVANE_LEGAL_NOTICE).replace(QStringLiteral("\\n"), QStringLiteral("\n"))};
}

namespace {

// Gives the dialog's link buttons one common look. The button belongs to the parent, but the
// caller still has to put it in a layout and connect its click.
QPushButton *linkButton(IconKind icon, const QString &label, QWidget *parent)
{
    auto *button = new QPushButton(Icons::icon(icon, Theme::primary()), label, parent);
    button->setProperty("role", QStringLiteral("link"));
    button->setCursor(Qt::PointingHandCursor);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter could then
    // follow a link nobody chose.
    button->setAutoDefault(false);
    button->setIconSize(QSize(20, 20));
    button->setMinimumHeight(40);
    return button;
}

} // namespace

bool AboutDialog::canOpen(const QUrl &url)
{
    // Only addresses a browser or the mail program can take.
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QStringLiteral("https") || scheme == QStringLiteral("http") || scheme == QStringLiteral("mailto");
}

// Repeats the check, since this is a public static method that can be called without a button. The
// && keeps a refused address from reaching the desktop, and the result is also false when the
// desktop itself reports failure.
bool AboutDialog::openLink(const QUrl &url)
{
    return canOpen(url) && QDesktopServices::openUrl(url);
}

AboutDialog::AboutDialog(const AboutLinks &links, std::function<void()> onEscapePod, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setModal(true);
    setWindowTitle(QStringLiteral("corvane"));
    setMinimumWidth(340);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 12);
    column->setSpacing(10);

    auto *name = new QLabel(QStringLiteral("corvane"), this);
    name->setObjectName(QStringLiteral("aboutProductName"));
    // A widget's font can't be edited in place, so a copy is changed and set back. The size is in
    // pixels and therefore independent of the point size of the application font.
    QFont nameFont = name->font();
    nameFont.setPixelSize(28);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);

    auto *notice = new QLabel(links.legalNotice, this);
    notice->setObjectName(QStringLiteral("aboutLegalNotice"));
    QFont small = notice->font();
    small.setPixelSize(11);
    notice->setFont(small);
    notice->setAlignment(Qt::AlignCenter);
    notice->setProperty("role", QStringLiteral("dim"));
    column->addWidget(notice);
    column->addSpacing(8);

    // A link without an address would do nothing: it is left out.
    const auto addLink = [this, column](IconKind icon, const QString &label, const QUrl &url) -> QPushButton * {
        // The null result ends up in _authorPage or _source, so users of those two getters must
        // test for it. The licence, escape pod and close buttons don't go through here and exist
        // in each dialog.
        if (!canOpen(url))
            return nullptr;
        QPushButton *button = linkButton(icon, label, this);
        // The address is captured by value: the click comes long after the constructor has
        // returned, when the links reference may no longer be valid.
        connect(button, &QPushButton::clicked, this, [url] { openLink(url); });
        column->addWidget(button);
        return button;
    };
    _authorPage = addLink(IconKind::Tv, links.authorPageLabel, links.authorPageUrl);
    _source = addLink(IconKind::Code, links.sourceLabel, links.sourceUrl);
    _license = linkButton(IconKind::Document, l10nText(u"ライセンス", u"许可证"), this);
    _escapePod = linkButton(IconKind::Rocket, l10nText(u"エスケープポッド", u"逃生舱"), this);
    column->addWidget(_license);
    column->addWidget(_escapePod);

    connect(_license, &QPushButton::clicked, this, [this] {
        // open() returns at once, so the page has to live on the heap. WA_DeleteOnClose frees it
        // when it is closed; without it, each click would leave one more hidden page behind until
        // this dialog is destroyed.
        auto *page = new LicensePage(this);
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->open();
    });
    connect(_escapePod, &QPushButton::clicked, this, [this, onEscapePod] {
        // Closing comes first so that whatever the callback shows is not blocked by this modal
        // dialog.
        close();
        // An empty std::function is allowed and means the button just closes the dialog; calling
        // it untested would throw.
        if (onEscapePod)
            onEscapePod();
    });

    column->addSpacing(6);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    _close = new QPushButton(l10nText(u"閉じる", u"关闭"), this);
    _close->setProperty("role", QStringLiteral("text"));
    // With this off here as well, the dialog has no default button and Enter in it presses nothing
    // by default.
    _close->setAutoDefault(false);
    connect(_close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(_close);
    column->addLayout(row);
}

QList<LicensePage::Entry> LicensePage::entries()
{
    // The order here is the order of the rows on the page. qVersion() reports the Qt library
    // loaded at run time, not the one compiled against, so the name stays right after the Qt
    // libraries are replaced.
    return {
        {QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion())), QStringLiteral("LGPL-3.0-only"),
         QStringLiteral("The Qt Toolkit is Copyright (C) The Qt Company Ltd. and other contributors.\n\n"
                        "Qt is used under the terms of the GNU Lesser General Public License version 3. "
                        "You may obtain its source code from the Qt Project and replace the Qt libraries this "
                        "application uses with your own build.")},
        {QStringLiteral("libmpv"), QStringLiteral("LGPL-2.1-or-later"),
         QStringLiteral("mpv and its client library libmpv are free software; you can redistribute them and/or "
                        "modify them under the terms of the GNU Lesser General Public License as published by the "
                        "Free Software Foundation; either version 2.1 of the License, or (at your option) any later "
                        "version.")},
        {QStringLiteral("FFmpeg"), QStringLiteral("LGPL-2.1-or-later / GPL-2.0-or-later"),
         QStringLiteral("FFmpeg is a trademark of Fabrice Bellard, originator of the FFmpeg project.\n\n"
                        "The ffmpeg executable is run as a separate program. FFmpeg is licensed under the GNU Lesser "
                        "General Public License version 2.1 or later; builds with optional GPL parts are licensed "
                        "under the GNU General Public License version 2 or later.")},
        {QStringLiteral("ICU"), QStringLiteral("Unicode-3.0"),
         QStringLiteral("Copyright © 2016 and later Unicode, Inc. and others.\n\n"
                        "Permission is hereby granted, free of charge, to any person obtaining a copy of the Unicode "
                        "data files and any associated documentation and software to deal in them without "
                        "restriction, provided that the copyright notice and this permission notice appear in all "
                        "copies. THE DATA FILES AND SOFTWARE ARE PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND.")},
        {QStringLiteral("libzip"), QStringLiteral("BSD-3-Clause"),
         QStringLiteral("Copyright (C) 1999-2017 Dieter Baron and Thomas Klausner.\n\n"
                        "Redistribution and use in source and binary forms, with or without modification, are "
                        "permitted provided that the copyright notice, this list of conditions and the disclaimer "
                        "are retained, and that the names of the authors are not used to endorse derived products "
                        "without permission. THIS SOFTWARE IS PROVIDED \"AS IS\" WITHOUT ANY WARRANTY.")},
        {QStringLiteral("QCoro"), QStringLiteral("MIT"),
         QStringLiteral("Copyright (c) 2021-2022 Daniel Vrátil.\n\n"
                        "Permission is hereby granted, free of charge, to any person obtaining a copy of this "
                        "software and associated documentation files, to deal in the Software without restriction. "
                        "The above copyright notice and this permission notice shall be included in all copies or "
                        "substantial portions of the Software. THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY "
                        "OF ANY KIND.")},
        {QStringLiteral("Kosugi Maru"), QStringLiteral("Apache-2.0"),
         QStringLiteral("Copyright 2010 The Kosugi Maru Project Authors.\n\n"
                        "Licensed under the Apache License, Version 2.0. You may not use this font except in "
                        "compliance with the License. Distributed on an \"AS IS\" BASIS, WITHOUT WARRANTIES OR "
                        "CONDITIONS OF ANY KIND, either express or implied.")},
    };
}

LicensePage::LicensePage(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("licensePage"));
    setWindowTitle(l10nText(u"ライセンス", u"许可证"));
    resize(720, 480);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    auto *header = new QLabel(QStringLiteral("corvane"), this);
    QFont headerFont = header->font();
    headerFont.setPixelSize(20);
    headerFont.setBold(true);
    header->setFont(headerFont);
    column->addWidget(header);

    auto *body = new QHBoxLayout;
    auto *list = new QListWidget(this);
    list->setObjectName(QStringLiteral("licenseList"));
    list->setFixedWidth(250);
    // The column has a fixed width and no horizontal scroll bar, so a long line such as
    // "LGPL-2.1-or-later / GPL-2.0-or-later" must be able to wrap.
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *text = new QTextBrowser(this);
    text->setObjectName(QStringLiteral("licenseText"));
    const QList<Entry> all = entries();
    // Item n of the list is entry n. Sorting or filtering the widget would break the lookup by row
    // below.
    for (const Entry &entry : all)
        list->addItem(entry.name + QLatin1Char('\n') + entry.license);
    // The lambda keeps its own copy of the entries, because the local list is gone once the
    // constructor ends. QList shares its data, so the copy is cheap.
    connect(list, &QListWidget::currentRowChanged, this, [text, all](int row) {
        // The row is -1 when the list has no current item; the text then stays as it was.
        if (row >= 0 && row < all.size())
            text->setPlainText(all[row].name + QStringLiteral("\n") + all[row].license + QStringLiteral("\n\n") + all[row].text);
    });
    // Has to follow the connect: moving from no row to row 0 emits the signal that fills the text
    // pane for the first time.
    list->setCurrentRow(0);
    body->addWidget(list);
    body->addWidget(text, 1);
    column->addLayout(body, 1);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *close = new QPushButton(l10nText(u"閉じる", u"关闭"), this);
    close->setProperty("role", QStringLiteral("text"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    column->addLayout(row);
}
