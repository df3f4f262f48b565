#pragma once

#include <QString>

// The three folders the application works in. Tests redirect them to a
// temporary folder so that no test touches the real home folder.
class FolderLocator {
public:
    // The user's documents folder (the asset libraries live below it).
    static QString documentsDir();
    // The temporary folder (waveform PCM, export and preview files).
    static QString tempDir();
    // The folder of the running executable (bundled tools are looked up below it).
    static QString executableDir();

    static void setDocumentsDirOverride(const QString &path);
    static void setTempDirOverride(const QString &path);
    static void setExecutableDirOverride(const QString &path);
    static void clearOverrides();
};
