/*
 * Creates the folders, then redirects the locator to them; the destructor clears all overrides, so
 * lifetimes of two objects must not overlap.
 */
#include "support/temp_folders.h"

#include "services/folder_locator.h"

#include <QDir>

TempFolders::TempFolders()
{
    QDir().mkpath(documents());
    QDir().mkpath(temp());
    QDir().mkpath(executable());
    FolderLocator::setDocumentsDirOverride(documents());
    FolderLocator::setTempDirOverride(temp());
    FolderLocator::setExecutableDirOverride(executable());
}

TempFolders::~TempFolders()
{
    FolderLocator::clearOverrides();
}
