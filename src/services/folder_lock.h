#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// A folder of the temporary folder that a running instance uses holds the
// lock file "<folder>.lock" for as long as it lives, so that the start-up
// sweep of another instance leaves it alone and removes only what ended
// instances left behind.
namespace FolderLock {

inline constexpr QStringView suffix = u".lock";

// The lock of a folder about to be made (taken first, so that a sweep never
// sees the folder unlocked); none when another live process holds it.
std::unique_ptr<QLockFile> lockNewFolder(const QString &folder);

// Removes the folder, and its lock file, unless a running process holds the
// lock; false when one does. Links are not followed.
bool removeUnlessHeld(const QString &folder);

} // namespace FolderLock
