// The start-up's message about photos whose writing was cut short, as the user sees it: however
// many records it lists, the box fits the screen and its OK can be reached.
#include "export/ZMInPlaceWrite.h"
#include "ui/ZMAppServices.h"

#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

// Before: 40 records that could not be put back made a box 2,340 px tall, its OK below the
// screen's edge. A long list now scrolls inside a box that fits the screen; a short one stands in
// the box as before.
TEST(StartupRecoveryMessage, FitsTheScreenWithAnyNumberOfRecords)
{
    for (const int count : {1, 40}) {
        SCOPED_TRACE(count);
        QTemporaryDir dir;
        ZMInPlaceWrite::setRecordsFolder(dir.filePath("records"));
        for (int i = 0; i < count; ++i) {
            // A photo with two links whose write was cut short, deleted since: it is not made again.
            const QString photo = dir.filePath(QStringLiteral("a photo with a rather long name number %1.jpg").arg(i));
            ASSERT_TRUE(zmtest::writeFileBytes(photo, QByteArray("\xFF\xD8\xFF\xD9", 4)));
            QString problem;
            std::unique_ptr<ZMInPlaceWrite> write = ZMInPlaceWrite::begin(photo, &problem);
            ASSERT_TRUE(write) << problem.toStdString();
            ASSERT_TRUE(QFile::remove(photo));
        }
        const Error told = ZMInPlaceWrite::recoverInterruptedWritesForUser();
        ZMInPlaceWrite::setRecordsFolder({});
        ASSERT_FALSE(told.isNull());
        ASSERT_EQ(told.recoverySuggestion().count(QLatin1Char('\n')), count - 1);

        ZMAppServices::presentError(told, nullptr);
        QPointer<QMessageBox> box;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *candidate = qobject_cast<QMessageBox *>(widget); candidate && candidate->isVisible())
                box = candidate;
        ASSERT_TRUE(box);
        const QRect screen = box->screen()->availableGeometry();
        EXPECT_LE(box->frameGeometry().height(), screen.height());
        EXPECT_LE(box->frameGeometry().width(), screen.width());
        ASSERT_EQ(box->buttons().size(), 1);
        QAbstractButton *ok = box->buttons().first();
        EXPECT_TRUE(ok->isVisible());
        EXPECT_LE(ok->mapTo(box, QPoint(0, ok->height())).y(), box->height()) << "OK is outside the box";
        EXPECT_LE(ok->mapToGlobal(QPoint(0, ok->height())).y(), screen.bottom() + 1) << "OK is below the screen's edge";
        // Every line is there to read (in the box or in its scrolling list).
        QString shown = box->informativeText();
        for (QLabel *label : box->findChildren<QLabel *>())
            shown += label->text();
        for (const QString &line : told.recoverySuggestion().split(QLatin1Char('\n')))
            EXPECT_TRUE(shown.contains(line)) << line.toStdString();
        ok->click();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(box.isNull());
    }
}
