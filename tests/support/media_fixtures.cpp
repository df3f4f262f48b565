#include "support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace media_fixtures {

bool runFfmpeg(const QStringList &arguments, QString *errorOutput)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error")} + arguments);
    // Fails when no ffmpeg can be started; errorOutput is then left as the caller had it.
    if (!process.waitForStarted(10000))
        return false;
    process.waitForFinished(120000);
    if (errorOutput)
        *errorOutput = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString makeTone(const QString &folder, const QString &fileName, double seconds, int frequency)
{
    const QString path = folder + QLatin1Char('/') + fileName;
    const QString source = QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(frequency).arg(seconds);
    if (!runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source, path}))
        return {};
    return path;
}

QString makeVideo(const QString &folder, const QString &fileName, double seconds, const QString &audioCodec)
{
    const QString path = folder + QLatin1Char('/') + fileName;
    // ffmpeg applies options to the next file named, so each input needs its own "-f lavfi" before
    // its "-i", and encoder options come after both inputs.
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=c=0x202020:s=320x240:r=25:d=%1").arg(seconds)};
    if (!audioCodec.isEmpty())
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds);
    args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    if (path.endsWith(QLatin1String(".avi")))
        args << QStringLiteral("-c:v") << QStringLiteral("mpeg4");
    if (!audioCodec.isEmpty())
        args << QStringLiteral("-c:a") << audioCodec;
    // Ends the output with the shorter of the two streams.
    args << QStringLiteral("-shortest") << path;
    if (!runFfmpeg(args))
        return {};
    return path;
}

QList<qint64> processesWithArgument(const QString &argument)
{
    QList<qint64> found;
    // The kernel gives arguments as raw bytes with a NUL after each, so the match is on the
    // encoded bytes of one whole argument, never a part.
    const QByteArray wanted = QFile::encodeName(argument);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (!isNumber)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A zombie's command line reads empty.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(wanted))
            found.append(pid);
    }
    return found;
}

QString writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    return path;
}

QStringList threadNames()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Names end with a newline and are cut to 15 characters by the kernel.
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

// Keeps the whole old value, so nested objects must end in reverse order.
PathPrepend::PathPrepend(const QString &folder) : _oldPath(qgetenv("PATH"))
{
    qputenv("PATH", folder.toLocal8Bit() + ':' + _oldPath);
}

PathPrepend::~PathPrepend()
{
    qputenv("PATH", _oldPath);
}

} // namespace media_fixtures
