// A style sample run that hangs is ended: by its deadline, or by dropping the service.
#include "services/media/ffmpeg_service.h"
#include "services/service_errors.h"

#include "support/media_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

// Answers the lookup, then sleeps in place of the render (exec: the killed
// process is the sleeping one).
constexpr char kSleepingFfmpeg[] =
    "case \"$1\" in -version) echo 'ffmpeg version fake'; exit 0;; esac\n"
    "echo $$ > \"$FAKE_PID_FILE\"\n"
    "exec sleep 60\n";

// Puts a fake ffmpeg first on PATH that answers the version lookup and otherwise hangs, leaving
// its process id in a file so the tests can watch it.
class FfmpegPreviewDeadlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString bin = folders.root() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        media_fixtures::writeScript(bin + QStringLiteral("/ffmpeg"), kSleepingFfmpeg);
        path = std::make_unique<media_fixtures::PathPrepend>(bin);
        pidFile = folders.root() + QStringLiteral("/pid");
        qputenv("FAKE_PID_FILE", pidFile.toUtf8());
    }
    void TearDown() override { qunsetenv("FAKE_PID_FILE"); }

    qint64 startedPid() const
    {
        QFile file(pidFile);
        // 0 stands for not started yet: the file is missing, or still empty and parsed as 0.
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().trimmed().toLongLong();
    }
    // Signal 0 only asks whether the process exists. The guard is needed because kill(0, 0)
    // addresses the caller's own process group and would succeed.
    static bool alive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }
    bool previewFilesLeft() const
    {
        return !QDir(folders.temp()).entryList({QStringLiteral("ass_style_preview_*")}, QDir::Files).isEmpty();
    }

    TempFolders folders;
    std::unique_ptr<media_fixtures::PathPrepend> path;
    QString pidFile;
};

TEST_F(FfmpegPreviewDeadlineTest, DeadlineKillsTheRunAndFailsWithTheTimeOutText)
{
    EXPECT_EQ(FfmpegService::previewTimeoutMessage(FfmpegService::defaultPreviewDeadlineMs),
              QStringLiteral("ASS プレビュー画像の生成がタイムアウトしました（10 秒）。"));
    FfmpegService service;
    // Far below the 60 s sleep, so an early end can only come from the deadline.
    service.setPreviewDeadlineMs(700);
    try {
        task_wait::wait(service.renderAssPreview(QStringLiteral("[Script Info]\n"), folders.temp()), 60000);
        ADD_FAILURE() << "no failure";
    } catch (const PlainError &error) {
        EXPECT_EQ(error.message(), FfmpegService::previewTimeoutMessage(700));
    }
    const qint64 pid = startedPid();
    // Without this check the next one would pass trivially for a run that never started, as
    // alive(0) is false.
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(task_wait::until([&] { return !alive(pid); }));
    EXPECT_FALSE(previewFilesLeft());
}

TEST_F(FfmpegPreviewDeadlineTest, DroppingTheServiceKillsItsRun)
{
    auto service = std::make_unique<FfmpegService>();
    bool failed = false;
    // The values are passed as arguments, not captured: the lambda object is gone after this
    // statement, while the coroutine runs on with its copied parameters.
    auto task = [](FfmpegService *s, QString fonts, bool *failed) -> QCoro::Task<> {
        try {
            co_await s->renderAssPreview(QStringLiteral("[Script Info]\n"), fonts);
        } catch (const ServiceError &) {
            *failed = true;
        }
    }(service.get(), folders.temp(), &failed);
    // The service may be dropped only once the process runs and its files exist; otherwise their
    // absence at the end would prove nothing.
    ASSERT_TRUE(task_wait::until([&] { return startedPid() > 0; }, 30000));
    ASSERT_TRUE(previewFilesLeft());
    const qint64 pid = startedPid();
    service.reset();
    EXPECT_TRUE(task_wait::until([&] { return !alive(pid) && !previewFilesLeft() && failed; }, 30000));
}

} // namespace
