// The country table: lookups both ways on the shipped table and on small fixture files.
#include "model/ZMCountryManager.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <gtest/gtest.h>

namespace {

// The returned path lies inside `dir`, so it stays usable only while the caller's QTemporaryDir
// lives. A failed open is recorded as a test failure but does not stop the test, and the path is
// still returned.
QString writeTable(QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("countries.tsv"));
    QFile file(path);
    // Opened without QIODevice::Text, so line endings such as the CR LF in a fixture reach the
    // disk unchanged on every platform.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The QFile destructor closes the file on return, which flushes these bytes before the caller
    // reads the path.
    file.write(bytes);
    return path;
}

} // namespace

TEST(ZMCountryManagerTest, NamesAndCodesInAnyCaseOnTheShippedTable)
{
    const ZMCountryManager *m = ZMCountryManager::sharedCountryManager();
    struct Case { const char *name; const char *alpha2; };
    for (const Case &c : {Case{"Germany", "DE"}, Case{"GERMANY", "DE"}, Case{"germany", "DE"},
                          Case{"United Arab Emirates", "AE"}, Case{"uae", "AE"}}) {
        EXPECT_EQ(m->alpha2CountryCodeFromName(QString::fromUtf8(c.name)), QString::fromUtf8(c.alpha2)) << c.name;
    }
    // Display name (the first of the line) for alpha-2 and alpha-3 codes in any case.
    EXPECT_EQ(m->countryNameFromCode(QStringLiteral("ae")), QStringLiteral("United Arab Emirates"));
    EXPECT_EQ(m->countryNameFromCode(QStringLiteral("ARE")), QStringLiteral("United Arab Emirates"));
    EXPECT_EQ(m->alpha3CountryCodeFromName(QStringLiteral("Germany")), QStringLiteral("DEU"));
    EXPECT_EQ(m->alpha2CountryCodeFromCode(QStringLiteral("deu")), QStringLiteral("DE"));
    EXPECT_EQ(m->alpha3CountryCodeFromCode(QStringLiteral("de")), QStringLiteral("DEU"));
    // An unknown name must give a null string; isNull() is stricter than isEmpty(), which an empty
    // non-null string would also pass.
    EXPECT_TRUE(m->alpha2CountryCodeFromName(QStringLiteral("Atlantis")).isNull());
    EXPECT_TRUE(m->countryNameFromCode(QStringLiteral("XX")).isNull());
    EXPECT_GT(m->countryNames().size(), 200);
    EXPECT_TRUE(m->alpha2CountryCodes().contains(QStringLiteral("DE")));
    EXPECT_EQ(ZMCountryManager::sharedCountryManager(), m);
}

TEST(ZMCountryManagerTest, FirstUseFromSeveralThreadsGivesOneLoadedTable)
{
    // Keeping the futures lets all eight calls be queued before the first result() blocks; waiting
    // inside the first loop would run them one after another.
    QList<QFuture<QString>> futures;
    for (int i = 0; i < 8; ++i)
        futures << QtConcurrent::run([] { return ZMCountryManager::sharedCountryManager()->alpha2CountryCodeFromName(QStringLiteral("France")); });
    for (auto &f : futures)
        EXPECT_EQ(f.result(), QStringLiteral("FR"));
}

TEST(ZMCountryManagerTest, SkipsMalformedLinesAndLaterLinesWin)
{
    QTemporaryDir dir;
    // Columns are separated by tabs: alpha-3 code, alpha-2 code, display name, then any
    // alternative names.
    const QString path = writeTable(dir,
        "AAA\tAA\tAlpha\tFirst Alt\n"
        "BB\tBB\tShort code\n"             // alpha-3 of two characters: skipped
        "CCC\tC\tBad alpha-2\n"            // skipped
        "DDD\tDD\n"                        // too few columns: skipped
        "EEE\tEE\tEcho\t\tSecond Alt\r\n"  // empty name skipped, CR tolerated
        "ZZZ\tZZ\tAlpha\n"                 // shares the name "Alpha": wins in the name maps
        "ddd\tdd\tLower\n");               // lower-case codes are never found by code
    const ZMCountryManager m(path);
    EXPECT_EQ(m.alpha2CountryCodeFromName(QStringLiteral("alpha")), QStringLiteral("ZZ"));
    // Overwriting goes name by name: the ZZZ line takes over "Alpha" only, so this alternative
    // name still leads to AA.
    EXPECT_EQ(m.alpha2CountryCodeFromName(QStringLiteral("first alt")), QStringLiteral("AA"));
    // Codes are looked up separately from names, so AA keeps its display name although "Alpha" now
    // leads to ZZ.
    EXPECT_EQ(m.countryNameFromCode(QStringLiteral("aa")), QStringLiteral("Alpha"));
    EXPECT_EQ(m.alpha2CountryCodeFromName(QStringLiteral("Second Alt")), QStringLiteral("EE"));
    EXPECT_EQ(m.countryNameFromCode(QStringLiteral("EEE")), QStringLiteral("Echo"));
    EXPECT_TRUE(m.alpha2CountryCodeFromName(QStringLiteral("Short code")).isNull());
    EXPECT_TRUE(m.alpha2CountryCodeFromName(QStringLiteral("Bad alpha-2")).isNull());
    // The case of the query is folded, as "aa" finding AA shows, but the stored "dd" is not, so
    // the two never meet.
    EXPECT_TRUE(m.countryNameFromCode(QStringLiteral("dd")).isNull());
    // By name that line is reachable, and its code comes back as written in the file, not
    // upper-cased.
    EXPECT_EQ(m.alpha2CountryCodeFromName(QStringLiteral("LOWER")), QStringLiteral("dd"));
    // The sorted lists keep one copy of each.
    EXPECT_EQ(m.countryNames().count(QStringLiteral("Alpha")), 1);
    // The order ignores case: plain code-unit order would put "dd" after "ZZ". The skipped lines
    // add no codes.
    EXPECT_EQ(m.alpha2CountryCodes(), (QStringList{QStringLiteral("AA"), QStringLiteral("dd"), QStringLiteral("EE"), QStringLiteral("ZZ")}));
}

TEST(ZMCountryManagerTest, MissingFileGivesEmptyTables)
{
    // A table that can't be read leaves a usable object whose lookups answer as they do for
    // unknown names and codes.
    const ZMCountryManager m(QStringLiteral("/nonexistent/iso-countries.tsv"));
    EXPECT_TRUE(m.countryNames().isEmpty());
    EXPECT_TRUE(m.alpha2CountryCodeFromName(QStringLiteral("Germany")).isNull());
    EXPECT_TRUE(m.countryNameFromCode(QStringLiteral("DE")).isNull());
}
