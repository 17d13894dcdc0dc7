/*
 * Reads a CSV weather log into one log of readings with the time, temperature, humidity, pressure,
 * altitude and data type found in each row. headersForFileReader() looks for the row naming the
 * columns and the row of units below it; formatters() picks the readers from those units, and
 * parseFile() runs them over the remaining records that readLine() splits. The results reach the
 * members only when the whole file was read. Each reading keeps its time as written, from which
 * reprocess() can work out the times again for another zone without the file.
 */
#include "tracks/ZMKestrelParser.h"

#include "model/ZMTrackPointKeys.h"
#include "platform/RegularFile.h"
#include "tracks/DatePatternParser.h"
#include "tracks/ISO8601DateParser.h"
#include "util/VKDateAdditions.h"
#include "util/VKFileReader.h"
#include "util/ZMAltitudeFormatter.h"
#include "util/ZMHumidityFormatter.h"
#include "util/ZMPressureFormatter.h"
#include "util/ZMTemperatureFormatter.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>

#include <memory>

namespace {

const QString kTimestamp = QStringLiteral("timestamp");
const QString kTemperature = QStringLiteral("ambientTemperature");
const QString kHumidity = QStringLiteral("ambientHumidity");
const QString kPressure = QStringLiteral("ambientPressure");
const QString kAltitude = QStringLiteral("altitude");
const QString kDataType = QStringLiteral("data type");

// Keys are lower case, because headers are lowered before the lookup; a name not listed, such as
// "data type", is kept in lower case as it is. When two columns end up with one key, for example
// "altitude" and "density altitude", the leftmost is read, since the lookups use indexOf().
const QHash<QString, QString> &headerTable()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("formatted date-time"), kTimestamp}, {QStringLiteral("formatted date_time"), kTimestamp},
        {QStringLiteral("time"), kTimestamp},               {QStringLiteral("temp"), kTemperature},
        {QStringLiteral("temperature"), kTemperature},      {QStringLiteral("rel. hum."), kHumidity},
        {QStringLiteral("relative humidity"), kHumidity},   {QStringLiteral("humidity"), kHumidity},
        {QStringLiteral("baro."), kPressure},               {QStringLiteral("station pressure"), kPressure},
        {QStringLiteral("altitude"), kAltitude},            {QStringLiteral("density altitude"), kAltitude},
    };
    return table;
}

// Looked up in lower case too. Units already in the form that hasValidUnit() and formatters()
// compare with, such as "hpa" or "inhg", aren't listed and pass through.
const QHash<QString, QString> &unitTable()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("feet"), QStringLiteral("ft")},      {QStringLiteral("mb"), QStringLiteral("mbar")},
        {QStringLiteral("meters"), QStringLiteral("m")},     {QStringLiteral("\u00b0c"), QStringLiteral("celsius")},
        {QStringLiteral("\u00b0f"), QStringLiteral("fahrenheit")}, {QStringLiteral("\u00b0k"), QStringLiteral("kelvin")},
    };
    return table;
}

// headers and units run in parallel, but units can be shorter. A missing column and a column
// without a unit both give a null string.
QString unitOf(const QStringList &headers, const QStringList &units, const QString &key)
{
    const qsizetype i = headers.indexOf(key);
    return i >= 0 && i < units.size() ? units[i] : QString();
}

// The readers of one file's columns.
struct Formatters {
    std::unique_ptr<ISO8601DateParser> iso;
    std::unique_ptr<DatePatternParser> fileFormat; // the units row's date format, when it has one
    QHash<QString, std::shared_ptr<ZMUnitFormatter>> values;
};

std::optional<Formatters> formatters(const QStringList &headers, const QStringList &units, const QTimeZone &zone)
{
    if (!headers.contains(kTimestamp))
        return std::nullopt;
    Formatters f;
    f.iso = std::make_unique<ISO8601DateParser>(zone);
    const QString dateFormat = unitOf(headers, units, kTimestamp);
    // Only a pattern with a lower-case m is used, as in "HH:mm:ss"; an entry like "HH:MM:SS" has
    // none, and the times then go to the ISO 8601 parser. reprocess() repeats this test and has to
    // agree with it.
    if (dateFormat.contains(QLatin1Char('m')))
        f.fileFormat = std::make_unique<DatePatternParser>(dateFormat, zone);
    const QString temperature = unitOf(headers, units, kTemperature).toLower();
    // The last branch is also the fallback for a missing or unknown unit: temperature then gets 0,
    // the same as "celsius", and pressure below gets 1, the same as "mbar".
    f.values.insert(kTemperature,
                    std::make_shared<ZMTemperatureFormatter>(temperature == QLatin1String("kelvin")       ? 1
                                                             : temperature == QLatin1String("fahrenheit") ? 2
                                                                                                           : 0));
    f.values.insert(kHumidity, std::make_shared<ZMHumidityFormatter>(0));
    const QString pressure = unitOf(headers, units, kPressure).toLower();
    f.values.insert(kPressure, std::make_shared<ZMPressureFormatter>(pressure == QLatin1String("hpa")    ? 0
                                                                     : pressure == QLatin1String("inhg") ? 2
                                                                     : pressure == QLatin1String("psi")  ? 3
                                                                                                         : 1));
    f.values.insert(kAltitude, std::make_shared<ZMAltitudeFormatter>(
                                   unitOf(headers, units, kAltitude).toLower() == QLatin1String("ft") ? 1 : 0));
    for (const auto &formatter : std::as_const(f.values))
        formatter->setDecimalSeparator(QStringLiteral("."));
    return f;
}

// A time that ends in a day-half marker ("03:20:00 p.m.", "3:20 PM", "12:05:00 a.m.") in 24-hour
// form ("15:20:00"), whatever the units row states: French exports name "HH:MM:SS" there yet write
// the marker. nullopt when the text has no marker or its hour is not 1 to 12.
std::optional<QString> twentyFourHourTime(const QString &text)
{
    // The groups are the text before the time, the hour, the minutes with optional seconds and
    // fraction, and the a or p. The first group is lazy: a greedy one would take the 1 of "12:05
    // a.m." and leave 2 as the hour.
    static const QRegularExpression marked(
        QStringLiteral("^(.*?)(\\d{1,2})(:\\d{2}(?::\\d{2}(?:[.,]\\d+)?)?)\\s*([ap])\\.?\\s?m\\.?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = marked.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int hour = match.captured(2).toInt();
    if (hour < 1 || hour > 12)
        return std::nullopt;
    const bool afternoon = match.captured(4).compare(QLatin1String("p"), Qt::CaseInsensitive) == 0;
    // 12 counts as 0 before the half day is added: 12 a.m. gives 0, 12 p.m. gives 12 and 3 p.m.
    // gives 15.
    const int converted = hour % 12 + (afternoon ? 12 : 0);
    return match.captured(1) + QStringLiteral("%1").arg(converted, 2, 10, QLatin1Char('0')) + match.captured(3);
}

// A time cell read with the lenient ISO 8601 parser, a 12-hour time with its marker included.
QDateTime isoTime(const ISO8601DateParser &iso, const QString &text, QTimeZone *stated = nullptr)
{
    const std::optional<QString> twentyFour = twentyFourHourTime(text);
    return iso.dateFromString(twentyFour.value_or(text), stated);
}

} // namespace

ZMKestrelParser::ZMKestrelParser(const QUrl &fileURL, const QTimeZone &timeZone)
    : ZMSupplementalLogParser(fileURL, timeZone)
{
}

QSet<QString> ZMKestrelParser::readableExtensions() { return {QStringLiteral("csv")}; }

QVariantList ZMKestrelParser::supplementalLogPropertyArray() const
{
    return m_parsed ? QVariantList{m_log} : QVariantList();
}

QList<QSet<QString>> ZMKestrelParser::valueKeyArray() const
{
    return m_parsed ? QList<QSet<QString>>{m_valueKeys} : QList<QSet<QString>>();
}

// Splits one record at the commas outside quotes; the quotes themselves are dropped, so "12,5",40
// gives 12,5 and 40. An empty line gives an empty list, while nullopt means the end of the file,
// also when it comes inside a quoted cell.
std::optional<QStringList> ZMKestrelParser::readLine(VKFileReader &reader)
{
    // A carriage return before the line feed belongs to the line end (files saved on Windows);
    // kept in the last cell it would hide that column's name and unit.
    auto next = [&reader] {
        QString line = reader.readLine();
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        return line;
    };
    QString line = next();
    if (line.isNull())
        return std::nullopt;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (;;) {
        for (QChar c : std::as_const(line)) {
            if (c == u'"') {
                quoted = !quoted;
            } else if (c == u',' && !quoted) {
                fields.append(field);
                field.clear();
            } else {
                field.append(c);
            }
        }
        if (!quoted) {
            // An empty last cell is not added, so "a,b," gives two fields and a record can be
            // shorter than the headers; parseFile() therefore checks the size before it uses a
            // column index.
            if (!field.isEmpty())
                fields.append(field);
            return fields;
        }
        // A quoted cell goes on in the next line.
        line = next();
        if (line.isNull())
            return std::nullopt;
        field.append(QLatin1Char('\n'));
    }
}

// Returns the column keys and fills units to match by index. Records of up to two cells and those
// without a time column are passed over; the first one with a time column decides, and when its
// units don't fit, the search ends with nullopt instead of going on.
std::optional<QStringList> ZMKestrelParser::headersForFileReader(VKFileReader &reader, QStringList *units)
{
    units->clear();
    for (;;) {
        const std::optional<QStringList> record = readLine(reader);
        if (!record)
            return std::nullopt;
        if (record->size() <= 2)
            continue;
        QStringList headers;
        for (const QString &cell : *record) {
            const QString lower = cell.toLower();
            headers.append(headerTable().value(lower, lower));
        }
        if (!headers.contains(kTimestamp))
            continue;
        const std::optional<QStringList> unitRecord = readLine(reader);
        if (!unitRecord)
            return headers; // the header is the last line: no units, no readings
        if (unitRecord->size() <= 2)
            return std::nullopt;
        const qsizetype timeColumn = headers.indexOf(kTimestamp);
        const qsizetype common = std::min(headers.size(), unitRecord->size());
        for (qsizetype i = 0; i < common; ++i) {
            const QString &cell = unitRecord->at(i);
            if (i == timeColumn) {
                // Kept in its written case, because formatters() tells date patterns by a
                // lower-case m.
                units->append(cell);
            } else {
                const QString lower = cell.toLower();
                units->append(unitTable().value(lower, lower));
            }
        }
        // Cells of the units row beyond the last header serve as the names of their columns: with
        // 4 headers and 5 units, the fifth is added to headers and gets no unit.
        for (qsizetype i = headers.size(); i < unitRecord->size(); ++i)
            headers.append(unitRecord->at(i).toLower());
        if (!hasValidUnit(headers, *units)) {
            units->clear();
            return std::nullopt;
        }
        return headers;
    }
}

// The time column needs some text in the units row, and at least one of the four measured columns
// a known unit, so a CSV file that merely has a time column is turned down.
bool ZMKestrelParser::hasValidUnit(const QStringList &headers, const QStringList &units)
{
    if (unitOf(headers, units, kTimestamp).isEmpty())
        return false;
    const QString temperature = unitOf(headers, units, kTemperature).toLower();
    const QString humidity = unitOf(headers, units, kHumidity).toLower();
    const QString pressure = unitOf(headers, units, kPressure).toLower();
    const QString altitude = unitOf(headers, units, kAltitude).toLower();
    return temperature == QLatin1String("celsius") || temperature == QLatin1String("fahrenheit")
        || temperature == QLatin1String("kelvin") || humidity == QLatin1String("%") || pressure == QLatin1String("mbar")
        || pressure == QLatin1String("hpa") || pressure == QLatin1String("inhg") || pressure == QLatin1String("psi")
        || altitude == QLatin1String("m") || altitude == QLatin1String("ft");
}

// Reads no further than the units row, but a file without a matching header row is searched to its
// end.
bool ZMKestrelParser::isKestrelFile(const QString &path)
{
    VKFileReader reader(path);
    if (!reader.isOpen())
        return false;
    QStringList units;
    return headersForFileReader(reader, &units).has_value();
}

bool ZMKestrelParser::fail(const QString &message, const QString &reason)
{
    m_parserError = Error(QStringLiteral("ZMKestrelParser"), 1, message);
    if (!reason.isEmpty())
        m_parserError.setUserInfoValue(QStringLiteral("NSLocalizedFailureReason"), reason);
    return false;
}

bool ZMKestrelParser::parseFile()
{
    // Leaves the error and the results of an earlier parse as they were.
    if (!m_fileURL.isLocalFile())
        return false;
    m_parserError = Error();
    VKFileReader reader(m_fileURL.toLocalFile());
    // A named pipe or a device is named for what it is; a missing file has no header lines.
    if (!reader.isOpen() && !RegularFile::whyNotRegular(reader.filePath()).isEmpty())
        return fail(reader.openError());
    QStringList units;
    const std::optional<QStringList> headers = reader.isOpen() ? headersForFileReader(reader, &units) : std::nullopt;
    if (!headers)
        return fail(QStringLiteral("Missing or invalid header lines"));
    // headersForFileReader() returns only headers with a time column, so formatters() gives a
    // value here and f is used below without a test.
    std::optional<Formatters> f = formatters(*headers, units, m_timeZone);
    const QString dateFormat = unitOf(*headers, units, kTimestamp);

    // The first column of each known name.
    QList<QPair<QString, qsizetype>> columns;
    QSet<QString> valueKeys;
    // The time comes first, so it is also the first cell read in each row. A column counts as a
    // value key even when all its cells are empty.
    for (const QString &key : {kTimestamp, kTemperature, kHumidity, kPressure, kAltitude, kDataType}) {
        const qsizetype i = headers->indexOf(key);
        if (i < 0)
            continue;
        columns.append({key, i});
        if (key != kTimestamp)
            valueKeys.insert(key);
    }

    QVariantList readings;
    QDateTime begin, end, lastTime;
    // Counts the records after the units row, from 1; the error messages below use this number.
    qint64 row = 0;
    bool separatorDecided = false;
    while (const std::optional<QStringList> record = readLine(reader)) {
        ++row;
        if (!separatorDecided) {
            // The decimal separator, decided on the first data row whose values show one (a
            // first row of whole numbers or empty cells leaves it open): "." when any value has
            // a point, else "," when any has a comma.
            QString separator;
            for (const auto &[key, column] : columns) {
                if (!f->values.contains(key) || column >= record->size())
                    continue;
                if (record->at(column).contains(QLatin1Char('.'))) {
                    separator = QStringLiteral(".");
                    break;
                }
                // No break here: a point in a later column still wins, so "12,5" followed by
                // "1013.2" gives ".".
                if (record->at(column).contains(QLatin1Char(',')))
                    separator = QStringLiteral(",");
            }
            if (!separator.isEmpty()) {
                separatorDecided = true;
                for (const auto &formatter : std::as_const(f->values))
                    formatter->setDecimalSeparator(separator);
            }
        }
        QVariantMap reading;
        for (const auto &[key, column] : columns) {
            if (column >= record->size())
                continue;
            const QString &cell = record->at(column);
            // "-" (English exports), "--" (French ones) or nothing: no value in this cell only.
            if (cell == QLatin1String("-") || cell == QLatin1String("--") || cell.trimmed().isEmpty())
                continue;
            if (key == kTimestamp) {
                reading.insert(timestampRawKey, cell);
                qint64 ms = 0;
                QDateTime time;
                // The pattern of the units row is tried first; a cell it doesn't fit goes to the
                // ISO 8601 parser, so both kinds may occur in one file.
                if (f->fileFormat && f->fileFormat->parse(cell, &ms)) {
                    time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
                    setParsedZone(QTimeZone());
                } else {
                    QTimeZone stated;
                    time = isoTime(*f->iso, cell, &stated);
                    if (time.isValid())
                        noteStatedZone(stated);
                }
                // One unreadable time fails the whole file, while an empty cell above only leaves
                // out its value.
                if (!time.isValid())
                    return fail(QStringLiteral("Failed to parse value (%1) in line %2").arg(cell, QString::number(row)));
                reading.insert(ZMTrackPointKey::timestamp, time);
                // Compared row by row, since nothing here requires the rows to be in time order.
                if (!begin.isValid() || vk_before(time, begin))
                    begin = time;
                if (!end.isValid() || vk_after(time, end))
                    end = time;
            } else if (key == kDataType) {
                reading.insert(key, cell);
            } else {
                QVariant value;
                QString description;
                // Only the four measured keys get here, and formatters() adds an entry for each,
                // so the lookup can't give null.
                if (!f->values.value(key)->getObjectValue(&value, cell, &description))
                    return fail(QStringLiteral("Failed to parse value (%1) in line %2").arg(cell, QString::number(row)), description);
                if (value.isValid())
                    reading.insert(key, value.toDouble());
            }
        }
        // Two rows in a row with the same time give one reading.
        const QDateTime time = reading.value(ZMTrackPointKey::timestamp).toDateTime();
        if (time.isValid()) {
            // The first of them stays, and only the last time seen is compared: 10:00, 10:00,
            // 10:01, 10:00 gives three readings. A row without a time is kept and leaves lastTime
            // as it is.
            if (lastTime.isValid() && time == lastTime)
                continue;
            lastTime = time;
        }
        readings.append(reading);
    }

    QVariantMap log;
    log.insert(ZMTrackPointKey::points, readings);
    if (begin.isValid())
        log.insert(ZMTrackPointKey::beginDate, begin);
    if (end.isValid())
        log.insert(ZMTrackPointKey::endDate, end);
    // Set together after the last record; a failure above leaves the log of an earlier parse in
    // place.
    m_log = log;
    m_valueKeys = valueKeys;
    m_dateFormat = dateFormat;
    m_parsed = true;
    return true;
}

// Works on the raw time text alone: the measured values are already converted and are copied
// unchanged. A time that can't be read, or has no raw text, is removed from its reading instead of
// failing the log.
QVariantMap ZMKestrelParser::reprocess(const QVariantMap &log, const QTimeZone &timeZone, const QString &dateFormat)
{
    std::unique_ptr<DatePatternParser> fileFormat;
    if (dateFormat.contains(QLatin1Char('m')))
        fileFormat = std::make_unique<DatePatternParser>(dateFormat, timeZone);
    const ISO8601DateParser iso(timeZone);
    QVariantMap result = log;
    QVariantList readings;
    QDateTime begin, end;
    for (const QVariant &item : log.value(ZMTrackPointKey::points).toList()) {
        QVariantMap reading = item.toMap();
        const QString raw = reading.value(timestampRawKey).toString();
        QDateTime time;
        qint64 ms = 0;
        if (!raw.isEmpty()) {
            if (fileFormat && fileFormat->parse(raw, &ms))
                time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
            else
                time = isoTime(iso, raw);
        }
        if (time.isValid()) {
            reading.insert(ZMTrackPointKey::timestamp, time);
            if (!begin.isValid() || vk_before(time, begin))
                begin = time;
            if (!end.isValid() || vk_after(time, end))
                end = time;
        } else {
            reading.remove(ZMTrackPointKey::timestamp);
        }
        readings.append(reading);
    }
    result.insert(ZMTrackPointKey::points, readings);
    // Removed first, so that a log left without a readable time doesn't keep the old dates.
    result.remove(ZMTrackPointKey::beginDate);
    result.remove(ZMTrackPointKey::endDate);
    if (begin.isValid())
        result.insert(ZMTrackPointKey::beginDate, begin);
    if (end.isValid())
        result.insert(ZMTrackPointKey::endDate, end);
    return result;
}
