/*
 * Keeps a thread-local map from a text key to a formatter and the locale it was made in. The named
 * getters pass a key and a maker to cached(), which returns the stored instance, or makes one when
 * the key is new or the default locale has changed since. Replaced formatters move to a second
 * thread-local list, so pointers already handed out stay valid until the thread ends. The POSIX
 * formatters all come from posixFormatter(), either cached the same way or returned by value.
 */
#include "util/ZMFormatterFactory.h"

#include "util/ZMAltitudeFormatter.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMDirectionFormatter.h"
#include "util/ZMDirectionOffsetFormatter.h"
#include "util/ZMHumidityFormatter.h"
#include "util/ZMPressureFormatter.h"
#include "util/ZMSecondsFormatter.h"
#include "util/ZMSpeedFormatter.h"
#include "util/ZMTemperatureFormatter.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// The calling thread's formatters by key, with the locale each was made in. Only the
// owning thread touches it: no lock.
struct CachedFormatter
{
    std::unique_ptr<Formatter> formatter;
    QLocale locale;
};

std::unordered_map<QString, CachedFormatter> &threadFormatters()
{
    thread_local std::unordered_map<QString, CachedFormatter> formatters;
    return formatters;
}

// Formatters replaced after the default locale changed: kept for the thread's life, as callers
// may still hold them.
std::vector<std::unique_ptr<Formatter>> &replacedFormatters()
{
    // Grows by one for each key requested again after a locale change, and is not emptied before
    // the thread ends.
    thread_local std::vector<std::unique_ptr<Formatter>> replaced;
    return replaced;
}

// The key must belong to one T only, since the cast at the end is unchecked. `make` runs only when
// no usable entry is found.
template <class T, class Make>
T *cached(const QString &key, Make make)
{
    auto &formatters = threadFormatters();
    // A default-constructed QLocale is the current default locale. If it goes from en_US to de_DE,
    // the next request for a key replaces its formatter, while a pointer kept from before goes on
    // writing in en_US.
    const QLocale locale;
    auto it = formatters.find(key);
    if (it != formatters.end() && it->second.locale != locale) {
        // Numbers in the locale of now: a formatter made before the locale changed is replaced.
        replacedFormatters().push_back(std::move(it->second.formatter));
        // The entry now holds a null pointer and has to go: emplace() leaves an existing key as it
        // is, so the caller would get null.
        formatters.erase(it);
        it = formatters.end();
    }
    if (it == formatters.end())
        it = formatters.emplace(key, CachedFormatter{make(), locale}).first;
    // Points at the object the unique_ptr owns, not into the map, so a later rehash does not move
    // it.
    return static_cast<T *>(it->second.formatter.get());
}

// Unit 2 of "zm_speedFormatter" gives "zm_speedFormatter_2", so changing the unit picks another
// instance and leaves the first one cached.
QString unitKey(const char *name, qint64 unit)
{
    return QLatin1String(name) + QLatin1Char('_') + QString::number(unit);
}

NumberFormatter posixFormatter(const char *pattern)
{
    // The C locale and the explicit separators together keep the text independent of the default
    // locale: 1234.5 in the pattern "0.0000" is "1234.5000".
    NumberFormatter formatter = NumberFormatter::patternFormatter(QLatin1String(pattern), QLocale::c());
    formatter.setDecimalSeparator(QStringLiteral("."));
    formatter.setGroupingSeparator(QString());
    formatter.setUsesGroupingSeparator(false);
    return formatter;
}

} // namespace

// The three coordinate getters share one class, so the name in the key is what keeps a latitude
// formatter from being returned for a longitude.
ZMCoordinatesFormatter *zm_latitudeFormatter(qint64 unit)
{
    return cached<ZMCoordinatesFormatter>(unitKey("zm_latitudeFormatter", unit), [unit] {
        return std::make_unique<ZMCoordinatesFormatter>(VKCoordinatesFormatter::Latitude, unit);
    });
}

ZMCoordinatesFormatter *zm_longitudeFormatter(qint64 unit)
{
    return cached<ZMCoordinatesFormatter>(unitKey("zm_longitudeFormatter", unit), [unit] {
        return std::make_unique<ZMCoordinatesFormatter>(VKCoordinatesFormatter::Longitude, unit);
    });
}

ZMCoordinatesFormatter *zm_latLonFormatter(qint64 unit)
{
    return cached<ZMCoordinatesFormatter>(unitKey("zm_latLonFormatter", unit), [unit] {
        return std::make_unique<ZMCoordinatesFormatter>(VKCoordinatesFormatter::LatitudeLongitude, unit);
    });
}

ZMSpeedFormatter *zm_speedFormatter(qint64 unit)
{
    return cached<ZMSpeedFormatter>(unitKey("zm_speedFormatter", unit),
                                    [unit] { return std::make_unique<ZMSpeedFormatter>(unit); });
}

ZMAltitudeFormatter *zm_altitudeFormatter(qint64 unit)
{
    return cached<ZMAltitudeFormatter>(unitKey("zm_altitudeFormatter", unit),
                                       [unit] { return std::make_unique<ZMAltitudeFormatter>(unit); });
}

ZMTemperatureFormatter *zm_temperatureFormatter(qint64 unit)
{
    return cached<ZMTemperatureFormatter>(unitKey("zm_temperatureFormatter", unit),
                                          [unit] { return std::make_unique<ZMTemperatureFormatter>(unit); });
}

ZMPressureFormatter *zm_pressureFormatter(qint64 unit)
{
    return cached<ZMPressureFormatter>(unitKey("zm_pressureFormatter", unit),
                                       [unit] { return std::make_unique<ZMPressureFormatter>(unit); });
}

ZMHumidityFormatter *zm_humidityFormatter()
{
    return cached<ZMHumidityFormatter>(QStringLiteral("zm_humidityFormatter"),
                                       [] { return std::make_unique<ZMHumidityFormatter>(ZMHumidityFormatter::Percent); });
}

ZMDirectionFormatter *zm_directionFormatter()
{
    return cached<ZMDirectionFormatter>(QStringLiteral("zm_directionFormatter"),
                                        [] { return std::make_unique<ZMDirectionFormatter>(); });
}

ZMDirectionOffsetFormatter *zm_directionOffsetFormatter()
{
    return cached<ZMDirectionOffsetFormatter>(QStringLiteral("zm_directionOffsetFormatter"),
                                              [] { return std::make_unique<ZMDirectionOffsetFormatter>(); });
}

ZMSecondsFormatter *zm_secondsFormatter()
{
    return cached<ZMSecondsFormatter>(QStringLiteral("zm_secondsFormatter"),
                                      [] { return std::make_unique<ZMSecondsFormatter>(); });
}

// The instance is shared by all callers on the thread and is not const: a setting changed through
// the pointer shows up everywhere on that thread, and is lost when a locale change replaces the
// instance.
NumberFormatter *usDoubleNumberFormatter()
{
    return cached<NumberFormatter>(QStringLiteral("usDoubleNumberFormatter"),
                                   [] { return std::make_unique<NumberFormatter>(posixFormatter("0.0000000#")); });
}

NumberFormatter *usFloatNumberFormatter()
{
    return cached<NumberFormatter>(QStringLiteral("usFloatNumberFormatter"),
                                   [] { return std::make_unique<NumberFormatter>(posixFormatter("0.0000")); });
}

NumberFormatter createPosixDoubleNumberFormatter()
{
    return posixFormatter("0.0000000#");
}

NumberFormatter createPosixFloatNumberFormatter()
{
    return posixFormatter("0.0000");
}

QString vk_stringFromNumber(const NumberFormatter &formatter, std::optional<double> number, const QString &defaultString)
{
    // Only a missing number gives the default text; zero is formatted like other numbers.
    if (!number)
        return defaultString;
    return formatter.stringFromNumber(*number);
}

// Only looks up: it neither creates a formatter nor compares locales, so after a locale change it
// still returns the earlier one until a getter asks for that key.
const Formatter *zm_threadFormatterForKey(const QString &key)
{
    const auto &formatters = threadFormatters();
    const auto it = formatters.find(key);
    return it == formatters.end() ? nullptr : it->second.formatter.get();
}
