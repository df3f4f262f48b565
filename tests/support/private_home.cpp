/*
 * Makes one temporary folder tree per process and points the environment and FolderLocator into
 * it. A single static object does the work in its constructor, and the PrivateHome functions only
 * read paths from it, so the first call to any of them sets everything up. When that object is
 * destroyed at exit, the tree goes with it.
 */
#include "support/private_home.h"

#include "services/folder_locator.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

class Folders {
public:
    Folders()
    {
        // Below the temporary folder the process was started with; every
        // variable that names a user folder is pointed inside.
        _root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/corvane-home-XXXXXX"));
        // Ends the process rather than run on with the user's real folders.
        if (!_root->isValid()) {
            std::fprintf(stderr, "cannot make the private folders: %s\n", qPrintable(_root->errorString()));
            std::exit(1);
        }
        const QString base = _root->path();
        const QString home = base + QStringLiteral("/home");
        const QString runtime = base + QStringLiteral("/runtime");
        for (const QString &folder : {home, runtime, base + QStringLiteral("/tmp"), base + QStringLiteral("/documents")})
            QDir().mkpath(folder);
        // The XDG rules want the runtime folder open to its owner alone.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const std::pair<const char *, QString> variables[] = {
            {"HOME", home},
            {"XDG_CONFIG_HOME", home + QStringLiteral("/.config")},
            {"XDG_CACHE_HOME", home + QStringLiteral("/.cache")},
            {"XDG_DATA_HOME", home + QStringLiteral("/.local/share")},
            {"XDG_STATE_HOME", home + QStringLiteral("/.local/state")},
            {"XDG_RUNTIME_DIR", runtime},
            {"TMPDIR", base + QStringLiteral("/tmp")},
        };
        // Child processes started later inherit these values too.
        for (const auto &[name, value] : variables)
            qputenv(name, QFile::encodeName(value));
        // Both paths are built from _root, so it has to be set by now.
        FolderLocator::setDocumentsDirOverride(documents());
        FolderLocator::setTempDirOverride(temp());
    }

    QString root() const { return _root->path(); }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString documents() const { return root() + QStringLiteral("/documents"); }
    QString temp() const { return root() + QStringLiteral("/tmp"); }

private:
    std::unique_ptr<QTemporaryDir> _root;
};

Folders &folders()
{
    // Built once, on the first call, even if several threads arrive together.
    static Folders instance;
    return instance;
}

// Made before main() wherever this file is linked whole (the benchmarks),
// so that nothing they start sees the real folders.
[[maybe_unused]] const bool madeBeforeMain = (folders(), true);

} // namespace

namespace PrivateHome {

QString root() { return folders().root(); }
QString home() { return folders().home(); }
QString documents() { return folders().documents(); }
QString temp() { return folders().temp(); }

} // namespace PrivateHome
