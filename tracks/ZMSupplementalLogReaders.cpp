/*
 * Builds a table with one row per log format, whose callables hide the concrete parser class from
 * the callers. Rows are reached through the whole list or by kind, and each can turn its
 * extensions into a file dialog filter.
 */
#include "tracks/ZMSupplementalLogReaders.h"

#include "tracks/ZMKestrelParser.h"
#include "tracks/ZMUDDFParser.h"
#include "util/Formatter.h"

// GPX comes first whatever the row: extensions "a" and "b" give "*.gpx *.a *.b" within the
// brackets.
QString ZMSupplementalLogReader::nameFilter() const
{
    QStringList patterns{QStringLiteral("*.gpx")};
    for (const QString &extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    return QStringLiteral("%1 (%2)").arg(zm_localizedString("Log Files"), patterns.join(QLatin1Char(' ')));
}

namespace ZMSupplementalLogReaders {

namespace {

ZMSupplementalLogReader kestrel()
{
    ZMSupplementalLogReader reader;
    reader.kind = ZMSupplementalLogReader::Kind::Kestrel;
    reader.name = QStringLiteral("Kestrel CSV");
    reader.extensions = ZMKestrelParser::readableExtensions().values();
    // Sorted so that the filter lists the patterns in a fixed order.
    reader.extensions.sort();
    reader.makeParser = [](const QUrl &url, const QTimeZone &zone) -> std::unique_ptr<ZMSupplementalLogParser> {
        return std::make_unique<ZMKestrelParser>(url, zone);
    };
    reader.reprocess = [](const QVariantMap &log, const QTimeZone &zone, const QString &dateFormat) {
        return ZMKestrelParser::reprocess(log, zone, dateFormat);
    };
    reader.dateFormat = [](const ZMSupplementalLogParser &parser) {
        // The cast is unchecked, so the parser must be one that this row's makeParser made.
        return static_cast<const ZMKestrelParser &>(parser).dateFormat();
    };
    reader.isFileOfKind = [](const QString &path) { return ZMKestrelParser::isKestrelFile(path); };
    reader.notOfKindMessage = "“%@” does not appear to be a Kestrel file";
    reader.gpxNeedsRowValue = true;
    reader.propertiesKey = QStringLiteral("weProperties7");
    reader.namesResource = QStringLiteral("WeatherProperties");
    return reader;
}

ZMSupplementalLogReader uddf()
{
    ZMSupplementalLogReader reader;
    reader.kind = ZMSupplementalLogReader::Kind::UDDF;
    reader.name = QStringLiteral("UDDF");
    reader.extensions = ZMUDDFParser::readableExtensions().values();
    reader.extensions.sort();
    reader.makeParser = [](const QUrl &url, const QTimeZone &zone) -> std::unique_ptr<ZMSupplementalLogParser> {
        return std::make_unique<ZMUDDFParser>(url, zone);
    };
    // The date format is dropped, as the UDDF parser reprocesses by zone alone.
    reader.reprocess = [](const QVariantMap &log, const QTimeZone &zone, const QString &) {
        return ZMUDDFParser::reprocess(log, zone);
    };
    reader.gpxTemperatureIsWater = true;
    reader.propertiesKey = QStringLiteral("sdProperties7");
    reader.namesResource = QStringLiteral("ScubaProperties");
    return reader;
}

} // namespace

const QList<ZMSupplementalLogReader> &all()
{
    // Built on the first call and kept until exit, so references to rows stay valid; the order
    // matters to forKind(), which falls back on the first.
    static const QList<ZMSupplementalLogReader> readers{kestrel(), uddf()};
    return readers;
}

const ZMSupplementalLogReader &forKind(ZMSupplementalLogReader::Kind kind)
{
    for (const ZMSupplementalLogReader &reader : all())
        if (reader.kind == kind)
            return reader;
    // Stops only builds with assertions on; elsewhere an unknown kind gets the Kestrel row.
    Q_ASSERT_X(false, "ZMSupplementalLogReaders::forKind", "a kind without a row");
    return all().first();
}

} // namespace ZMSupplementalLogReaders
