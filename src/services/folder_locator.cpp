/*
 * Answers each folder query from a process-wide override when one is set and otherwise from Qt's
 * standard locations, so a changed override takes effect on the next call.
 */
#include "services/folder_locator.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace {
struct Overrides {
    QString documents;
    QString temp;
    QString executable;
};

// The function-local static is built on first use, so a setter may run before any lookup.
Overrides &overrides()
{
    static Overrides value;
    return value;
}
} // namespace

QString FolderLocator::documentsDir()
{
    if (!overrides().documents.isEmpty())
        return overrides().documents;
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return dir.isEmpty() ? QDir::homePath() : dir;
}

QString FolderLocator::tempDir()
{
    if (!overrides().temp.isEmpty())
        return overrides().temp;
    return QDir::tempPath();
}

QString FolderLocator::executableDir()
{
    if (!overrides().executable.isEmpty())
        return overrides().executable;
    return QCoreApplication::applicationDirPath();
}

void FolderLocator::setDocumentsDirOverride(const QString &path) { overrides().documents = path; }
void FolderLocator::setTempDirOverride(const QString &path) { overrides().temp = path; }
void FolderLocator::setExecutableDirOverride(const QString &path) { overrides().executable = path; }
// Empty strings mean no override, so a fresh value restores all three lookups.
void FolderLocator::clearOverrides() { overrides() = Overrides{}; }
