#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

class QPushButton;

// Where the About dialog's link buttons lead and what they and the legal
// notice say: values of the build.
struct AboutLinks {
    QString authorPageLabel;
    QUrl authorPageUrl;
    QString sourceLabel;
    QUrl sourceUrl;
    QString legalNotice;

    static AboutLinks fromBuild();
};

// The product name, the legal notice, the author page's and the source's
// link buttons (each only when the build gives it an address that can be
// opened), the licence page and the escape pod button.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // onEscapePod runs after the dialog has closed itself.
    AboutDialog(const AboutLinks &links, std::function<void()> onEscapePod, QWidget *parent = nullptr);

    // None when the link has no address.
    QPushButton *authorPageButton() const { return _authorPage; }
    QPushButton *sourceButton() const { return _source; }
    QPushButton *licenseButton() const { return _license; }
    QPushButton *escapePodButton() const { return _escapePod; }
    QPushButton *closeButton() const { return _close; }

    // Whether openLink takes the address: an absolute http, https or mailto one.
    static bool canOpen(const QUrl &url);
    // Opens the address with the platform's URL opener when it can handle
    // it; false (and nothing opened) otherwise.
    static bool openLink(const QUrl &url);

private:
    QPushButton *_authorPage = nullptr;
    QPushButton *_source = nullptr;
    QPushButton *_license;
    QPushButton *_escapePod;
    QPushButton *_close;
};

// The licences of the libraries the application is built on.
class LicensePage : public QDialog {
    Q_OBJECT
public:
    explicit LicensePage(QWidget *parent = nullptr);

    struct Entry {
        QString name;
        QString license;
        QString text;
    };
    static QList<Entry> entries();
};
