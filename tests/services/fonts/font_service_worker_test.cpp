/*
 * Checks how the font service hands its work to another thread and gives results back. Each test
 * starts tasks and collects them with task_wait::wait, which returns the value or lets the work's
 * exception through. One test destroys the service while tasks are pending; the other checks the
 * exception type as well as the text.
 */
#include "services/fonts/font_service.h"
#include "services/service_errors.h"
#include "support/ass_test_fonts.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(FontServiceWorker, WorkRunsOffTheCallersThreadAndOutlivesTheService)
{
    TempFolders folders;
    auto service = std::make_unique<FontService>();
    QCoro::Task<OpenTypeFontFile> inspecting = service->inspectFontFile(AssTestFonts::notoSansCjkRegular());
    QCoro::Task<QByteArray> building = service->loadStandaloneFaceBytes(3, AssTestFonts::notoSansCjkRegular());
    QCoro::Task<> preparing = service->prepareFontForRendering(0, AssTestFonts::dejaVuSans());
    // Not done in place: the caller's thread went on.
    EXPECT_FALSE(inspecting.isReady());
    EXPECT_FALSE(building.isReady());
    // Destroyed before the first wait, so a task has to own what it needs and may not reach back
    // into the service.
    service.reset();
    EXPECT_EQ(task_wait::wait(std::move(inspecting)).faces.size(), 10);
    EXPECT_EQ(OpenTypeFontFile::parse(task_wait::wait(std::move(building))).faces[0].info.fullName,
              AssTestFonts::loadFace(AssTestFonts::notoSansCjkRegular(), 3).info.fullName);
    task_wait::wait(std::move(preparing));
}

TEST(FontServiceWorker, FailuresKeepTheirOwnType)
{
    TempFolders folders;
    FontService service;
    const QString missing = folders.documents() + QStringLiteral("/missing.ttf");
    try {
        task_wait::wait(service.loadSelectedFace(0, missing));
        FAIL() << "a missing file loaded";
    } catch (const PlainError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("フォントファイルが見つかりません：") + missing);
    }
    try {
        // Faces are numbered from 0, so 10 is the first number past the ten faces.
        task_wait::wait(service.loadSelectedFace(10, AssTestFonts::notoSansCjkRegular()));
        FAIL() << "face 10 of ten loaded";
    } catch (const OpenTypeFontException &e) {
        EXPECT_EQ(e.message, QStringLiteral("フォントフェイス番号が不正です：10"));
    }
}

} // namespace
