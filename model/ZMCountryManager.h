#pragma once
// ZMCountryManager: the process-wide, read-only table of countries (ISO 3166 alpha-2 and alpha-3
// codes and their names), loaded once from the resource ":/iso-countries.tsv".
//
// File format: UTF-8, one country per line, tab-separated columns:
//   alpha-3 code (3 characters) \t alpha-2 code (2 characters) \t display name [\t other names...]
//   e.g. "ARE\tAE\tUnited Arab Emirates\tUAE"
// Lines with fewer than three columns or codes of the wrong length are skipped. No quoting.
// When two lines share a name or a code, the later line wins in the maps.
//
// The shared instance is built under a one-time guard, so the first call may come from any thread
// (the launch warms it up on a background thread); afterwards the tables never change and lookups
// need no lock.

#include <QHash>
#include <QString>
#include <QStringList>

class ZMCountryManager
{
public:
    static ZMCountryManager *sharedCountryManager();

    // A table read from `path` (tests); a missing or unreadable file gives empty tables.
    explicit ZMCountryManager(const QString &path);

    // Name (any case, any of a line's names) -> alpha-2 / alpha-3 code; null when unknown.
    QString alpha2CountryCodeFromName(const QString &name) const;
    QString alpha3CountryCodeFromName(const QString &name) const;
    // Alpha-2 or alpha-3 code (any case) -> the line's display name (its first name); null when unknown.
    QString countryNameFromCode(const QString &code) const;
    // Alpha-2 or alpha-3 code (any case) -> the alpha-2 / alpha-3 code; null when unknown.
    QString alpha2CountryCodeFromCode(const QString &code) const;
    QString alpha3CountryCodeFromCode(const QString &code) const;

    // Every name / code once, sorted by localized comparison (for completion menus).
    const QStringList &countryNames() const { return m_countryNames; }
    const QStringList &alpha2CountryCodes() const { return m_alpha2CountryCodes; }
    const QStringList &alpha3CountryCodes() const { return m_alpha3CountryCodes; }

    // Code (alpha-2 and alpha-3, as written in the file) -> the line's names, display name first.
    const QHash<QString, QStringList> &countryNamesByCode() const { return m_countryNamesByCode; }
    // Upper-cased name -> code.
    const QHash<QString, QString> &alpha2CountryCodesByName() const { return m_alpha2CountryCodesByName; }
    const QHash<QString, QString> &alpha3CountryCodesByName() const { return m_alpha3CountryCodesByName; }
    // Alpha-2 or alpha-3 code -> alpha-2 / alpha-3 code.
    const QHash<QString, QString> &alpha2CountryCodesByCode() const { return m_alpha2CountryCodesByCode; }
    const QHash<QString, QString> &alpha3CountryCodesByCode() const { return m_alpha3CountryCodesByCode; }

private:
    void load(const QString &path);

    QStringList m_countryNames;
    QStringList m_alpha2CountryCodes;
    QStringList m_alpha3CountryCodes;
    QHash<QString, QStringList> m_countryNamesByCode;
    QHash<QString, QString> m_alpha2CountryCodesByName;
    QHash<QString, QString> m_alpha3CountryCodesByName;
    QHash<QString, QString> m_alpha2CountryCodesByCode;
    QHash<QString, QString> m_alpha3CountryCodesByCode;
};
