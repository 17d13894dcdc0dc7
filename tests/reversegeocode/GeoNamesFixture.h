/*
 * Writes throwaway SQLite files that the code under test can open in place of a real GeoNames
 * database. A FixtureDatabase starts an empty file at its path; a create method lays out the
 * tables, and the matching add method turns a FixturePlace into an INSERT. The create method also
 * notes in a member flag whether the optional R*Tree or gtopo30 column exists, and the add method
 * reads that flag, so tables must come before rows. Positions go in as degrees and are stored as
 * radians.
 */
#pragma once
// Builds small GeoNames databases for the offline-service tests, in the layout of the shipped
// city database (or of a full GeoNames file), with places put at given distances from a point.

#include <QDir>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <cmath>
#include <optional>

namespace rgtest {

// A null admin code or an unset population or height ends up as SQL NULL, while an empty but
// non-null string is stored as ''. Of the two add methods only addCity() writes elevation.
struct FixturePlace
{
    qint64 geonameid;
    QString name;
    double latitude;  // degrees
    double longitude; // degrees
    QString fcode = QStringLiteral("PPL");
    std::optional<qint64> population = {};
    QString admin1 = {};
    QString admin2 = {};
    QString country = QStringLiteral("DE");
    std::optional<double> elevation = {};
    QString admin3 = {};           // full database only
    QString fclass = QStringLiteral("P"); // full database only
    std::optional<double> gtopo30 = {};   // full database only
};

// The position `metres` north of (latitude, longitude).
inline double northOf(double latitude, double metres)
{
    // Arc length divided by the earth's radius in metres gives radians, then degrees: 1000 m is
    // 1000 / 6378100 * 180 / pi, about 0.00898 degrees. Code that measures the distance back with
    // another radius gets a slightly different figure.
    return latitude + metres / (6378.1 * 1000.0) * 180.0 / M_PI;
}

class FixtureDatabase
{
public:
    explicit FixtureDatabase(const QString &path)
        : m_path(path)
    {
        // A file left by an earlier run would still hold its tables, and CREATE TABLE would fail
        // on them.
        QFile::remove(path);
        sqlite3_open(QFile::encodeName(path).constData(), &m_db);
        // Each INSERT commits by itself, so waiting for the disk every time would be slow; these
        // files need not survive a crash.
        exec(QStringLiteral("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY"));
    }
    ~FixtureDatabase() { sqlite3_close(m_db); }

    void exec(const QString &sql)
    {
        char *message = nullptr;
        // A failed statement only prints a warning and the test goes on, so it shows up later as
        // missing tables or rows.
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
            qWarning("fixture SQL failed: %s", message);
            sqlite3_free(message);
        }
    }

    // Values are test data of our own, so they are written into the text here.
    static QString quoted(const QString &text) { return text.isNull() ? QStringLiteral("NULL") : "'" + QString(text).replace("'", "''") + "'"; }
    template<class T>
    static QString number(const std::optional<T> &value)
    {
        // 17 significant digits bring a double back unchanged. A qint64 passes through double too,
        // so it is exact up to 2^53.
        return value ? QString::number(*value, 'g', 17) : QStringLiteral("NULL");
    }

    // The city database layout; `withRTree` adds the R*Tree the shipped file carries.
    void createCities(bool withRTree)
    {
        exec("CREATE TABLE geonames (geonameid INTEGER PRIMARY KEY, name TEXT, latitudeRad REAL, longitudeRad REAL,"
             " fcode TEXT, population INTEGER, admin1 TEXT, admin2 TEXT, country TEXT, elevation INTEGER)");
        exec("CREATE TABLE alternatenames (alternatenameId INTEGER PRIMARY KEY, geonameid INTEGER, isoLanguage TEXT,"
             " alternatename TEXT, isPreferredName INTEGER)");
        exec("CREATE TABLE admin1Codes (code TEXT, name TEXT, geonameid INTEGER)");
        exec("CREATE TABLE admin2Codes (code TEXT, name TEXT, geonameid INTEGER)");
        exec("CREATE TABLE countryinfo (iso_alpha2 TEXT, name TEXT, geonameid INTEGER)");
        if (withRTree)
            exec("CREATE VIRTUAL TABLE geonames_rtree USING rtree(id, minLat, maxLat, minLon, maxLon)");
        m_rtree = withRTree;
    }

    void addCity(const FixturePlace &p)
    {
        const double lat = p.latitude * M_PI / 180.0, lon = p.longitude * M_PI / 180.0;
        // arg() fills the lowest marker still left, so these calls must keep the column order of
        // createCities().
        exec(QStringLiteral("INSERT INTO geonames VALUES (%1, %2, %3, %4, %5, %6, %7, %8, %9, %10)")
                 .arg(p.geonameid)
                 .arg(quoted(p.name))
                 .arg(lat, 0, 'g', 17)
                 .arg(lon, 0, 'g', 17)
                 .arg(quoted(p.fcode), number(p.population), quoted(p.admin1), quoted(p.admin2), quoted(p.country))
                 .arg(number(p.elevation)));
        // %2 and %3 each stand twice, which makes the place a box of no size: minimum equals
        // maximum.
        if (m_rtree)
            exec(QStringLiteral("INSERT INTO geonames_rtree VALUES (%1, %2, %2, %3, %3)")
                     .arg(p.geonameid)
                     .arg(lat, 0, 'g', 17)
                     .arg(lon, 0, 'g', 17));
    }

    // The full GeoNames layout (every feature, divisions as ADM records).
    void createFull(bool withGtopo)
    {
        exec(QStringLiteral("CREATE TABLE geonames (geonameid INTEGER PRIMARY KEY, name TEXT, latitudeRad REAL,"
                            " longitudeRad REAL, fclass TEXT, fcode TEXT, population INTEGER, admin1 TEXT, admin2 TEXT,"
                            " admin3 TEXT, country TEXT%1)")
                 .arg(withGtopo ? QStringLiteral(", gtopo30 INTEGER") : QString()));
        exec("CREATE TABLE admin1Codes (code TEXT, name TEXT)");
        exec("CREATE TABLE countryinfo (iso_alpha2 TEXT, name TEXT)");
        m_gtopo = withGtopo;
    }

    void addFull(const FixturePlace &p)
    {
        const double lat = p.latitude * M_PI / 180.0, lon = p.longitude * M_PI / 180.0;
        // The bracket stays open here because the gtopo30 value may still follow.
        QString sql = QStringLiteral("INSERT INTO geonames VALUES (%1, %2, %3, %4, %5, %6, %7, %8, %9, %10, %11")
                          .arg(p.geonameid)
                          .arg(quoted(p.name))
                          .arg(lat, 0, 'g', 17)
                          .arg(lon, 0, 'g', 17)
                          .arg(quoted(p.fclass), quoted(p.fcode), number(p.population), quoted(p.admin1),
                               quoted(p.admin2))
                          .arg(quoted(p.admin3), quoted(p.country));
        // The INSERT names no columns, so the number of values must match the table: 11, or 12
        // with gtopo30.
        if (m_gtopo)
            sql += ", " + number(p.gtopo30);
        exec(sql + ")");
    }

    const QString &path() const { return m_path; }

private:
    QString m_path;
    sqlite3 *m_db = nullptr;
    bool m_rtree = false;
    bool m_gtopo = false;
};

} // namespace rgtest
