// The standard error alert: which texts it shows for which errors.
#include "ui/ZMErrorAlert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <gtest/gtest.h>

TEST(ZMErrorAlert, Texts)
{
    Error full(QStringLiteral("Zemlograf"), 1, QStringLiteral("The file could not be read."), QStringLiteral("Check the disk."));
    Error reasonOnly(QStringLiteral("Zemlograf"), 2);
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
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alert.isNull()); // gone once closed
}
