/*
 * Drives the settings rows, fields, progress dialog and bottom sheet as a user or calling code
 * would, then checks their visible state and emitted signals. Switch, slider and field results are
 * read right after each action. The dialog and the sheet finish later, so their tests wait through
 * task_wait::until, and a QPointer turning null proves that the widget was deleted.
 */
#include "widgets/bottom_sheet.h"
#include "widgets/outlined_field.h"
#include "widgets/progress_dialog.h"
#include "widgets/slider_row.h"
#include "widgets/switch_row.h"

#include "support/task_wait.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

TEST(SwitchRow, APressAnywhereFlipsIt)
{
    SwitchRow row(QStringLiteral("太字"));
    row.resize(400, 56);
    row.show();
    QSignalSpy toggled(&row, &SwitchRow::toggled);
    // The row is 400 wide, so x = 30 lands near the left end and x = 370 near the right. Both
    // presses must toggle, which shows that the whole row is the target.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(30, 28));
    EXPECT_TRUE(row.isChecked());
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(370, 28));
    EXPECT_FALSE(row.isChecked());
    EXPECT_EQ(toggled.count(), 2);
}

TEST(SliderRow, StepsByDivisionsAndShowsTheValueWhileHeld)
{
    // A range of 0 to 300 in 60 divisions makes each step 5 px. The callback turns a value into
    // the text shown by both the row and its drag label.
    SliderRow row(QStringLiteral("左右余白"), 0, 300, 60, [](double v) { return QString::number(int(v)) + QStringLiteral(" px"); });
    row.resize(400, 80);
    row.show();
    QSignalSpy changed(&row, &SliderRow::valueChanged);
    // A value from code is shown at its nearest division, without a signal.
    row.setValue(102);
    // 102 / 5 is 20.4, so the nearest division is 20 and the value becomes 100.
    EXPECT_EQ(row.value(), 100);
    EXPECT_EQ(row.valueText(), QStringLiteral("100 px"));
    EXPECT_EQ(changed.count(), 0);

    EXPECT_FALSE(row.dragLabel()->isVisible());
    row.slider()->setSliderDown(true);
    emit row.slider()->sliderPressed();
    // The inner slider counts divisions, not pixels: position 41 means 41 * 5 = 205. The row's own
    // signal must carry the converted 205.
    row.slider()->setValue(41);
    EXPECT_TRUE(row.dragLabel()->isVisible());
    EXPECT_EQ(row.dragLabel()->text(), QStringLiteral("205 px"));
    EXPECT_EQ(row.valueText(), QStringLiteral("205 px"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_DOUBLE_EQ(changed.last().at(0).toDouble(), 205.0);
    row.slider()->setSliderDown(false);
    emit row.slider()->sliderReleased();
    EXPECT_FALSE(row.dragLabel()->isVisible());
}

TEST(OutlinedField, KindsAndTheirParts)
{
    OutlinedField editable(OutlinedField::Kind::editableDropDown, QStringLiteral("高さ (px)"));
    editable.setItems({QStringLiteral("720"), QStringLiteral("1080")});
    ASSERT_NE(editable.lineEdit(), nullptr);
    ASSERT_NE(editable.comboBox(), nullptr);
    editable.lineEdit()->setText(QStringLiteral("999"));
    // 999 is in neither list, so it survives only if refilling the items leaves typed text alone.
    // The count of 3 afterwards shows that setItems replaces the old entries; appending would give
    // 5.
    editable.setItems({QStringLiteral("720"), QStringLiteral("1080"), QStringLiteral("1440")});
    EXPECT_EQ(editable.lineEdit()->text(), QStringLiteral("999"));
    EXPECT_EQ(editable.comboBox()->count(), 3);

    OutlinedField readOnly(OutlinedField::Kind::readOnly, QStringLiteral("幅 (px)"));
    ASSERT_NE(readOnly.lineEdit(), nullptr);
    EXPECT_TRUE(readOnly.lineEdit()->isReadOnly());
    EXPECT_EQ(readOnly.comboBox(), nullptr);

    OutlinedField dropDown(OutlinedField::Kind::dropDown, QStringLiteral("字幕配置"));
    EXPECT_EQ(dropDown.lineEdit(), nullptr);
    ASSERT_NE(dropDown.comboBox(), nullptr);
    EXPECT_FALSE(dropDown.comboBox()->isEditable());
}

TEST(ProgressDialog, OnlyItsOwnerClosesIt)
{
    // Covers rounding to one decimal and clamping to 0..1. 0.00049 is 0.049% and rounds down,
    // 0.0005 is 0.05% and rounds up, and 0.99999 already reads as 100.0%. 1.5 and -1 are held at
    // the ends.
    const std::pair<double, const char *> percents[] = {
        {0.0, "0.0%"}, {0.457, "45.7%"}, {0.00049, "0.0%"}, {0.0005, "0.1%"}, {0.99999, "100.0%"}, {1.0, "100.0%"}, {1.5, "100.0%"}, {-1, "0.0%"}};
    for (const auto &[progress, text] : percents)
        EXPECT_EQ(ProgressDialog::percentTextFor(progress), QString::fromLatin1(text)) << progress;

    QPointer<ProgressDialog> dialog = new ProgressDialog(QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("キャンセル"));
    QSignalSpy pressed(dialog.data(), &ProgressDialog::buttonPressed);
    // open() returns at once, unlike exec(), so the test can go on acting on the visible dialog.
    dialog->open();
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    // Escape, close() and reject() are the usual ways to dismiss a QDialog, and each must leave
    // this one showing.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible());
    // The button merely reports the press; the owner decides when to call finish(), which both
    // closes and deletes the dialog.
    dialog->button()->click();
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_TRUE(dialog->isVisible());
    dialog->finish();
    EXPECT_TRUE(task_wait::until([&] { return !dialog; }));
}

TEST(BottomSheet, CappedHeightScrollsItsList)
{
    QWidget host;
    host.resize(500, 1000);
    host.show();
    // Three rows take 120 px and fit under the cap, while sixty need 2400 px and must scroll.
    for (int rows : {3, 60}) {
        auto *sheet = new BottomSheet(&host);
        sheet->setHeightCap(0.72);
        sheet->contentLayout()->addWidget(new QLabel(QStringLiteral("header")));
        for (int i = 0; i < rows; ++i) {
            auto *row = new QLabel(QStringLiteral("row %1").arg(i));
            row->setFixedHeight(40);
            sheet->scrollingLayout()->addWidget(row);
        }
        sheet->open();
        // QRect::bottom() is top + height - 1, so a panel resting on the lower edge of the 1000 px
        // host has bottom 999. The height is read only once the panel has arrived there.
        ASSERT_TRUE(task_wait::until([&] { return sheet->panel()->geometry().bottom() == host.height() - 1; }));
        const int height = sheet->panel()->height();
        if (rows == 3) {
            // As tall as needed: every row shows without scrolling.
            EXPECT_LT(height, 720);
            EXPECT_GE(height, 3 * 40);
            EXPECT_EQ(sheet->scrollArea()->verticalScrollBar()->maximum(), 0);
        } else {
            // 0.72 of the host's 1000 px is 720, so this number has to change along with the host
            // size or the cap.
            EXPECT_EQ(height, 720);
            EXPECT_GT(sheet->scrollArea()->verticalScrollBar()->maximum(), 0);
        }
        sheet->close();
        QPointer<BottomSheet> gone(sheet);
        ASSERT_TRUE(task_wait::until([&] { return !gone; }));
    }
}
