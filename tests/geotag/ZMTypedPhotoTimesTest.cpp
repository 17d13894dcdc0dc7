// Which photos follow the camera and which have times set by hand, whole or a slice at a time,
// and the question about them.

#include "GeotagSheetFixture.h"

#include "ui/ZMSheetViewController.h"

#include "geotag/ZMTypedPhotoTimes.h"
#include <QElapsedTimer>
#include <QTimeZone>

using namespace geotagtest;

namespace {

// The time the camera gave a photo before a change: its recorded time, read on this computer.
QDateTime before(Image *photo)
{
    return QDateTime::fromString(photo->dateTimeString(), QStringLiteral("yyyy:MM:dd HH:mm:ss")).toUTC();
}

} // namespace

TEST(ZMTypedPhotoTimes, PhotosFollowTheCameraOrKeepATimeSetByHand)
{
    GeotagProject project;
    const auto after = [](Image *photo) {
        // The change moves only the photos recorded in the morning.
        const QDateTime old = before(photo);
        return old.time().hour() < 12 ? old.addSecs(-60) : old;
    };
    const struct
    {
        const char *name;
        const char *recorded;
        std::optional<int> typedOffset; // seconds from the camera's time; none: no time at all
        bool cameraTime;                // the stored time is the camera's own
        const char *expected;           // following, typed, untouched
    } cases[] = {
        {"camera's", "2024:06:01 09:00:00", std::nullopt, true, "following"},
        {"no time yet", "2024:06:01 09:00:00", std::nullopt, false, "following"},
        {"typed, moved by the change", "2024:06:01 09:00:00", 3600, false, "typed"},
        {"typed, not moved by the change", "2024:06:01 15:00:00", 3600, false, "untouched"},
        {"typed a second off", "2024:06:01 10:00:00", 1, false, "typed"},
        {"typed as the change gives it", "2024:06:01 11:00:00", -60, false, "following"},
    };
    QList<Image *> photos;
    QHash<Image *, QString> expected;
    for (const auto &c : cases) {
        Image *photo = project.photo(QString::fromLatin1(c.name), QDateTime());
        photo->setDateTimeString(QString::fromLatin1(c.recorded));
        if (c.cameraTime)
            photo->setTimestamp(before(photo));
        else if (c.typedOffset)
            photo->setTimestamp(before(photo).addSecs(*c.typedOffset));
        photos << photo;
        expected.insert(photo, QString::fromLatin1(c.expected));
    }
    const auto check = [&](const ZMTypedPhotoTimes::Split &split) {
        for (Image *photo : photos) {
            SCOPED_TRACE(photo->name().toStdString());
            QString where = split.following.contains(photo) ? QStringLiteral("following")
                            : split.typed.contains(photo)   ? QStringLiteral("typed")
                            : split.untouched.contains(photo) ? QStringLiteral("untouched")
                                                              : QString();
            EXPECT_EQ(where, expected.value(photo));
        }
        EXPECT_EQ(ZMTypedPhotoTimes::toRecompute(split, true), split.following);
        EXPECT_EQ(ZMTypedPhotoTimes::toRecompute(split, false), split.following + split.typed);
    };
    check(ZMTypedPhotoTimes::split(photos, before, after));

    // A slice at a time (here a photo a turn, as the slices of a large project would), the same.
    QList<Image *> many;
    for (int i = 0; i < 200; ++i)
        many += photos;
    QObject context;
    std::optional<ZMTypedPhotoTimes::Split> sliced;
    ZMTypedPhotoTimes::splitInSlices(
        &context, many,
        [](Image *photo) {
            QElapsedTimer wait; // each photo takes a while, so a slice holds only a few
            wait.start();
            while (wait.nsecsElapsed() < 100000) {
            }
            return before(photo);
        },
        after, [&sliced](const ZMTypedPhotoTimes::Split &split) { sliced = split; }, 1);
    EXPECT_FALSE(sliced) << "a large set is split over turns of the event loop";
    ASSERT_TRUE(waitFor([&] { return sliced.has_value(); }));
    EXPECT_EQ(sliced->following.size() + sliced->typed.size() + sliced->untouched.size(), 200 * 6);
    EXPECT_EQ(sliced->typed.size(), 200 * 2);

    // The context gone, nothing is answered.
    std::optional<ZMTypedPhotoTimes::Split> unanswered;
    {
        QObject gone;
        ZMTypedPhotoTimes::splitInSlices(&gone, many, before, after,
                                         [&unanswered](const ZMTypedPhotoTimes::Split &split) { unanswered = split; }, 0);
    }
    settle(50);
    EXPECT_FALSE(unanswered);
}

TEST(ZMTypedPhotoTimes, TheQuestionSaysHowManyAndNamesTheFirst)
{
    GeotagProject project;
    QList<Image *> photos;
    for (int i = 1; i <= 5; ++i)
        photos << project.photo(QStringLiteral("IMG_%1.jpg").arg(i), kNoon);
    const struct
    {
        int count;
        const char *text;
        const char *informative;
    } cases[] = {
        {1, "Keep the time typed for \u201cIMG_1.jpg\u201d?",
         "The time of \u201cIMG_1.jpg\u201d was set by hand, not by the camera settings. The camera settings would replace it."},
        {3, "Keep the times typed for 3 photos?",
         "The times of \u201cIMG_1.jpg\u201d, \u201cIMG_2.jpg\u201d, \u201cIMG_3.jpg\u201d were set by hand, not by the camera "
         "settings. The camera settings would replace them."},
        {5, "Keep the times typed for 5 photos?",
         "The times of \u201cIMG_1.jpg\u201d, \u201cIMG_2.jpg\u201d, \u201cIMG_3.jpg\u201d and 2 more were set by hand, not "
         "by the camera settings. The camera settings would replace them."},
    };
    for (const auto &c : cases) {
        const QList<Image *> typed = photos.mid(0, c.count);
        EXPECT_EQ(ZMTypedPhotoTimes::questionText(typed), QString::fromUtf8(c.text));
        EXPECT_EQ(ZMTypedPhotoTimes::questionInformativeText(typed), QString::fromUtf8(c.informative));
    }
    // Nothing typed: no question, the answer is at once to keep (nothing to replace).
    std::optional<bool> answer;
    ZMTypedPhotoTimes::ask(&project.window, {}, [&answer](std::optional<bool> keep) { answer = keep; });
    EXPECT_EQ(answer, std::optional<bool>(true));
}
