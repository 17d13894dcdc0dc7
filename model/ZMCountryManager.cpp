/*
 * Parses the country resource into hash tables and sorted lists, then answers each lookup from
 * them. Loading runs in the constructor and is the sole writer. Names are stored under upper-case
 * keys and lookups upper-case their argument; codes are stored as written, so a code is found only
 * if the file has it in upper case. A miss yields the hash's default value, a null string.
 */
#include "model/ZMCountryManager.h"

#include "util/VKFileReader.h"

#include <QCollator>
#include <QSet>

#include <algorithm>

namespace {

// Names the collator finds equal, such as "Uae" and "UAE", fall back to plain string comparison,
// so their order does not depend on the set's iteration order.
QStringList sortedLocalized(const QSet<QString> &set)
{
    QStringList list(set.cbegin(), set.cend());
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(list.begin(), list.end(), [&collator](const QString &a, const QString &b) {
        const int c = collator.compare(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    return list;
}

} // namespace

ZMCountryManager *ZMCountryManager::sharedCountryManager()
{
    // Thread-safe one-time initialisation; the first caller blocks the others until loading ends.
    static ZMCountryManager instance(QStringLiteral(":/iso-countries.tsv"));
    return &instance;
}

ZMCountryManager::ZMCountryManager(const QString &path) { load(path); }

void ZMCountryManager::load(const QString &path)
{
    VKFileReader reader(path);
    if (!reader.isOpen())
        return;
    QSet<QString> names, alpha2, alpha3;
    for (QString line = reader.readLine(); !line.isNull(); line = reader.readLine()) {
        // Left in place, the carriage return would become part of the last name, and "UAE\r" would
        // not match a lookup for "UAE".
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 3 || fields.at(0).size() != 3 || fields.at(1).size() != 2)
            continue;
        const QString a3 = fields.at(0);
        const QString a2 = fields.at(1);
        const QStringList lineNames = fields.mid(2);
        for (const QString &name : lineNames) {
            if (name.isEmpty())
                continue;
            const QString key = name.toUpper();
            m_alpha3CountryCodesByName.insert(key, a3);
            m_alpha2CountryCodesByName.insert(key, a2);
            m_countryNamesByCode.insert(a3, lineNames);
            m_countryNamesByCode.insert(a2, lineNames);
            names.insert(name);
        }
        // Each code also maps to itself, so callers may pass either form: "AE" and "ARE" both give
        // "AE" here and "ARE" in the next map.
        m_alpha2CountryCodesByCode.insert(a2, a2);
        m_alpha2CountryCodesByCode.insert(a3, a2);
        m_alpha3CountryCodesByCode.insert(a2, a3);
        m_alpha3CountryCodesByCode.insert(a3, a3);
        alpha2.insert(a2);
        alpha3.insert(a3);
    }
    m_countryNames = sortedLocalized(names);
    m_alpha2CountryCodes = sortedLocalized(alpha2);
    m_alpha3CountryCodes = sortedLocalized(alpha3);
}

QString ZMCountryManager::alpha2CountryCodeFromName(const QString &name) const
{
    return m_alpha2CountryCodesByName.value(name.toUpper());
}

QString ZMCountryManager::alpha3CountryCodeFromName(const QString &name) const
{
    return m_alpha3CountryCodesByName.value(name.toUpper());
}

QString ZMCountryManager::countryNameFromCode(const QString &code) const
{
    const QStringList names = m_countryNamesByCode.value(code.toUpper());
    return names.isEmpty() ? QString() : names.first();
}

QString ZMCountryManager::alpha2CountryCodeFromCode(const QString &code) const
{
    return m_alpha2CountryCodesByCode.value(code.toUpper());
}

QString ZMCountryManager::alpha3CountryCodeFromCode(const QString &code) const
{
    return m_alpha3CountryCodesByCode.value(code.toUpper());
}
