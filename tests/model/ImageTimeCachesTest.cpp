// The photo's sorting time: the recorded camera time read in the system's zone (the tests run in
// UTC), kept on the photo and worked out again, with a change notice, when the recorded time changes.
#include "ModelFixture.h"

#include "model/Image.h"

namespace {
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}
} // namespace

TEST(ImageTimeCachesTest, SortingDateTimeReadsTheRecordedTime)
{
    struct Case
    {
        const char *recorded;
        QDateTime expected;
    } cases[] = {
        {"2024:06:01 12:00:00", utc(2024, 6, 1, 12, 0, 0)},
        {"2024:06:01 12:00:00.25", utc(2024, 6, 1, 12, 0, 0, 250)},
        {"2024:06:01 12:00:00.256", utc(2024, 6, 1, 12, 0, 0, 250)}, // cut to two digits
        {"2024:06:01 12:00:00+02:00", utc(2024, 6, 1, 12, 0, 0)},    // the suffix is ignored
        {"2024:06:01", QDateTime()},
        {"0000:00:00 00:00:00", QDateTime()},
        {"", QDateTime()},
    };
    ModelFixture f;
    Image *image = Image::insertInManagedObjectContext(f.context.get());
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->sortingDateTime().isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.recorded);
        image->setDateTimeString(QString::fromLatin1(c.recorded));
        EXPECT_EQ(c.expected, image->sortingDateTime());
        EXPECT_EQ(c.expected, Image::sortingDateTimeFromString(QString::fromLatin1(c.recorded)));
        const QVariant value = image->value(QStringLiteral("sortingDateTime"));
        EXPECT_EQ(c.expected.isValid(), value.isValid());
        if (c.expected.isValid()) {
            EXPECT_EQ(c.expected, value.toDateTime());
        }
    }
}

// Before: the first sorting time stayed on the photo, so a photo whose times were read again
// (or corrected) kept its old place in the list.
TEST(ImageTimeCachesTest, SortingDateTimeFollowsTheRecordedTimeAndTellsObservers)
{
    ModelFixture f;
    Image *image = Image::insertInManagedObjectContext(f.context.get());
    ASSERT_TRUE(image);
    image->setDateTimeString(QStringLiteral("2024:06:01 12:00:00"));
    EXPECT_EQ(utc(2024, 6, 1, 12, 0, 0), image->sortingDateTime());
    UndoManager *undo = f.context->undoManager();
    undo->closeEventGroup();

    QStringList told;
    QObject::connect(image->notifier(), &ManagedObjectNotifier::valueChanged,
                     [&told](const QString &key) { told << key; });
    image->loadImageProperties({{QStringLiteral("dateTimeString"), QStringLiteral("2023:01:02 03:04:05")}});
    EXPECT_TRUE(told.contains(QStringLiteral("sortingDateTime")));
    EXPECT_EQ(utc(2023, 1, 2, 3, 4, 5), image->sortingDateTime());

    // Other changes leave it alone and announce nothing for it.
    told.clear();
    image->setDateTime(utc(2020, 1, 1, 0, 0, 0));
    image->setName(QStringLiteral("IMG_0001.JPG"));
    EXPECT_FALSE(told.contains(QStringLiteral("sortingDateTime")));
    EXPECT_EQ(utc(2023, 1, 2, 3, 4, 5), image->sortingDateTime());

    undo->closeEventGroup();
    undo->undo(); // the recorded time, the dateTime and the name
    EXPECT_EQ(utc(2024, 6, 1, 12, 0, 0), image->sortingDateTime());

    image->setDateTimeString(QString());
    EXPECT_FALSE(image->sortingDateTime().isValid());
}
