// The program's geocoder: requests over the "coreLocation" service answer on the main thread, one
// at a time, with "no result" as its own error; the synchronous lookup answers the same place.
#include "model/Geocoder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

TEST(GeocoderTest, RequestsAnswerOnTheMainThreadOneAtATime)
{
    struct Case
    {
        const char *what;
        LocationCoordinate2D location;
        const char *locality; // nullptr: no result
    };
    const Case cases[] = {
        {"Paris", {48.8566, 2.3522}, "Paris"},
        {"open Pacific", {-30, -140}, nullptr},
    };
    for (const Case &c : cases) {
        Geocoder geocoder;
        bool done = false;
        QList<Placemark> found;
        Error error;
        geocoder.reverseGeocodeLocation(c.location, 0, [&](const QList<Placemark> &placemarks, const Error &e) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread()) << c.what;
            found = placemarks;
            error = e;
            done = true;
        });
        EXPECT_TRUE(geocoder.isGeocoding()) << c.what;
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000)) << c.what;
        EXPECT_FALSE(geocoder.isGeocoding()) << c.what;
        if (c.locality) {
            ASSERT_EQ(found.size(), 1) << c.what;
            EXPECT_EQ(found.first().locality, QString::fromLatin1(c.locality));
            EXPECT_FALSE(error) << c.what;
            // The synchronous lookup names the same place.
            const std::optional<Placemark> direct = Geocoder::shared()->reverseGeocodeLocation(c.location);
            ASSERT_TRUE(direct);
            EXPECT_EQ(direct->locality, found.first().locality);
        } else {
            EXPECT_TRUE(found.isEmpty());
            EXPECT_TRUE(error.is(QStringLiteral("ZMGeocoderErrorDomain"), 8)) << error.description().toStdString();
        }
    }

    // A second request cancels the first, whose completion never runs; so does cancelGeocode.
    Geocoder geocoder;
    int firstAnswers = 0;
    int secondAnswers = 0;
    geocoder.reverseGeocodeLocation({52.52, 13.405}, 0, [&](const QList<Placemark> &, const Error &) { ++firstAnswers; });
    geocoder.reverseGeocodeLocation({48.8566, 2.3522}, 0, [&](const QList<Placemark> &, const Error &) { ++secondAnswers; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondAnswers > 0; }, 10000));
    geocoder.reverseGeocodeLocation({52.52, 13.405}, 0, [&](const QList<Placemark> &, const Error &) { ++firstAnswers; });
    geocoder.cancelGeocode();
    EXPECT_FALSE(geocoder.isGeocoding());
    QTest::qWait(1500);
    EXPECT_EQ(firstAnswers, 0);
    EXPECT_EQ(secondAnswers, 1);
}
