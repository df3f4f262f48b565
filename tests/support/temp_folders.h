#pragma once

#include <QString>
#include <QTemporaryDir>

// Points the FolderLocator at fresh documents, temporary and executable
// folders inside one temporary folder for the lifetime of the object.
class TempFolders {
public:
    TempFolders();
    ~TempFolders();
    TempFolders(const TempFolders &) = delete;
    TempFolders &operator=(const TempFolders &) = delete;

    QString root() const { return _root.path(); }
    QString documents() const { return _root.path() + QStringLiteral("/documents"); }
    QString temp() const { return _root.path() + QStringLiteral("/temp"); }
    QString executable() const { return _root.path() + QStringLiteral("/bin"); }

private:
    QTemporaryDir _root;
};
