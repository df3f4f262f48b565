#pragma once

#include <QString>

// Every benchmark process runs in folders of its own, made before main()
// below one temporary folder and removed at its exit: a fresh home with its
// XDG folders, a temporary folder, and the program's documents and
// temporary folders (FolderLocator). Whatever a benchmark, the program or a
// library under it writes lands there, never in the user's own folders.
namespace PrivateHome {

// The folder that holds all of them.
QString root();
QString home();
QString documents();
QString temp();

} // namespace PrivateHome
