#pragma once
// A project document with a shown window for the geotagging sheet tests: photos, a track log with
// one point a minute, the sheet context, and running a sheet to its end.

#include "model/Configuration.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/ZMDocument.h"
#include "tests/model/ModelFixture.h"
#include "tests/support/TestSupport.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

namespace geotagtest {

inline const QDateTime kNoon(QDate(2024, 6, 1), QTime(12, 0, 0), QTimeZone::utc());

inline QDateTime minutes(double m)
{
    return kNoon.addMSecs(qint64(m * 60000));
}

using zmtest::settle;
using zmtest::waitFor;

inline QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString path = zmtest::screenshotPath(name + QStringLiteral(".png"));
    widget->grab().save(path);
    return path;
}

struct GeotagProject
{
    ZMDocument document;
    QMainWindow window;
    int endedCode = -1;
    int ended = 0;

    GeotagProject()
    {
        Error error;
        EXPECT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        window.setCentralWidget(new QLabel(QStringLiteral("Photos")));
        window.setGeometry(200, 150, 900, 650);
        window.show();
    }

    ManagedObjectContext *context() { return document.managedObjectContext(); }
    Configuration *configuration() { return Configuration::configurationInContext(context()); }

    ZMSheetContext sheetContext() { return ZMSheetContext::forDocument(&document, &window); }

    Image *photo(const QString &name, const QDateTime &timestamp, QVariant latitude = {}, QVariant longitude = {})
    {
        Image *image = context()->insert<Image>();
        image->setName(name);
        // As imported: `automatic` is left unset (a position sets it to NO).
        if (timestamp.isValid())
            image->setTimestamp(timestamp);
        if (latitude.isValid())
            image->setValue(QStringLiteral("latitude"), latitude);
        if (longitude.isValid())
            image->setValue(QStringLiteral("longitude"), longitude);
        return image;
    }

    // A log from `from` to `to` (minutes after noon), a point a minute: latitude = the minute,
    // longitude 8, altitude 100 + the minute.
    TrackLog *track(int from, int to)
    {
        QVariantList points;
        for (int m = from; m <= to; ++m)
            points.append(QVariantMap{{"timestamp", minutes(m)}, {"latitude", double(m)}, {"longitude", 8.0},
                                      {"altitude", 100.0 + m}});
        const QVariantMap segment{{"beginDate", minutes(from)}, {"endDate", minutes(to)}, {"points", points}};
        return TrackLog::trackLogFromProperties(
            {{"beginDate", minutes(from)}, {"endDate", minutes(to)}, {"segments", QVariantList{segment}}}, context());
    }

    // Begins `page` in a navigation sheet on the window; the sheet's end is recorded.
    QPointer<ZMNavigationSheetController> begin(ZMSheetViewController *page)
    {
        QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(sheetContext(), page);
        sheet->beginSheetWithCompletionHandler([this](ZMSheetController *, int code) {
            endedCode = code;
            ++ended;
        });
        return sheet;
    }

    bool waitForEnd() { return waitFor([this] { return ended > 0; }); }
};

} // namespace geotagtest
