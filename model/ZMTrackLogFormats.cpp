/*
 * Holds the table of track log extensions and answers lookups from it. The row search and the
 * extension set both read the one static list, so they agree with each other.
 */
#include "model/ZMTrackLogFormats.h"

namespace ZMTrackLogFormats {

const QList<ZMTrackLogFormat> &all()
{
    using D = ZMTrackLogFormat::Detection;
    // Built on the first call and kept until the program ends, so pointers to rows stay valid.
    // Extensions must be lower case here, as the search lowers just its argument.
    static const QList<ZMTrackLogFormat> formats{
        {QStringLiteral("gpx"), D::Extension, QStringLiteral("gpx")},
        {QStringLiteral("bin"), D::QstarzLog, {}},
        {QStringLiteral("csv"), D::CSVHeader, {}},
        {QStringLiteral("fit"), D::Extension, QStringLiteral("garmin_fit")},
        {QStringLiteral("kml"), D::Extension, QStringLiteral("kml")},
        {QStringLiteral("log"), D::Extension, QStringLiteral("nmea")},
        {QStringLiteral("nmea"), D::Extension, QStringLiteral("nmea")},
        {QStringLiteral("sdf"), D::NMEASentence, {}},
        {QStringLiteral("tcx"), D::Extension, QStringLiteral("gtrnctr")},
        {QStringLiteral("twl"), D::Extension, QStringLiteral("naviguide")},
        {QStringLiteral("txt"), D::NMEASentence, {}},
        {QStringLiteral("v900"), D::Extension, QStringLiteral("v900")},
        {QStringLiteral("nav"), D::NMEASentence, {}},
        {QStringLiteral("trc"), D::NMEASentence, {}},
        {QStringLiteral("upt"), D::NMEASentence, {}},
        {QStringLiteral("json"), D::Extension, QStringLiteral("googletakeout")},
    };
    return formats;
}

// "GPX" is lowered and finds the "gpx" row; ".gpx", with its dot, finds none.
const ZMTrackLogFormat *forExtension(const QString &extension)
{
    const QString lower = extension.toLower();
    for (const ZMTrackLogFormat &format : all())
        if (format.extension == lower)
            return &format;
    return nullptr;
}

const QSet<QString> &extensions()
{
    // Collected once from the table, on the first call.
    static const QSet<QString> set = [] {
        QSet<QString> result;
        for (const ZMTrackLogFormat &format : all())
            result.insert(format.extension);
        return result;
    }();
    return set;
}

} // namespace ZMTrackLogFormats
