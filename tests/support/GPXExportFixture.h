#pragma once
// Pieces of the GPX export tests: a project of photos, track logs and waypoints built in place, the
// export's document and its bytes, GPX 1.1 child order, and running the programs that read GPX.

#include "MetadataExportFixture.h"

#include "export/ZMGPXExportOperation.h"
#include "export/ZMImageGPXExportSheetViewController.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "util/VKXMLDocument.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace gpxexporttest {

inline QDateTime at(int minute)
{
    return QDateTime(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC).addSecs(minute * 60);
}

inline QVariantMap point(double latitude, double longitude, int minute, QVariantMap extra = {})
{
    extra.insert("latitude", latitude);
    extra.insert("longitude", longitude);
    if (minute >= 0)
        extra.insert("timestamp", at(minute));
    return extra;
}

// Element names of the children of `node` in order.
inline QStringList childNames(const VKXMLNodePtr &node)
{
    QStringList names;
    for (const VKXMLNodePtr &child : node->childElements())
        names.append(child->name());
    return names;
}

// The children GPX 1.1 allows in a point, in its order (the schema's "wptType"), and those Garmin's
// TrackPointExtension v2 allows in its element.
inline void expectGPXOrder(const VKXMLNodePtr &node)
{
    static const QStringList order = {"ele", "time", "magvar", "geoidheight", "name", "cmt", "desc", "src",
                                      "link", "sym", "type", "fix", "sat", "hdop", "vdop", "pdop",
                                      "ageofdgpsdata", "dgpsid", "extensions"};
    int last = -1;
    for (const QString &name : childNames(node)) {
        const int index = int(order.indexOf(name));
        ASSERT_GE(index, 0) << name.toStdString();
        EXPECT_GT(index, last) << childNames(node).join(' ').toStdString();
        last = index;
    }
    if (VKXMLNodePtr link = node->firstChildElement("link"))
        EXPECT_FALSE(link->attribute("href").isEmpty());
    if (VKXMLNodePtr extensions = node->firstChildElement("extensions")) {
        VKXMLNodePtr tpt = extensions->firstChildElement("gpxtpx:TrackPointExtension");
        ASSERT_TRUE(tpt);
        static const QStringList inner = {"gpxtpx:atemp", "gpxtpx:wtemp", "gpxtpx:depth", "gpxtpx:hr", "gpxtpx:cad", "gpxtpx:speed",
                                          "gpxtpx:course", "gpxtpx:bearing"};
        int lastInner = -1;
        for (const QString &name : childNames(tpt)) {
            EXPECT_GT(int(inner.indexOf(name)), lastInner) << name.toStdString();
            lastInner = int(inner.indexOf(name));
        }
    }
}

// A track's children as GPX 1.1 allows them: a segment holds points (and extensions) only.
inline void expectGPXTrack(const VKXMLNodePtr &trk)
{
    static const QStringList order = {"name", "cmt", "desc", "src", "link", "number", "type", "extensions", "trkseg"};
    int last = -1;
    for (const QString &name : childNames(trk)) {
        const int index = int(order.indexOf(name));
        ASSERT_GE(index, 0) << name.toStdString();
        EXPECT_GE(index, last) << childNames(trk).join(' ').toStdString();
        EXPECT_TRUE(index != last || name == "trkseg") << name.toStdString();
        last = index;
    }
    for (const VKXMLNodePtr &segment : trk->childElements("trkseg")) {
        for (const QString &name : childNames(segment))
            EXPECT_TRUE(name == "trkpt" || name == "extensions") << name.toStdString();
        for (const VKXMLNodePtr &pt : segment->childElements("trkpt"))
            expectGPXOrder(pt);
    }
}

struct GPXProject
{
    ModelFixture model;
    QTemporaryDir dir;

    Image *photo(const QString &name, std::optional<std::pair<double, double>> position, int minute)
    {
        Image *image = model.context->insert<Image>();
        image->setName(name);
        image->setMasterPath(QStringLiteral("/photos/") + name);
        if (position) {
            image->setLatitude(position->first);
            image->setLongitude(position->second);
        }
        if (minute >= 0)
            image->setTimestamp(at(minute));
        return image;
    }

    // "IMG_1.jpg" at 47.5, 8.25, minute 10, with a value of every kind and a label XML cannot hold as
    // it is.
    Image *photoWithEveryValue(const QString &masterPath)
    {
        Image *image = photo("IMG_1.jpg", std::pair{47.5, 8.25}, 10);
        image->setLabel(QStringLiteral("Label <&>\"' ") + QChar(1) + QStringLiteral("end"));
        image->setLongLabel(QStringLiteral("Zürich 東京"));
        image->setAltitude(412.5);
        image->setSpeed(3.5);
        image->setHeading(270.0);
        image->setAmbientTemperature(21.5);
        image->setWaterDepth(2.0);
        image->setMasterPath(masterPath);
        return image;
    }

    TrackLog *track(const QString &name, qint64 index, const QList<QVariantList> &segments, bool dates = true)
    {
        auto *log = model.context->insert<TrackLog>();
        log->setName(name);
        log->setIndex(index);
        QDateTime begin, end;
        qint64 segmentIndex = 0;
        for (const QVariantList &points : segments) {
            auto *segment = model.context->insert<TrackSegment>();
            segment->setTrack(log);
            segment->setIndex(segmentIndex++);
            segment->setPoints(points);
            if (dates && !points.isEmpty()) {
                segment->setBeginDate(points.first().toMap().value("timestamp").toDateTime());
                segment->setEndDate(points.last().toMap().value("timestamp").toDateTime());
                if (!begin.isValid() || segment->beginDate() < begin)
                    begin = segment->beginDate();
                if (!end.isValid() || segment->endDate() > end)
                    end = segment->endDate();
            }
        }
        log->setBeginDate(begin);
        log->setEndDate(end);
        return log;
    }

    // The export, and the document its bytes read back as.
    struct Built
    {
        std::shared_ptr<const ZMGPXExportDocument> gpx;
        std::shared_ptr<VKXMLDocument> document;
        explicit operator bool() const { return gpx && document; }
        VKXMLDocument *operator->() const { return document.get(); }
    };

    Built build(const QList<Image *> &photos, const ZMGPXExportSettings &settings)
    {
        Error error;
        Built built;
        built.gpx = ZMGPXExportOperation::gpxForImageArray(photos, settings, model.context.get(), &error);
        EXPECT_TRUE(built.gpx) << error.description().toStdString();
        if (built.gpx)
            built.document = VKXMLDocument::parse(built.gpx->toByteArray(), &error);
        EXPECT_TRUE(built.document) << error.description().toStdString();
        return built;
    }

    QString write(const Built &built, const QString &name = "out.gpx")
    {
        const QString path = dir.filePath(name);
        QString error;
        EXPECT_TRUE(ZMImageGPXExportSheetViewController::writeDocument(*built.gpx, path, &error)) << error.toStdString();
        return path;
    }
};

inline QString run(const QString &program, const QStringList &arguments, int *status = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (status)
        *status = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// Every part of the export: photo waypoints named by their label, a track generated from the
// photos, the project's logs and waypoints, in a window 15 minutes either side of the photos.
inline ZMGPXExportSettings everythingSettings()
{
    ZMGPXExportSettings settings;
    settings.waypointNameAttribute = 1;
    settings.generateWaypoints = true;
    settings.generateTrackLog = true;
    settings.includeTrackLog = true;
    settings.includeWaypoints = true;
    settings.prefixMinutes = 15;
    settings.suffixMinutes = 15;
    return settings;
}

// A project with a photo of every value (under "~/Pictures/My Trip"), a second photo, one without a
// position, a log whose first point has every track value and a waypoint, exported with
// everything: the document the export builds.
inline GPXProject::Built exportOfEveryKind(GPXProject &p)
{
    Image *first = p.photoWithEveryValue(QStringLiteral("~/Pictures/My Trip/IMG_1.jpg"));
    Image *second = p.photo("IMG_2.jpg", std::pair{47.6, 8.3}, 20);
    Image *unplaced = p.photo("IMG_3.jpg", std::nullopt, 30);
    p.track("Morning", 1,
            {{point(47.4, 8.1, 0, {{"altitude", 400.0}, {"ambientTemperature", 18.0}, {"waterDepth", 1.5},
                                   {"hdop", 1.2}, {"sat", 7}, {"fix", "3d"}, {"name", "p0"}, {"cmt", "c"}, {"desc", "d"}}),
              point(47.45, 8.15, 15, {{"speed", 2.0}, {"heading", 90.0}}), point(47.5, 8.2, 25)}});
    auto *waypoint = p.model.context->insert<WayPoint>();
    waypoint->setName(QStringLiteral("Hut"));
    waypoint->setLatitude(47.55);
    waypoint->setLongitude(8.22);
    waypoint->setTimestamp(at(12));

    return p.build({first, second, unplaced}, everythingSettings());
}

// The export's bytes, with the program's version (in "creator") written as @VERSION@.
inline QByteArray exportBytes(GPXProject &p, const QList<Image *> &photos, const ZMGPXExportSettings &settings)
{
    QByteArray bytes = zmtest::fileBytes(p.write(p.build(photos, settings)));
    return bytes.replace("creator=\"Zemlograf " + QCoreApplication::applicationVersion().toUtf8() + '"',
                         "creator=\"Zemlograf @VERSION@\"");
}

} // namespace gpxexporttest
