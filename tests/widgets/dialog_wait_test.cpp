#include "widgets/dialog_wait.h"

#include "support/task_wait.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A dialog with a value to read.
class ValueDialog : public QDialog {
public:
    using QDialog::QDialog;
    int value = 0;
};

enum class Close { Accept, Reject, Escape, DestroyWindow };

struct Outcome {
    std::optional<int> asked;  // askDialog: read only when accepted
    std::optional<int> awaited; // awaitDialog: read whenever it closed
};

// Opens a dialog over a window with each helper, closes it the given way and
// gives both answers; checks that the dialog is gone afterwards.
Outcome closeWith(Close way)
{
    Outcome outcome;
    for (const bool asking : {true, false}) {
        auto window = std::make_unique<QWidget>();
        window->show();
        auto *dialog = new ValueDialog(window.get());
        QPointer<ValueDialog> watched(dialog);
        auto read = [](ValueDialog &shown) { return shown.value; };
        QCoro::Task<std::optional<int>> waiting =
            asking ? askDialog(dialog, read) : awaitDialog(dialog, [read](ValueDialog &shown) { return std::optional<int>(read(shown)); });
        EXPECT_TRUE(task_wait::until([&] { return dialog->isVisible(); }));
        EXPECT_TRUE(dialog->isModal() || dialog->windowModality() != Qt::NonModal);
        dialog->value = 7;
        switch (way) {
        case Close::Accept: dialog->accept(); break;
        case Close::Reject: dialog->reject(); break;
        case Close::Escape: QTest::keyClick(dialog, Qt::Key_Escape); break;
        case Close::DestroyWindow: window.reset(); break;
        }
        const std::optional<int> answer = task_wait::wait(std::move(waiting));
        (asking ? outcome.asked : outcome.awaited) = answer;
        // Deleted once read, however it closed.
        EXPECT_TRUE(task_wait::until([&] { return watched.isNull(); }));
    }
    return outcome;
}

TEST(DialogWait, ReadsTheDialogAfterItClosesThenDeletesIt)
{
    const struct {
        Close way;
        std::optional<int> asked;
        std::optional<int> awaited;
    } cases[] = {
        {Close::Accept, 7, 7},
        {Close::Reject, std::nullopt, 7},
        {Close::Escape, std::nullopt, 7},
        // Its window went away before it closed: not read, and the wait still ends.
        {Close::DestroyWindow, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const Outcome outcome = closeWith(c.way);
        EXPECT_EQ(outcome.asked, c.asked) << int(c.way);
        EXPECT_EQ(outcome.awaited, c.awaited) << int(c.way);
    }
}

} // namespace
