// The program's boxes: none waits, a text already on screen is not shown
// twice, and the question answers through its callback.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

#include "helpers/MessageHelper.h"

namespace {
QMessageBox* Shown(const QString& text)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->text() == text)
            return b;
    return nullptr;
}
}  // namespace

// Six calls with the same text yield only two boxes. So StandardError and Error must differ by
// title, and a repeat while a box with that title and text is open is dropped.
TEST(MessageBoxes, BoxesReturnAtOnceAndARepeatedTextShowsOnce)
{
    QWidget owner;
    TWidgetMessageBoxes boxes;
    boxes.SetOwner(&owner);
    QStringList told;
    // OnShown runs once per box actually put on screen, so "told" counts shown boxes, not calls.
    boxes.OnShown = [&](const QString& title, const QString& text) { told << title + u':' + text; };
    // Each call returns without anyone answering (a waiting box would never return here).
    for (int tick = 0; tick < 3; ++tick) {
        boxes.StandardError(QStringLiteral("disk gone"));
        boxes.Error(QStringLiteral("disk gone"));
    }
    boxes.Plain(QStringLiteral("locked"));
    boxes.Information(QStringLiteral("添加成功！"));
    // "disk gone" under two titles, plus "locked" and the information text, makes 2 + 1 + 1 = 4.
    EXPECT_EQ(boxes.OpenCount(), 4) << "one box per title and text";
    EXPECT_EQ(told.size(), 4);
    // The first visible box with this text is checked for modality.
    QMessageBox* error = Shown(QStringLiteral("disk gone"));
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->isModal()) << "the window stays usable";

    // Once closed, the same text may show again.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->windowTitle() == QStringLiteral("完成"))
            b->button(QMessageBox::Ok)->click();
    // Deletions posted with deleteLater run only when delivered here, so the open count is read
    // after the closed box is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(boxes.OpenCount(), 3);
    // With the earlier box gone, the same text opens a new box instead of being dropped.
    boxes.Information(QStringLiteral("添加成功！"));
    EXPECT_EQ(boxes.OpenCount(), 4);
}

TEST(MessageBoxes, TheAsyncQuestionAnswersThroughItsCallback)
{
    struct Case {
        const char* name;
        // A pressed button, or NoButton to reject the box as if closed from its frame.
        QMessageBox::StandardButton press;  // NoButton: the box is closed
        bool yes;
    };
    for (const Case& c : {Case{"是", QMessageBox::Yes, true}, Case{"否", QMessageBox::No, false},
                          Case{"closed without a choice", QMessageBox::NoButton, false}}) {
        SCOPED_TRACE(c.name);
        TWidgetMessageBoxes boxes;
        int answers = 0;
        bool answer = !c.yes;
        boxes.QuestionAsync(QStringLiteral("关机？"), [&](bool yes) {
            ++answers;
            answer = yes;
        });
        // QuestionAsync returns before any answer, so the callback has not run yet.
        EXPECT_EQ(answers, 0) << "asked, not yet answered";
        QMessageBox* box = Shown(QStringLiteral("关机？"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QStringLiteral("是"));
        EXPECT_EQ(box->button(QMessageBox::No)->text(), QStringLiteral("否"));
        // Rejecting stands for closing without a choice; the case expects that to answer false.
        if (c.press == QMessageBox::NoButton)
            box->reject();
        else
            box->button(c.press)->click();
        // Exactly one answer per box, whichever way it closes.
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(answer, c.yes);
        // Flushes the deferred deletion so the next case's Shown does not find this case's box.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The details wait behind a button: the box on screen is no taller than a
// short question, however long the details are, and still answers.
TEST(MessageBoxes, AQuestionKeepsItsDetailsBehindAButton)
{
    QWidget owner;
    // The owner is 600 high, so a box kept under 400 fits inside it.
    owner.resize(800, 600);
    TWidgetMessageBoxes boxes;
    boxes.SetOwner(&owner);
    QString details;
    // 200 blocks of two lines each, ending in \r, make details far taller than any screen.
    for (int i = 0; i < 200; ++i)
        details += QStringLiteral("*** in database main ***\rPage %1: btreeInitPage() returns error code 11\r").arg(i);
    bool answered = false;
    boxes.QuestionWithDetailsAsync(QStringLiteral("数据文件已损坏，无法读取。\r\r是否用最新的完好备份恢复？"), details,
                                   [&](bool yes) { answered = yes; });
    // The question was passed with \r and is looked up with \n.
    QMessageBox* box = Shown(QStringLiteral("数据文件已损坏，无法读取。\n\n是否用最新的完好备份恢复？"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->detailedText(), DisplayText(details));
    // Lets the box lay itself out before its size hint is read.
    QCoreApplication::processEvents();
    EXPECT_LT(box->sizeHint().height(), 400) << "the buttons stay on screen";
    box->button(QMessageBox::Yes)->click();
    EXPECT_TRUE(answered);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
