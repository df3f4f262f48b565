#pragma once

#include <QString>
#include <QStringList>

// Media for tests, made by the real ffmpeg executable.
namespace media_fixtures {

// Runs ffmpeg (from PATH) with "-y -loglevel error" and the arguments; true on exit code 0.
bool runFfmpeg(const QStringList &arguments, QString *errorOutput = nullptr);

// A mono sine tone of the given length as WAV.
QString makeTone(const QString &folder, const QString &fileName, double seconds, int frequency = 440);

// A small colour video (320x240, 25 fps) with an optional sine audio track.
// audioCodec: an ffmpeg encoder name such as "aac" or "pcm_s16le", empty for none.
QString makeVideo(const QString &folder, const QString &fileName, double seconds, const QString &audioCodec);

// The processes alive now (not ended, not zombies) that have this exact
// argument on their command line, from /proc; empty where there is none.
QList<qint64> processesWithArgument(const QString &argument);

// The names of this process's threads (libmpv names each of its own).
QStringList threadNames();

// Writes an executable shell script (a fake program for PATH lookups).
QString writeScript(const QString &path, const QByteArray &body);

// Puts a folder first on PATH for the lifetime of the object.
class PathPrepend {
public:
    explicit PathPrepend(const QString &folder);
    ~PathPrepend();
    PathPrepend(const PathPrepend &) = delete;
    PathPrepend &operator=(const PathPrepend &) = delete;

private:
    QByteArray _oldPath;
};

} // namespace media_fixtures
