/*
 * Reads the dives of a UDDF file into one log each, in a single pass over the XML. parseFile()
 * pulls the tokens and feeds them to a State, whose start() opens sites, dives and waypoints and
 * whose end() stores the text of the closed element in whichever of them is current. finishDive()
 * turns a dive with points into an entry of m_logs and a matching entry of m_valueKeys, two lists
 * that run in parallel. Sites and begin dates have to come before the samples that use them, since
 * nothing is looked up afterwards. reprocess() later dates a finished log anew from the raw values
 * kept in it.
 */
#include "tracks/ZMUDDFParser.h"

#include "model/ZMTrackPointKeys.h"
#include "tracks/ISO8601DateParser.h"
#include "tracks/ZMTextNumbers.h"
#include "tracks/ZMXMLStreamReader.h"
#include "util/VKDateAdditions.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace {

namespace K = ZMTrackPointKey;
// These two keys keep the date text and the seconds as the file gave them; reprocess() computes
// the times again from them.
const QString kTimeInterval = QStringLiteral("timeinterval");
const QString kDatetime = QStringLiteral("datetime");
const QString kLocation = QStringLiteral("location");

using Site = std::shared_ptr<QVariantMap>;

// Text that does not start with a number counts as 0. The UTF-8 bytes need a variable of their
// own, because the string view only points into them.
double numberOf(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    double value;
    return ZMTextNumbers::leadingDecimal(std::string_view(utf8.constData(), size_t(utf8.size())), &value) ? value : 0;
}

// The whole path has to match, not just its end. The sizes are compared first, which also keeps
// the index below within the list.
bool pathIs(const QStringList &path, std::initializer_list<const char *> names)
{
    if (path.size() != qsizetype(names.size()))
        return false;
    qsizetype i = 0;
    for (const char *n : names)
        if (path[i++] != QLatin1String(n))
            return false;
    return true;
}

} // namespace

struct ZMUDDFParser::State {
    State(ZMUDDFParser *owner, const QTimeZone &zone)
        : parser(owner)
        , dateParser(zone)
    {
    }
    ZMUDDFParser *parser;
    ISO8601DateParser dateParser;
    bool validUDDF = false;
    // The root's "version" attribute (empty: none).
    QString version;
    // Set by the first root element. Nothing enters the path before it, so no site or dive is
    // recognised outside the root.
    bool havePath = false;
    // The open elements below the root, outermost first. The root itself is left out: a site's
    // parent path is just "divesite".
    QStringList path;
    // Sites by their id. The map and currentDivesite share one object, so values read after the
    // insertion show up in both.
    QHash<QString, Site> divesites;
    // The site being read, or, once a dive has begun, the site that the dive links to.
    Site currentDivesite;
    std::optional<QVariantMap> currentDive;
    // The keys met in any kept waypoint of the current dive.
    QSet<QString> currentValueKeys;
    std::optional<QVariantMap> currentWaypoint;
    // Text since the latest start tag. It is unset after an end tag, which is how end() tells a
    // leaf from an element with children.
    std::optional<QString> buffer;

    void start(const QString &name, ZMXMLStreamReader &reader);
    void end(const QString &name);
    void finishDive();
};

void ZMUDDFParser::State::start(const QString &name, ZMXMLStreamReader &reader)
{
    // Text before a child element is dropped here; only the text of the innermost element is of
    // use.
    buffer = QString();
    auto attribute = [&reader](const char *attributeName) {
        std::string value;
        return reader.attributeValue(attributeName, &value) ? std::optional<QString>(QString::fromStdString(value))
                                                            : std::nullopt;
    };
    if (name == QLatin1String("uddf")) {
        if (!havePath) {
            havePath = true;
            path.clear();
            divesites.clear();
            validUDDF = true;
            version = attribute("version").value_or(QString()).trimmed();
        } else {
            // parseFile() rejects the whole file because of this flag, even if the first root was
            // in order.
            validUDDF = false; // a second root
        }
        return;
    }
    if (name == QLatin1String("site") && pathIs(path, {"divesite"})) {
        currentDivesite = std::make_shared<QVariantMap>();
        // A site without an id is still read, but no dive can link to it. If an id occurs twice,
        // the later site replaces the earlier one.
        if (const auto id = attribute("id"))
            divesites.insert(*id, currentDivesite);
    } else if (name == QLatin1String("dive") && pathIs(path, {"profiledata", "repetitiongroup"}) && !currentDive) {
        currentDive = QVariantMap();
        // Otherwise a dive without a link would take over the last site read from the list of
        // sites.
        currentDivesite.reset();
        currentValueKeys.clear();
    } else if (name == QLatin1String("link") && pathIs(path, {"profiledata", "repetitiongroup", "dive", "informationbeforedive"})) {
        // Other links (a buddy, the boat) name no site: the site found stays.
        const auto ref = attribute("ref");
        if (ref && divesites.contains(*ref))
            currentDivesite = divesites.value(*ref);
    } else if (name == QLatin1String("samples") && pathIs(path, {"profiledata", "repetitiongroup", "dive"})) {
        // A second samples element in the same dive adds to the points already there instead of
        // emptying them.
        if (currentDive && !currentDive->contains(K::points))
            currentDive->insert(K::points, QVariantList());
    } else if (name == QLatin1String("waypoint") && currentDive
               && pathIs(path, {"profiledata", "repetitiongroup", "dive", "samples"})) {
        // Each waypoint starts as a copy of the site's values, so every point carries the
        // position. Changes to the point do not reach the site.
        currentWaypoint = currentDivesite ? *currentDivesite : QVariantMap();
    }
    // The name is added after the tests above, and end() removes it before its own tests, so both
    // compare the path of the parent.
    if (havePath)
        path.append(name);
}

void ZMUDDFParser::State::end(const QString &name)
{
    const std::optional<QString> text = buffer;
    buffer.reset();
    if (havePath && !path.isEmpty() && path.last() == name)
        path.removeLast();
    if (name == QLatin1String("dive")) {
        finishDive();
        return;
    }
    if (name == QLatin1String("waypoint")) {
        if (currentWaypoint && currentDive) {
            // The name came along with the copy of the site and belongs to the place, not the
            // point. The same text stays under the location key.
            currentWaypoint->remove(K::name);
            // A waypoint without a usable dive time has no timestamp and is dropped, as it could
            // not be placed in the log.
            if (currentWaypoint->contains(K::timestamp)) {
                QVariantList points = currentDive->value(K::points).toList();
                points.append(*currentWaypoint);
                currentDive->insert(K::points, points);
                for (auto it = currentWaypoint->cbegin(); it != currentWaypoint->cend(); ++it)
                    currentValueKeys.insert(it.key());
            }
        }
        currentWaypoint.reset();
        return;
    }
    if (name == QLatin1String("geography")) {
        // Half a position is useless: a latitude without a longitude, or the reverse, is removed
        // before any dive copies the site.
        if (currentDivesite && currentDivesite->contains(K::latitude) != currentDivesite->contains(K::longitude)) {
            currentDivesite->remove(K::latitude);
            currentDivesite->remove(K::longitude);
        }
        return;
    }
    if (!text)
        return; // an element with child elements has no text
    const QString &t = *text;
    const bool beforeDive = pathIs(path, {"profiledata", "repetitiongroup", "dive", "informationbeforedive"});
    if (name == QLatin1String("name") && pathIs(path, {"divesite", "site"})) {
        if (currentDivesite) {
            currentDivesite->insert(K::name, t);
            // The name stands in as location; a location element that follows replaces it.
            currentDivesite->insert(kLocation, t);
        }
    } else if (name == kLocation || name == QLatin1String("city") || name == QLatin1String("province")
               || name == QLatin1String("country")) {
        if (currentDivesite)
            currentDivesite->insert(name, t);
    } else if (name == K::latitude || name == K::longitude || name == K::altitude) {
        if (currentDivesite)
            currentDivesite->insert(name, numberOf(t));
    } else if (name == kDatetime && beforeDive) {
        if (currentDive) {
            QTimeZone stated;
            const QDateTime date = dateParser.dateFromString(t, &stated);
            // Without a readable date the dive gets no beginDate, its waypoints no timestamps, and
            // so in the end no log comes of it.
            if (date.isValid()) {
                parser->noteStatedZone(stated);
                currentDive->insert(K::beginDate, date);
            }
            currentDive->insert(kDatetime, t);
        }
    } else if ((name == QLatin1String("divenumber") || name == QLatin1String("divenumberofday")) && beforeDive) {
        if (currentDive)
            currentDive->insert(name, t);
    } else if (name == QLatin1String("divetime")) {
        if (currentDive && currentWaypoint && currentDive->contains(K::beginDate)) {
            const double seconds = numberOf(t);
            // The dive time counts seconds from the start: with a begin at 10:00:00, a value of
            // 90.5 gives 10:01:30.500. Rounding to whole milliseconds avoids losing one to a
            // floating-point fraction.
            currentWaypoint->insert(
                K::timestamp, currentDive->value(K::beginDate).toDateTime().addMSecs(qint64(std::llround(seconds * 1000))));
            currentWaypoint->insert(kTimeInterval, seconds);
        }
    } else if (name == QLatin1String("depth")) {
        if (currentWaypoint)
            currentWaypoint->insert(K::waterDepth, numberOf(t));
    } else if (name == K::heading) {
        if (currentWaypoint)
            currentWaypoint->insert(K::heading, numberOf(t));
    } else if (name == QLatin1String("temperature")) {
        // Kelvin in the file, Celsius in the log: 293.15 becomes 20.
        if (currentWaypoint)
            currentWaypoint->insert(K::ambientTemperature, numberOf(t) - 273.15);
    }
}

void ZMUDDFParser::State::finishDive()
{
    if (currentDive) {
        QVariantList points = currentDive->value(K::points).toList();
        if (!points.isEmpty()) {
            const QString number = currentDive->value(QStringLiteral("divenumber")).toString();
            const QString site = currentDivesite ? currentDivesite->value(K::name).toString() : QString();
            const QString ofDay = currentDive->value(QStringLiteral("divenumberofday")).toString();
            QString title;
            // Number "12" and site "Reef" give "12 - Reef". Without a dive number the number of
            // the day steps in: "Reef (2)", or plain "2" if there is no site either.
            if (!number.isEmpty())
                title += number;
            if (!site.isEmpty()) {
                if (!title.isEmpty())
                    title += QStringLiteral(" - ");
                title += site;
            }
            if (!ofDay.isEmpty() && number.isEmpty())
                title += title.isEmpty() ? ofDay : QStringLiteral(" (%1)").arg(ofDay);
            currentDive->insert(K::name, title);
            // The end date is taken from the last point, so the points must be in order of time.
            // The stable sort keeps the file's order for equal times.
            std::stable_sort(points.begin(), points.end(), [](const QVariant &a, const QVariant &b) {
                return a.toMap().value(K::timestamp).toDateTime() < b.toMap().value(K::timestamp).toDateTime();
            });
            currentDive->insert(K::points, points);
            currentDive->insert(K::endDate, points.last().toMap().value(K::timestamp));
            parser->m_logs.append(*currentDive);
            parser->m_valueKeys.append(currentValueKeys);
        }
    }
    // Needed even if the dive gave no log: start() accepts a new dive only while none is current.
    currentDive.reset();
    currentValueKeys.clear();
    currentDivesite.reset();
}

ZMUDDFParser::ZMUDDFParser(const QUrl &fileURL, const QTimeZone &timeZone)
    : ZMSupplementalLogParser(fileURL, timeZone)
{
}

ZMUDDFParser::~ZMUDDFParser() = default;

// Only the part before the first dot counts: "3.2.1" is accepted, "2.2" is not. A missing version,
// or one whose first part is no number, is given the benefit of the doubt.
bool ZMUDDFParser::isSupportedVersion(const QString &version)
{
    if (version.isEmpty())
        return true;
    bool ok = false;
    const int major = version.section(QLatin1Char('.'), 0, 0).trimmed().toInt(&ok);
    return !ok || major >= 3;
}

QSet<QString> ZMUDDFParser::readableExtensions() { return {QStringLiteral("uddf")}; }

bool ZMUDDFParser::parseFile()
{
    if (!m_fileURL.isLocalFile())
        return false;
    // The results of an earlier run are cleared, so the parser can be run again.
    m_parserError = Error();
    clearParsedZone();
    m_logs.clear();
    m_valueKeys.clear();
    State state(this, m_timeZone);

    ZMXMLStreamReader reader;
    reader.setNamespaceProcessing(false);
    bool ok = reader.openFile(m_fileURL.toLocalFile());
    while (ok) {
        const ZMXMLStreamReader::Token token = reader.readNext();
        if (token == ZMXMLStreamReader::Token::EndDocument)
            break;
        switch (token) {
        case ZMXMLStreamReader::Token::StartElement:
            // Names are compared in lower case, so the case of a tag does not matter. end() gets
            // its name through the same steps, which the path check there relies on.
            state.start(QString::fromUtf8(reader.qualifiedName().data(), qsizetype(reader.qualifiedName().size())).trimmed().toLower(),
                        reader);
            break;
        case ZMXMLStreamReader::Token::EndElement:
            state.end(QString::fromUtf8(reader.qualifiedName().data(), qsizetype(reader.qualifiedName().size())).trimmed().toLower());
            break;
        case ZMXMLStreamReader::Token::Characters:
            // The text of one element may arrive in several pieces, hence the append. White space
            // after an end tag finds no buffer and is skipped.
            if (state.buffer) {
                std::string text;
                ZMXMLStreamReader::appendDecodedText(reader.rawText(), text);
                state.buffer->append(QString::fromStdString(text));
            }
            break;
        case ZMXMLStreamReader::Token::Error:
            ok = false;
            break;
        default:
            break;
        }
    }
    // Covers a file that could not be opened as well as an error midway. Dives already read are
    // discarded, so a caller gets the whole file or nothing.
    if (!ok) {
        m_parserError = reader.error();
        qWarning().noquote() << "Abort! A UDDF parse error has occurred:" << m_parserError.description();
        m_logs.clear();
        m_valueKeys.clear();
        return false;
    }
    if (!state.validUDDF) {
        m_parserError = Error(QStringLiteral("ZMUDDFParser"), 1, QStringLiteral("Not a valid UDDF file"));
        m_logs.clear();
        m_valueKeys.clear();
        return false;
    }
    // Version 2 files lay their dives out otherwise: reading them would give no log without a word.
    if (!isSupportedVersion(state.version)) {
        m_parserError = Error(QStringLiteral("ZMUDDFParser"), 2,
                              QStringLiteral("Unsupported UDDF version %@").replace(QLatin1String("%@"), state.version));
        m_logs.clear();
        m_valueKeys.clear();
        return false;
    }
    return true;
}

// Leaves the given log untouched and returns a copy with dates for the new zone. All points are
// computed from the same start, so the order that finishDive() gave them holds.
QVariantMap ZMUDDFParser::reprocess(const QVariantMap &log, const QTimeZone &timeZone)
{
    const ISO8601DateParser dateParser(timeZone);
    const QDateTime start = dateParser.dateFromString(log.value(kDatetime).toString());
    QVariantMap result = log;
    QVariantList readings;
    // The end begins at the start, so a log without any timed reading ends when it begins.
    QDateTime end = start;
    for (const QVariant &item : log.value(K::points).toList()) {
        QVariantMap reading = item.toMap();
        // If the date text cannot be read, readings and dates stay as they were. A reading without
        // an interval is kept unchanged.
        if (start.isValid() && reading.contains(kTimeInterval)) {
            const QDateTime time =
                start.addMSecs(qint64(std::llround(reading.value(kTimeInterval).toDouble() * 1000)));
            reading.insert(K::timestamp, time);
            if (vk_after(time, end))
                end = time;
        }
        readings.append(reading);
    }
    result.insert(K::points, readings);
    if (start.isValid()) {
        result.insert(K::beginDate, start);
        result.insert(K::endDate, end);
    }
    return result;
}
