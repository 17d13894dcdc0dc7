// Checks the coordinate forms against an independent implementation: GeographicLib's GeoConvert
// reads what the formatter writes, and the formatter reads what GeoConvert writes, each to the
// precision of the printed text.

#include "util/ZMCoordinatesFormatter.h"

#include "tests/util/FormatterTestLocale.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Position { double latitude; double longitude; };

// Chosen for the places where printing goes wrong easily: the equator, the poles, both sides of
// the antimeridian and values that round up. For -12.999999 the minutes are 59.99994, which two
// decimals turn into 60.00, so a carry into the degrees is needed. The tiny values round to zero
// but still have a sign.
const Position kPositions[] = {
    {0, 0},           {48.13715, 11.57538},   {-33.8688, 151.2093},    {10.1, -10.1},
    {89.99999, -179.99999}, {90, 179.5},      {-90, -180},             {0.0000001, -0.0000001},
    {59.9999, 59.9999}, {-12.999999, 0.5},    {37.7749295, -122.4194155},
};

// Difference of two longitudes or latitudes, taking 180 and -180 as the same meridian.
double angleDifference(double a, double b)
{
    // The absolute value is taken first because fmod keeps the sign of its argument. For 179.99999
    // and -180 the difference is 359.99999, which the next line turns into 0.00001.
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

class GeoConvert : public ::testing::Test
{
protected:
    // Runs before each test. Skipping here also skips the test body, so a machine without the tool
    // reports a skip and not a failure.
    void SetUp() override
    {
        m_program = QStandardPaths::findExecutable(QStringLiteral("GeoConvert"));
        if (m_program.isEmpty())
            GTEST_SKIP() << "GeoConvert (geographiclib-tools) is not installed";
    }

    // Runs GeoConvert with the arguments, one input line per position; returns its output lines.
    QStringList run(const QStringList &arguments, const QStringList &lines)
    {
        QProcess process;
        process.start(m_program, arguments);
        // EXPECT is used throughout this helper because ASSERT returns without a value and so
        // compiles only in functions returning void. The callers check the number of output lines
        // themselves.
        EXPECT_TRUE(process.waitForStarted(10000));
        process.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        // Closing the channel signals the end of input. Without it GeoConvert would keep waiting
        // for more lines and the wait below would run into its timeout.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QStringList output = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
        // The output ends with a line break, so splitting leaves an empty last item; it has to go
        // for the line count to match the positions.
        while (!output.isEmpty() && output.last().isEmpty())
            output.removeLast();
        return output;
    }

    QString m_program;
};

} // namespace

TEST_F(GeoConvert, ReadsWhatTheFormatterWrites)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    // Half a unit of the last printed place, in degrees and indexed by unit: five decimals of a
    // degree, two decimals of a minute, two decimals of a second. The last is 0.005 / 3600, about
    // 0.0000014 degrees.
    const double tolerance[] = {0.5e-5, 0.005 / 60, 0.005 / 3600};
    for (qint64 unit : {0, 1, 2}) {
        ZMCoordinatesFormatter latitudes(0, unit), longitudes(1, unit);
        QStringList lines;
        for (const Position &p : kPositions) {
            // GeoConvert takes each coordinate as one word: the blanks inside it are dropped.
            QString lat = latitudes.stringForObjectValue(p.latitude);
            QString lon = longitudes.stringForObjectValue(p.longitude);
            lines << lat.remove(QLatin1Char(' ')) + QLatin1Char(' ') + lon.remove(QLatin1Char(' '));
        }
        // Asks for many more digits than the formatter prints, so that the difference measured
        // below comes from the formatter's rounding and not from GeoConvert's.
        const QStringList output = run({QStringLiteral("-g"), QStringLiteral("-p"), QStringLiteral("9")}, lines);
        // Must hold before the loop, which uses the output index to look up the position.
        ASSERT_EQ(output.size(), qsizetype(std::size(kPositions))) << output.join(QLatin1Char('\n')).toStdString();
        for (qsizetype i = 0; i < output.size(); ++i) {
            const QStringList words = output.at(i).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            ASSERT_EQ(words.size(), 2) << lines.at(i).toStdString() << " -> " << output.at(i).toStdString();
            const Position &p = kPositions[i];
            EXPECT_LE(angleDifference(words.at(0).toDouble(), p.latitude), tolerance[unit] + 1e-9)
                << lines.at(i).toStdString();
            EXPECT_LE(angleDifference(words.at(1).toDouble(), p.longitude), tolerance[unit] + 1e-9)
                << lines.at(i).toStdString();
        }
    }
}

TEST_F(GeoConvert, FormatterReadsWhatGeoConvertWrites)
{
    struct Form { QStringList arguments; double tolerance; };
    // Each tolerance is tied to the precision of its form. For 48.13715 the minutes are 8.229,
    // printed as 08.2, so up to 0.05 minutes may be lost; in whole seconds 13.74 becomes 14, with
    // a loss of up to half a second.
    const Form forms[] = {
        {{QStringLiteral("-g"), QStringLiteral("-p"), QStringLiteral("5")}, 0.5e-5},          // signed decimal degrees
        {{QStringLiteral("-d"), QStringLiteral("-p"), QStringLiteral("-2")}, 0.05 / 60},     // 48d08.2'N
        {{QStringLiteral("-d"), QStringLiteral("-p"), QStringLiteral("-1")}, 0.5 / 3600},    // 48d08'14"N
        {{QStringLiteral("-d"), QStringLiteral("-p"), QStringLiteral("1")}, 0.005 / 3600},   // 48d08'13.74"N
    };
    // Fixed notation with twelve decimals keeps 0.0000001 from being written with an exponent, and
    // QString::number uses a point in any locale.
    QStringList lines;
    for (const Position &p : kPositions)
        lines << QString::number(p.latitude, 'f', 12) + QLatin1Char(' ') + QString::number(p.longitude, 'f', 12);

    for (const QLocale &loc : {FormatterTestLocale::english(), FormatterTestLocale::german()}) {
        FormatterTestLocale locale(loc);
        // Both formatters keep unit 0 for all the forms, so reading minutes and seconds must not
        // depend on the unit chosen for writing.
        ZMCoordinatesFormatter latitudes(0, 0), longitudes(1, 0);
        for (const Form &form : forms) {
            const QStringList output = run(form.arguments, lines);
            ASSERT_EQ(output.size(), qsizetype(std::size(kPositions)));
            for (qsizetype i = 0; i < output.size(); ++i) {
                // GeoConvert writes "d" for the degree sign, and "." whatever our locale.
                QString text = output.at(i);
                text.replace(QLatin1Char('d'), QChar(0x00B0));
                // The formatter expects the decimal sign of the current locale, so under the
                // German one 08.2 has to become 08,2 before it is read.
                if (loc.decimalPoint() != QLatin1String("."))
                    text.replace(QLatin1Char('.'), loc.decimalPoint());
                const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                ASSERT_EQ(words.size(), 2) << text.toStdString();
                QVariant lat, lon;
                QString message;
                ASSERT_TRUE(latitudes.getObjectValue(&lat, words.at(0), &message)) << text.toStdString() << " " << message.toStdString();
                ASSERT_TRUE(longitudes.getObjectValue(&lon, words.at(1), &message)) << text.toStdString() << " " << message.toStdString();
                const Position &p = kPositions[i];
                EXPECT_LE(angleDifference(lat.toDouble(), p.latitude), form.tolerance + 1e-9) << text.toStdString();
                EXPECT_LE(angleDifference(lon.toDouble(), p.longitude), form.tolerance + 1e-9) << text.toStdString();
            }
        }
    }
}
