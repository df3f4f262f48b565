#pragma once

#include <QString>

// Every test and benchmark process runs in folders of its own, made below
// one temporary folder on first use (benchmarks: before main()) and removed
// at its exit: a fresh home with its XDG folders, a temporary folder, and the
// program's documents and temporary folders (FolderLocator). Whatever a test,
// the program or a library under it (libmpv's sound output, fontconfig)
// writes lands there, never in the user's own folders. Use it before any Qt
// application object exists.
namespace PrivateHome {

// The folder that holds all of them.
QString root();
QString home();
QString documents();
QString temp();

} // namespace PrivateHome
