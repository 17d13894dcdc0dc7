// What the geocoding worker tells after the photos' times changed: each position it moved or took
// away, in the sheet's error list, naming the place names set for the old position. Before, the
// positions changed with only the rows' colours to show it, and a photo moved 70 km kept the old
// place's city and country, which a save then wrote beside the new position.
#include "GeotagSheetFixture.h"

#include "geotag/ZMImageGeocodingSheetViewController.h"
#include "geotag/ZMPositionChangeReport.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMSheetErrorsController.h"

#include <QApplication>

using namespace geotagtest;

namespace {

// Runs `worker` on `project` to the end of its chain; the error list shown on the way is closed
// and its entries kept.
QList<ZMSheetError> runToEnd(GeotagProject &project, ZMImageGeocodingSheetViewController *worker, int *errorSheets)
{
    QList<ZMSheetError> shown;
    project.begin(worker);
    EXPECT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                if (auto *c = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w))) {
                    shown += c->sheetErrors();
                    ++*errorSheets;
                    c->dismissSheetWithReturnCode(1);
                }
        return project.ended > 0;
    }));
    return shown;
}

QStringList messagesOf(const QList<ZMSheetError> &errors)
{
    QStringList messages;
    for (const ZMSheetError &error : errors)
        messages << error.message();
    return messages;
}

} // namespace

TEST(ZMPositionChangeReport, TheWorkerListsWhatItMovedOrTookAwayAfterATimeChange)
{
    // Told only when the run follows a time change; the track geocoding command and a track
    // import match as asked and say nothing more.
    for (bool afterTimeChange : {true, false}) {
        SCOPED_TRACE(afterTimeChange ? "after a time change" : "a plain run");
        DefaultsScope defaults{{{"distanceUnit", 0}}};
        GeotagProject project;
        project.track(0, 60); // noon to 13:00, a degree of latitude a minute
        Configuration *configuration = project.configuration();
        configuration->setIsSetUpValue(true);
        configuration->setAutomaticGeocodingValue(true);
        configuration->setTrackLogGeocodingValue(true);
        configuration->setWaypointGeocodingValue(false);
        configuration->setTrackLogGeocodingAttributes(QVariant(QStringList{"coordinates"}));

        // Each photo matched at 12:10, then given its new time.
        const auto matched = [&](const QString &name, const QDateTime &newTime) {
            Image *image = project.photo(name, minutes(10), 10.0, 8.0);
            image->setAutomaticValue(true);
            image->setTimestamp(newTime);
            return image;
        };
        Image *moved = matched(QStringLiteral("moved.jpg"), minutes(20));
        Image *named = matched(QStringLiteral("named.jpg"), minutes(30));
        named->setValue(QStringLiteral("city"), QStringLiteral("Sion"));
        named->setValue(QStringLiteral("province"), QStringLiteral("Valais"));
        named->setValue(QStringLiteral("country"), QStringLiteral("Switzerland"));
        Image *off = matched(QStringLiteral("off.jpg"), minutes(600));
        off->setValue(QStringLiteral("city"), QStringLiteral("Sion"));
        Image *same = matched(QStringLiteral("same.jpg"), minutes(10));
        Image *unplaced = project.photo(QStringLiteral("unplaced.jpg"), minutes(40));
        // Placed by hand: not matched again without force, so not told about.
        Image *byHand = project.photo(QStringLiteral("byhand.jpg"), minutes(50), 45.5, 6.5);
        project.context()->processPendingChanges();
        UndoManager *undo = project.document.undoManager();
        undo->closeEventGroup();
        undo->removeAllActions();

        auto *worker = new ZMImageGeocodingSheetViewController;
        worker->setImages({moved, named, off, same, unplaced, byHand});
        worker->setReportsPositionChanges(afterTimeChange);
        int errorSheets = 0;
        const QList<ZMSheetError> errors = runToEnd(project, worker, &errorSheets);
        EXPECT_EQ(1, project.endedCode);

        EXPECT_DOUBLE_EQ(20.0, moved->latitude().toDouble());
        EXPECT_FALSE(off->latitude().isValid());
        EXPECT_DOUBLE_EQ(40.0, unplaced->latitude().toDouble());
        EXPECT_DOUBLE_EQ(45.5, byHand->latitude().toDouble());
        if (!afterTimeChange) {
            EXPECT_EQ(0, errorSheets);
            continue;
        }
        // Taken away first, then moved with place names, then moved; a photo that kept its
        // position or had none is not named.
        EXPECT_EQ(1, errorSheets);
        ASSERT_EQ("off.jpg lost its position | named.jpg moved 2,223.9 km | moved.jpg moved 1,112.0 km",
                  messagesOf(errors).join(QStringLiteral(" | ")).toStdString());
        EXPECT_EQ(QStringLiteral("No track log or waypoint matches its new time. Its place names (Sion) were set for "
                                 "its old position."),
                  errors.at(0).detail());
        EXPECT_EQ(QStringLiteral("Matched again at its new time. Its place names (Sion, Valais, Switzerland) were set "
                                 "for its old position."),
                  errors.at(1).detail());
        EXPECT_EQ(QStringLiteral("Matched again at its new time."), errors.at(2).detail());

        // The list only tells: one Undo still brings back every position the run changed.
        undo->closeEventGroup();
        undo->undo();
        for (Image *image : {moved, named, off, same})
            EXPECT_DOUBLE_EQ(10.0, image->latitude().toDouble()) << image->name().toStdString();
        EXPECT_FALSE(unplaced->latitude().isValid());
    }
}

TEST(ZMPositionChangeReport, DistancesInTheDisplayUnit)
{
    struct Case
    {
        double meters;
        qint64 unit;
        const char *expected;
    };
    const Case cases[] = {
        {0.4, 0, "less than 1 m"},   {850.2, 0, "850 m"},     {999.4, 0, "999 m"},
        {999.6, 0, "1.0 km"},        {26340, 0, "26.3 km"},   {76000, 0, "76.0 km"},
        {0.2, 1, "less than 1 ft"},  {100, 1, "328 ft"},      {160, 1, "525 ft"},
        {161, 1, "0.1 mi"},          {26340, 1, "16.4 mi"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QString::fromLatin1(c.expected), ZMPositionChangeReport::distanceText(c.meters, c.unit))
            << c.meters << " m, unit " << c.unit;
}
