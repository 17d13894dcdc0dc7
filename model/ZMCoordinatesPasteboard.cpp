#include "model/ZMCoordinatesPasteboard.h"

#include "model/Image.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "util/NumberFormatter.h"
#include "util/Formatter.h"
#include "util/ZMAltitudeFormatter.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMSpeedFormatter.h"
#include "util/ZMVariantNumber.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

const QString kLatitude = QStringLiteral("latitude");
const QString kLongitude = QStringLiteral("longitude");
const QString kAltitude = QStringLiteral("altitude");
const QString kHeading = QStringLiteral("heading");
const QString kViewingDirectionOffset = QStringLiteral("viewingDirectionOffset");
const QString kSpeed = QStringLiteral("speed");

constexpr int kLatitudeField = 0;
constexpr int kLongitudeField = 1;

qint64 distanceUnit()
{
    return UserDefaults::standard()->integerForKey(QStringLiteral("distanceUnit"));
}

qint64 speedUnit()
{
    return UserDefaults::standard()->integerForKey(QStringLiteral("speedUnit"));
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// ---- Decimal numbers ---------------------------------------------------------------------------

// The number at the start of the field (blanks skipped) with `separator` as decimal separator:
// optional sign, digits, at most one separator, optional exponent; whatever follows is ignored.
// Nothing when no digit starts the field. A number beyond the range of a double gives an infinity
// (the caller rejects it), one too small gives zero.
std::optional<double> readLeadingNumber(QStringView field, QChar separator)
{
    const qsizetype n = field.size();
    qsizetype i = 0;
    while (i < n && field.at(i).isSpace())
        ++i;
    std::string plain;
    bool negative = false;
    if (i < n && (field.at(i) == QLatin1Char('-') || field.at(i) == QLatin1Char('+'))) {
        negative = field.at(i) == QLatin1Char('-');
        if (negative)
            plain += '-';
        ++i;
    }
    int integerDigits = 0, significantIntegerDigits = 0, fractionDigits = 0, leadingFractionZeros = 0;
    while (i < n && isAsciiDigit(field.at(i))) {
        if (significantIntegerDigits > 0 || field.at(i) != QLatin1Char('0'))
            ++significantIntegerDigits;
        plain += char(field.at(i).unicode());
        ++integerDigits;
        ++i;
    }
    if (i < n && field.at(i) == separator) {
        qsizetype j = i + 1;
        std::string fraction;
        bool significant = false;
        while (j < n && isAsciiDigit(field.at(j))) {
            if (!significant && field.at(j) == QLatin1Char('0'))
                ++leadingFractionZeros;
            else
                significant = true;
            fraction += char(field.at(j).unicode());
            ++j;
        }
        fractionDigits = int(fraction.size());
        if (integerDigits > 0 || fractionDigits > 0) {
            if (integerDigits == 0)
                plain += '0';
            if (fractionDigits > 0)
                plain += '.' + fraction;
            i = j;
        }
    }
    if (integerDigits == 0 && fractionDigits == 0)
        return std::nullopt;

    long long exponent = 0;
    if (i < n && (field.at(i) == QLatin1Char('e') || field.at(i) == QLatin1Char('E'))) {
        qsizetype j = i + 1;
        std::string exponentText = "e";
        if (j < n && (field.at(j) == QLatin1Char('-') || field.at(j) == QLatin1Char('+'))) {
            if (field.at(j) == QLatin1Char('-'))
                exponentText += '-';
            ++j;
        }
        const qsizetype digitsStart = j;
        while (j < n && isAsciiDigit(field.at(j))) {
            if (exponent < 100000)
                exponent = exponent * 10 + (field.at(j).unicode() - '0');
            ++j;
        }
        if (j > digitsStart) {
            if (exponentText.size() > 1)
                exponent = -exponent;
            plain += exponentText + std::to_string(std::llabs(exponent));
        }
    }

    double value = 0;
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Order of magnitude of the number, to tell an overflow from an underflow.
        const long long magnitude = (significantIntegerDigits > 0 ? significantIntegerDigits : -leadingFractionZeros) + exponent;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative)
            value = -value;
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// The decimal separator of the current locale, reduced to the two styles the reader knows.
QChar localeDecimalSeparator()
{
    return QLocale().decimalPoint() == QLatin1String(",") ? QLatin1Char(',') : QLatin1Char('.');
}

// Reads the field in both decimal styles: the larger magnitude wins; on a tie, the style other than
// the locale's. Nothing when neither style finds a number.
std::optional<double> readDecimalField(QStringView field)
{
    const QChar localeStyle = localeDecimalSeparator();
    const QChar otherStyle = localeStyle == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
    const std::optional<double> local = readLeadingNumber(field, localeStyle);
    const std::optional<double> other = readLeadingNumber(field, otherStyle);
    if (!local)
        return other;
    if (!other)
        return local;
    return std::fabs(*local) > std::fabs(*other) ? local : other;
}

// ---- Degrees, minutes, seconds and hemisphere letters --------------------------------------------

bool isAngleMark(QChar c)
{
    return c == QChar(0x00B0) || c == QChar(0x2032) || c == QChar(0x2033) || c == QLatin1Char('\'')
           || c == QLatin1Char('"') || c == QChar(0x2019) || c == QChar(0x201D);
}

// A minute or second mark, or a degree sign, at `i`: the degree sign and the primes anywhere,
// apostrophes and quotation marks right after a digit.
bool isMarkAt(const QString &text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c == QChar(0x00B0) || c == QChar(0x2032) || c == QChar(0x2033))
        return true;
    if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QChar(0x2019) || c == QChar(0x201D))
        return i > 0 && isAsciiDigit(text.at(i - 1));
    return false;
}

// A hemisphere letter (N, S, E, W in either case) at `i`: after a number or a mark (blanks between
// allowed), not part of a word and, for E, not an exponent.
bool isHemisphereAt(const QString &text, qsizetype i)
{
    const QChar c = text.at(i).toUpper();
    if (c != QLatin1Char('N') && c != QLatin1Char('S') && c != QLatin1Char('E') && c != QLatin1Char('W'))
        return false;
    if (i + 1 < text.size()) {
        const QChar next = text.at(i + 1);
        if (next.isLetterOrNumber())
            return false;
        if (c == QLatin1Char('E') && (next == QLatin1Char('+') || next == QLatin1Char('-')))
            return false;
    }
    qsizetype j = i - 1;
    while (j >= 0 && text.at(j).isSpace())
        --j;
    return j >= 0 && (isAsciiDigit(text.at(j)) || isAngleMark(text.at(j)));
}

// A hemisphere letter (N, S, E, W in either case) written before its number at `i`: at the start
// or after a blank or comma, and followed (blanks between allowed) by a number.
bool isLeadingHemisphereAt(const QString &text, qsizetype i)
{
    const QChar c = text.at(i).toUpper();
    if (c != QLatin1Char('N') && c != QLatin1Char('S') && c != QLatin1Char('E') && c != QLatin1Char('W'))
        return false;
    if (i > 0 && !text.at(i - 1).isSpace() && text.at(i - 1) != QLatin1Char(','))
        return false;
    qsizetype j = i + 1;
    while (j < text.size() && text.at(j).isSpace())
        ++j;
    if (j < text.size() && (text.at(j) == QLatin1Char('-') || text.at(j) == QLatin1Char('+')))
        ++j;
    return j < text.size() && isAsciiDigit(text.at(j));
}

bool looksSexagesimal(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isMarkAt(text, i) || isHemisphereAt(text, i) || isLeadingHemisphereAt(text, i))
            return true;
    }
    return false;
}

qsizetype firstHemisphere(const QString &text, qsizetype from = 0)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        if (isHemisphereAt(text, i))
            return i;
    }
    return -1;
}

bool startsWithNumber(const QString &text)
{
    qsizetype i = 0;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        ++i;
    if (i < text.size() && isAsciiDigit(text.at(i)))
        return true;
    return i + 1 < text.size() && (text.at(i) == QLatin1Char('.') || text.at(i) == QLatin1Char(','))
           && isAsciiDigit(text.at(i + 1));
}

// Reads a latitude or longitude written with marks or hemisphere letters through the coordinate
// parser. The field must start with its number (a leading hemisphere letter is refused: the parser
// would skip it and lose a southern or western sign) and may only carry its own axis's letters.
std::optional<double> readSexagesimalField(const QString &field, bool latitude)
{
    QString text = field.trimmed();
    // The letter may come first ("S 33 52.3"): the parser reads it like one after the number.
    const bool leading = !text.isEmpty() && isLeadingHemisphereAt(text, 0);
    if (leading) {
        const QChar c = text.at(0).toUpper();
        if ((c == QLatin1Char('N') || c == QLatin1Char('S')) != latitude)
            return std::nullopt;
        text[0] = c;
    } else if (!startsWithNumber(text)) {
        return std::nullopt;
    }
    for (qsizetype i = firstHemisphere(text); i >= 0; i = firstHemisphere(text, i + 1)) {
        const QChar c = text.at(i).toUpper();
        const bool northSouth = c == QLatin1Char('N') || c == QLatin1Char('S');
        if (northSouth != latitude)
            return std::nullopt;
        text[i] = c;
    }
    text.replace(QChar(0x2032), QLatin1Char('\''));
    text.replace(QChar(0x2033), QLatin1Char('"'));

    const qint64 unit = UserDefaults::standard()->integerForKey(QStringLiteral("coordinateUnit"));
    const ZMCoordinatesFormatter *parser = latitude ? zm_latitudeFormatter(unit) : zm_longitudeFormatter(unit);
    QVariant value;
    if (parser->getObjectValue(&value, text, nullptr) && value.isValid())
        return value.toDouble();
    // The parser reads the locale's decimal separator; text in the other style gets a second try.
    const QChar localeStyle = localeDecimalSeparator();
    const QChar otherStyle = localeStyle == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
    if (text.contains(otherStyle) && !text.contains(localeStyle)) {
        text.replace(otherStyle, localeStyle);
        if (parser->getObjectValue(&value, text, nullptr) && value.isValid())
            return value.toDouble();
    }
    return std::nullopt;
}

// Whether the text holds two numbers or more without any degree, minute or second mark: "47.5 8.5"
// could be a latitude with its minutes or a latitude and a longitude.
bool hasUnmarkedNumbers(const QString &text)
{
    int numbers = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isMarkAt(text, i))
            return false;
        if (!isAsciiDigit(text.at(i)))
            continue;
        const bool continues = i > 0
            && (isAsciiDigit(text.at(i - 1))
                || ((text.at(i - 1) == QLatin1Char('.') || text.at(i - 1) == QLatin1Char(',')) && i > 1 && isAsciiDigit(text.at(i - 2))));
        if (!continues)
            ++numbers;
    }
    return numbers > 1;
}

// The latitude and longitude parts of a text with marks or hemisphere letters, split as
// splitSexagesimalPair below says, before its check of a latitude alone.
std::optional<QStringList> splitSexagesimalText(const QString &text)
{
    // Letters before the numbers ("N 47.6 W 122.3"): the latitude runs up to the longitude's letter.
    if (!text.isEmpty() && isLeadingHemisphereAt(text, 0)) {
        const QChar first = text.at(0).toUpper();
        if (first != QLatin1Char('N') && first != QLatin1Char('S'))
            return std::nullopt;
        for (qsizetype i = 1; i < text.size(); ++i) {
            if (!isLeadingHemisphereAt(text, i))
                continue;
            const QChar c = text.at(i).toUpper();
            if (c != QLatin1Char('E') && c != QLatin1Char('W'))
                return std::nullopt;
            QString latitude = text.left(i).trimmed();
            if (latitude.endsWith(QLatin1Char(',')))
                latitude.chop(1);
            return QStringList{latitude.trimmed(), text.mid(i).trimmed()};
        }
        return QStringList{text};
    }
    qsizetype latitudeEnd = -1;
    const qsizetype hemisphere = firstHemisphere(text);
    if (hemisphere >= 0) {
        const QChar c = text.at(hemisphere).toUpper();
        if (c != QLatin1Char('N') && c != QLatin1Char('S'))
            return std::nullopt;
        latitudeEnd = hemisphere + 1;
    } else {
        const qsizetype firstDegree = text.indexOf(QChar(0x00B0));
        const qsizetype secondDegree = firstDegree < 0 ? -1 : text.indexOf(QChar(0x00B0), firstDegree + 1);
        if (secondDegree >= 0) {
            qsizetype k = secondDegree;
            while (k > 0 && (isAsciiDigit(text.at(k - 1)) || text.at(k - 1) == QLatin1Char('.') || text.at(k - 1) == QLatin1Char(',')))
                --k;
            if (k > 0 && (text.at(k - 1) == QLatin1Char('-') || text.at(k - 1) == QLatin1Char('+')))
                --k;
            latitudeEnd = k;
        } else {
            latitudeEnd = text.size();
        }
    }
    QString longitude = text.mid(latitudeEnd).trimmed();
    if (longitude.startsWith(QLatin1Char(',')))
        longitude = longitude.mid(1).trimmed();
    return QStringList{text.left(latitudeEnd).trimmed(), longitude};
}

// Latitude and longitude of a text in degrees, minutes and seconds or with hemisphere letters that
// has no tab, semicolon, slash or bar between them: the latitude ends after its N or S; without
// one, where the number of the second degree sign begins; without that, the whole text is the
// latitude. A text whose first hemisphere letter is E or W is refused (the order would be unclear).
// So is a latitude alone that holds several numbers without marks ("N47.5 8.5"): whether the second
// is its minutes or a longitude can't be told, and taking it as minutes would move the latitude and
// clear the longitude.
std::optional<QStringList> splitSexagesimalPair(const QString &text)
{
    std::optional<QStringList> pair = splitSexagesimalText(text);
    if (pair && (pair->size() < 2 || pair->at(1).isEmpty()) && hasUnmarkedNumbers(pair->first()))
        return std::nullopt;
    return pair;
}

// ---- Dictionaries ------------------------------------------------------------------------------

// Whether every value is a finite number and latitude and longitude are in range.
bool hasValidValues(const QVariantMap &coordinates)
{
    for (auto it = coordinates.cbegin(); it != coordinates.cend(); ++it) {
        const std::optional<double> number = zm_finiteNumber(it.value());
        if (!number)
            return false;
        if (it.key() == kLatitude && std::fabs(*number) > 90)
            return false;
        if (it.key() == kLongitude && std::fabs(*number) > 180)
            return false;
    }
    return true;
}

QString numberText(const std::optional<double> &number)
{
    return number ? NumberFormatter::shortestDecimalText(*number) : QString();
}

// Runs `change` of the photos as one undo step that Edit names `name` ("Undo Paste Coordinates").
void asOneUndoStep(const QList<Image *> &images, const QString &name, const std::function<void()> &change)
{
    ManagedObjectContext *context = images.isEmpty() || !images.first() ? nullptr : images.first()->managedObjectContext();
    UndoManager::performAsOneStep(context ? context->undoManager() : nullptr, name, change);
}

} // namespace

const QStringList &ZMCoordinatesPasteboard::fieldKeys()
{
    static const QStringList keys{kLatitude, kLongitude, kAltitude, kHeading, kViewingDirectionOffset, kSpeed};
    return keys;
}

// ---- Text form --------------------------------------------------------------------------------

QString ZMCoordinatesPasteboard::stringFromCoordinates(const QVariantMap &coordinates)
{
    const auto number = [&](const QString &key) { return zm_finiteNumber(coordinates.value(key)); };
    std::optional<double> altitude = number(kAltitude);
    if (altitude)
        altitude = ZMAltitudeFormatter::valueFromMetricValue(altitude, distanceUnit());
    std::optional<double> speed = number(kSpeed);
    if (speed)
        speed = ZMSpeedFormatter::valueFromMetricValue(speed, speedUnit());
    return QStringList{numberText(number(kLatitude)), numberText(number(kLongitude)), numberText(altitude),
                       numberText(number(kHeading)), numberText(number(kViewingDirectionOffset)), numberText(speed)}
        .join(QLatin1Char('\t'));
}

std::optional<QVariantMap> ZMCoordinatesPasteboard::coordinatesFromString(const QString &text)
{
    if (text.isNull())
        return std::nullopt;

    QStringList fields;
    if (text.contains(QLatin1Char(';'))) {
        fields = text.split(QLatin1Char(';'));
    } else if (text.contains(QLatin1Char('/'))) {
        fields = text.split(QLatin1Char('/'));
    } else if (text.contains(QLatin1Char('|'))) {
        fields = text.split(QLatin1Char('|'));
    } else {
        const QString trimmed = text.trimmed();
        const qsizetype firstPeriod = text.indexOf(QLatin1Char('.'));
        const qsizetype firstComma = text.indexOf(QLatin1Char(','));
        if (trimmed.contains(QLatin1Char('\t'))) {
            fields = trimmed.split(QLatin1Char('\t'));
        } else if (looksSexagesimal(trimmed)) {
            // Degrees with minutes, seconds or hemisphere letters carry blanks and commas inside a
            // value, so splitting at them would tear the values apart.
            const std::optional<QStringList> pair = splitSexagesimalPair(trimmed);
            if (!pair)
                return std::nullopt;
            fields = *pair;
        } else if (trimmed.contains(QLatin1Char(' '))) {
            fields = trimmed.split(QLatin1Char(' '));
        } else if (firstComma >= 0 && firstPeriod >= 0 && firstPeriod < firstComma) {
            fields = text.split(QLatin1Char(','));
        } else if (firstComma >= 0 && localeDecimalSeparator() != QLatin1Char(',')) {
            fields = text.split(QLatin1Char(','));
        } else {
            fields = QStringList{text};
        }
    }
    return coordinatesFromComponents(fields);
}

std::optional<QVariantMap> ZMCoordinatesPasteboard::coordinatesFromComponents(const QStringList &components)
{
    const QStringList &keys = fieldKeys();
    QVariantMap coordinates;
    const qsizetype count = std::min(components.size(), keys.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString &field = components.at(i);
        // Blanks alone (a line break after the last separator) count as an empty field.
        if (field.trimmed().isEmpty())
            continue;
        std::optional<double> value;
        if ((i == kLatitudeField || i == kLongitudeField) && looksSexagesimal(field))
            value = readSexagesimalField(field, i == kLatitudeField);
        else
            value = readDecimalField(field);
        if (!value)
            return std::nullopt;
        if (keys.at(i) == kAltitude)
            value = ZMAltitudeFormatter::metricValueFromValue(value, distanceUnit());
        else if (keys.at(i) == kSpeed)
            value = ZMSpeedFormatter::metricValueFromValue(value, speedUnit());
        if (!value)
            return std::nullopt;
        coordinates.insert(keys.at(i), *value);
    }
    // Out-of-range or overflowing values are refused rather than stored.
    if (!hasValidValues(coordinates))
        return std::nullopt;
    return coordinates;
}

std::optional<QVariantList> ZMCoordinatesPasteboard::coordinatesArrayFromString(const QString &text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|[\r\n\u2028\u2029]"));
    QVariantList list;
    for (const QString &line : text.split(lineBreaks)) {
        if (line.isEmpty())
            continue;
        const std::optional<QVariantMap> coordinates = coordinatesFromString(line);
        if (!coordinates)
            return std::nullopt;
        list.append(*coordinates);
    }
    if (list.isEmpty())
        return std::nullopt;
    return list;
}

// ---- Clipboard -----------------------------------------------------------------------------------

std::optional<QVariantMap> ZMCoordinatesPasteboard::coordinatesFromPropertyList(const QByteArray &bytes)
{
    const QVariant value = PropertyList::read(bytes);
    if (value.metaType() != QMetaType::fromType<QVariantMap>())
        return std::nullopt;
    const QVariantMap dictionary = value.toMap();
    QVariantMap coordinates;
    for (const QString &key : fieldKeys()) {
        if (dictionary.contains(key))
            coordinates.insert(key, dictionary.value(key));
    }
    if (!hasValidValues(coordinates))
        return std::nullopt;
    for (auto it = coordinates.begin(); it != coordinates.end(); ++it)
        it.value() = *zm_finiteNumber(it.value());
    return coordinates;
}

std::optional<QVariantMap> ZMCoordinatesPasteboard::coordinatesFromPasteboard(const QMimeData *data)
{
    if (!data)
        return std::nullopt;
    if (data->hasFormat(PasteboardType)) {
        if (std::optional<QVariantMap> coordinates = coordinatesFromPropertyList(data->data(PasteboardType)))
            return coordinates;
    }
    // The Photos location archive needs the platform's location class; it is not read here.
    if (data->hasText()) {
        // Text without a single value is not taken as coordinates: pasting it would clear the
        // photos' positions.
        std::optional<QVariantMap> coordinates = coordinatesFromString(data->text());
        if (coordinates && !coordinates->isEmpty())
            return coordinates;
    }
    return std::nullopt;
}

bool ZMCoordinatesPasteboard::pasteboardHasCoordinates(const QMimeData *data)
{
    return coordinatesFromPasteboard(data).has_value();
}

namespace {
QClipboard *generalClipboard()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}
} // namespace

bool ZMCoordinatesPasteboard::pasteboardHasCoordinates()
{
    QClipboard *clipboard = generalClipboard();
    return clipboard && pasteboardHasCoordinates(clipboard->mimeData());
}

QMimeData *ZMCoordinatesPasteboard::mimeDataForCoordinates(const QVariantMap &coordinates)
{
    auto *data = new QMimeData;
    data->setData(PasteboardType, PropertyList::write(coordinates, PropertyListFormat::XML));
    data->setText(stringFromCoordinates(coordinates));
    return data;
}

// ---- Actions -----------------------------------------------------------------------------------

bool ZMCoordinatesPasteboard::copyCoordinates(const QList<Image *> &images, QClipboard *clipboard)
{
    const Image *first = images.isEmpty() ? nullptr : images.first();
    if (!first)
        return false;
    if (!clipboard)
        clipboard = generalClipboard();
    if (!clipboard)
        return false;
    clipboard->setMimeData(mimeDataForCoordinates(first->coordinatesDictionary()));
    return true;
}

bool ZMCoordinatesPasteboard::pasteCoordinates(const QList<Image *> &images, const QMimeData *data)
{
    if (images.isEmpty())
        return false;
    if (!data) {
        QClipboard *clipboard = generalClipboard();
        data = clipboard ? clipboard->mimeData() : nullptr;
    }
    const std::optional<QVariantMap> coordinates = coordinatesFromPasteboard(data);
    if (!coordinates)
        return false;
    asOneUndoStep(images, zm_localizedString("Paste Coordinates"), [&] { applyCoordinates(*coordinates, images); });
    return true;
}

void ZMCoordinatesPasteboard::clearCoordinates(const QList<Image *> &images)
{
    asOneUndoStep(images, zm_localizedString("Clear Coordinates"), [&] { applyCoordinates({}, images); });
}

void ZMCoordinatesPasteboard::applyCoordinates(const QVariantMap &coordinates, const QList<Image *> &images)
{
    for (Image *image : images) {
        if (!image)
            continue;
        image->setLatitude(coordinates.value(kLatitude));
        image->setLongitude(coordinates.value(kLongitude));
        image->setAltitude(coordinates.value(kAltitude));
        image->setHeading(coordinates.value(kHeading));
        image->setSpeed(coordinates.value(kSpeed));
    }
}
