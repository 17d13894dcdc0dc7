// The standard error alert: which texts it shows for which errors.
#include "ui/ZMErrorAlert.h"

#include "ui/ZMAlertQueue.h"
#include "ui/ZMAppServices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <gtest/gtest.h>

// Checks the error alert from its texts up to its place in the queue. The first test opens no
// window: it compares what zm_errorAlertTexts makes of an error and an optional custom message.
// The other two open real message boxes, click their only or first button and deliver the pending
// events before they look again. Each box has to be answered or deleted by the end, because
// visibleBoxes() searches the whole application and would count one left over from another test.
TEST(ZMErrorAlert, Texts)
{
    Error full(QStringLiteral("Zemlograf"), 1, QStringLiteral("The file could not be read."), QStringLiteral("Check the disk."));
    Error reasonOnly(QStringLiteral("Zemlograf"), 2);
    // The reason is put in the user info and the description stays unset, so the two sources can
    // be told apart.
    reasonOnly.setUserInfoValue(ZMFailureReasonKey, QStringLiteral("The disk is full."));
    const Error empty(QStringLiteral("Zemlograf"), 3);
    const Error described(QStringLiteral("Zemlograf"), 4, QStringLiteral("No permission."));
    const Error suggestionOnly(QStringLiteral("Zemlograf"), 5, QString(), QStringLiteral("Try again."));

    struct Case
    {
        Error error;
        QString custom;
        QString message;
        QString informative;
    };
    // The custom text takes the place of "An error occurred". It also changes the fallback:
    // reasonOnly alone gives "The disk is full.", but with "Export failed" it gives "An unknown
    // error occurred.", as empty does.
    const QList<Case> cases = {
        {full, {}, "An error occurred", "The file could not be read.\n\nCheck the disk."},
        {described, {}, "An error occurred", "No permission."},
        {reasonOnly, {}, "An error occurred", "The disk is full."},
        {empty, {}, "An error occurred", "Unknown error."},
        {suggestionOnly, {}, "An error occurred", "Try again."},
        {full, "Export failed", "Export failed", "The file could not be read.\n\nCheck the disk."},
        {reasonOnly, "Export failed", "Export failed", "An unknown error occurred."},
        {empty, "Export failed", "Export failed", "An unknown error occurred."},
    };
    for (const Case &c : cases) {
        const ZMErrorAlertTexts texts = zm_errorAlertTexts(c.error, c.custom);
        // Codes 1, 2 and 3 each stand in two rows; the expected message printed with a failure
        // tells which row it was.
        EXPECT_EQ(texts.messageText, c.message) << c.error.code();
        EXPECT_EQ(texts.informativeText, c.informative) << c.error.code();
    }
}

TEST(ZMErrorAlert, ShownAsASheetOnTheWindow)
{
    QWidget window;
    window.show();
    QPointer<QMessageBox> alert = presentErrorAlert(Error(QStringLiteral("Zemlograf"), 3), {}, &window);
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->icon(), QMessageBox::Critical);
    EXPECT_EQ(alert->text(), QStringLiteral("An error occurred"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Unknown error."));
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->text(), QStringLiteral("OK"));
    alert->buttons().first()->click();
    // The closed box is deleted by a posted event, and no event loop runs here to deliver it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alert.isNull()); // gone once closed
}

namespace {

// Sheets count as top-level widgets although they have a parent. Boxes still waiting for their
// turn are hidden and left out.
QList<QMessageBox *> visibleBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes << box;
    return boxes;
}

// Runs several rounds because handling one event can post another, and sends deferred deletes
// explicitly because processEvents() leaves them out.
void flush()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

// Errors that come one after the other (at start-up: the reason, then what follows from it) are
// shown one at a time, in the order they came. Before, each opened at once exactly over the one
// before, so the last hid the first.
TEST(ZMErrorAlert, ErrorsTakeTurnsInTheOrderTheyCame)
{
    const QStringList messages{QStringLiteral("There is no folder for data"), QStringLiteral("Places can\u2019t be saved"),
                               QStringLiteral("Settings & places [1] are kept until quit")};
    for (const QString &message : messages)
        ZMAppServices::presentError(Error(QStringLiteral("Test"), 1, message));
    flush();
    QStringList read;
    for (int i = 0; i < messages.size(); ++i) {
        const QList<QMessageBox *> boxes = visibleBoxes();
        // Two boxes would mean they overlap, none that the queue has stopped; first() below also
        // needs one.
        ASSERT_EQ(boxes.size(), 1) << "boxes open at once after " << i << " answered";
        read << boxes.first()->text();
        boxes.first()->buttons().first()->click();
        flush();
    }
    EXPECT_EQ(read, messages);
    EXPECT_TRUE(visibleBoxes().isEmpty());

    // On a window: the alerts of that window take turns too, as sheets.
    QWidget window;
    window.resize(400, 300);
    window.show();
    QPointer<QMessageBox> first = presentErrorAlert(Error(QStringLiteral("Test"), 2, QStringLiteral("first")), {}, &window);
    QPointer<QMessageBox> second = presentErrorAlert(Error(QStringLiteral("Test"), 3, QStringLiteral("second")), {}, &window);
    flush();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    // The count takes in the open alert as well as the waiting one.
    EXPECT_EQ(ZMAlertQueue::count(&window), 2);
    first->buttons().first()->click();
    flush();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    // An alert deleted while it is open lets the next one open all the same.
    QPointer<QMessageBox> third = presentErrorAlert(Error(QStringLiteral("Test"), 4, QStringLiteral("third")), {}, &window);
    // Deleted with no button clicked, while the third alert waits behind it.
    delete second.data();
    flush();
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->isVisible());
    third->buttons().first()->click();
    flush();
    EXPECT_EQ(ZMAlertQueue::count(&window), 0);
}
