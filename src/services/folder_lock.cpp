#include "services/folder_lock.h"

#include <QDir>

std::unique_ptr<QLockFile> FolderLock::lockNewFolder(const QString &folder)
{
    auto lock = std::make_unique<QLockFile>(folder + suffix.toString());
    // Stale only when its process has ended, never by age.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

bool FolderLock::removeUnlessHeld(const QString &folder)
{
    // Held by the sweep itself while the folder goes.
    const std::unique_ptr<QLockFile> lock = lockNewFolder(folder);
    if (!lock)
        return false;
    QDir(folder).removeRecursively();
    lock->unlock();
    return true;
}
