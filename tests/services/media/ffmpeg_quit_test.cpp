// The application ending during a video export: a real export in a program
// of its own, ended with a real SIGTERM or SIGHUP as at a logout.
#include "services/media/ffmpeg_service.h"

#include "support/media_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// A red box for the whole video; a drawing needs no particular font.
const QByteArray kBoxAss =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,40,&H000000FF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.00,0:10:00.00,Default,,0,0,0,,{\\pos(100,80)\\p1}m 0 0 l 120 0 120 80 0 80{\\p0}\n";

} // namespace

// The child program reports its progress on standard output with the lines "encoding" and "ended".
// The test waits for the first, sends the signal and then checks the exit, the files and the
// processes.
TEST(FfmpegQuit, ASignalEndsTheEncodeAndRemovesThePartFile)
{
    TempFolders folders;
    QDir().mkpath(folders.temp());
    const QString fonts = folders.root() + QStringLiteral("/fonts");
    QDir().mkpath(fonts);
    const QString ass = folders.root() + QStringLiteral("/box.ass");
    {
        QFile file(ass);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kBoxAss);
    }
    // 300 s of video keep the encoder busy until the signal arrives; a short clip could be
    // finished by then and leave a complete output.
    const QString video = media_fixtures::makeVideo(folders.root(), QStringLiteral("long.mp4"), 300, QString());
    ASSERT_FALSE(video.isEmpty());

    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        // The signal number is part of the name, so the two passes share neither output nor
        // partial file, and leftovers of the first cannot decide the second.
        const QString output = folders.root() + QStringLiteral("/out_%1.mp4").arg(signal);
        const QString part = FfmpegService::partialOutputPath(output);
        QProcess child;
        child.setWorkingDirectory(folders.temp());
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QStringLiteral(CORVANE_QUIT_SIGNAL_EXPORT), {folders.temp(), ass, fonts, output, video});
        QByteArray said;
        const bool encoding = task_wait::until(
            [&] {
                // Output is collected over the polls because a line can arrive in pieces. A child
                // that has died also ends the wait, which is why the text is looked at again
                // afterwards.
                said += child.readAllStandardOutput();
                return said.contains("encoding\n") || child.state() == QProcess::NotRunning;
            },
            120000);
        ASSERT_TRUE(encoding && said.contains("encoding\n")) << said.toStdString();
        // The encoder is found by the partial path in its arguments. Finding it before the signal
        // gives the later check for no such process its meaning.
        const QList<qint64> encoders = media_fixtures::processesWithArgument(part);
        ASSERT_FALSE(encoders.isEmpty());
        ASSERT_TRUE(QFileInfo::exists(part));

        ::kill(pid_t(child.processId()), signal);
        ASSERT_TRUE(child.waitForFinished(60000));
        said += child.readAllStandardOutput();
        // A normal exit with code 0 shows that the child handled the signal and left by itself;
        // the default action of either signal would have ended it as a crash.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_TRUE(said.endsWith("ended\n")) << said.toStdString();
        EXPECT_FALSE(QFileInfo::exists(part));
        EXPECT_FALSE(QFileInfo::exists(output));
        // An EXPECT, not an ASSERT, so that the loop below still runs and kills the leftovers when
        // this fails.
        EXPECT_TRUE(media_fixtures::processesWithArgument(part).isEmpty());
        // An encoder left running would outlive the test's folders.
        for (const qint64 pid : media_fixtures::processesWithArgument(part))
            ::kill(pid_t(pid), SIGKILL);
    }
}
