#pragma once
// GPSBabelConversionHelper: the default converter. Runs GPSBabel as a child process:
//
//   gpsbabel -p /dev/null -vs -t -w -i nmea -f log.nmea -o gpx -F /tmp/.../out.gpx
//
// The names of waypoints, routes and tracks come through as the log holds them (GPSBabel's short
// names, "-s", would replace them); only where the log has none does GPSBabel make one up.
//
// The tool's progress percentages on standard output become progress callbacks, its standard
// error becomes the failure message, or the report (GPSConversionHelper::report) of a run that
// succeeded. A run that exits with status 0 but leaves no output file
// fails as well. Formats the installed GPSBabel does not know (its own format list, read once per
// process) are refused before anything runs, with a message naming the format.
//
// Started and called back on the main thread (the child's output arrives through its event loop).

#include "tracks/GPSConversionHelper.h"
#include "util/QPShellWrapper.h"

#include <QPointer>
#include <QSet>

class GPSBabelConversionHelper : public GPSConversionHelper, public QPShellWrapperDelegate
{
public:
    GPSBabelConversionHelper();
    ~GPSBabelConversionHelper() override;

    bool processFormat(const QString &format, const QStringList &files, const QStringList &dataTypes,
                       const QString &outFormat, const QString &outPath, QString *errorMessage) override;
    void cancel() override;

    // The argument list (tool path first) for a conversion.
    static QStringList argumentsForConversion(const QString &toolPath, const QString &format, const QStringList &files,
                                              const QStringList &dataTypes, const QString &outFormat,
                                              const QString &outPath);
    // The format names (lower-cased) the GPSBabel at `toolPath` reads or writes ("gpx", "nmea", ...); empty when
    // the list could not be read. Read once per tool and process.
    static QSet<QString> knownFormats(const QString &toolPath);

    const QString &errorMessage() const { return m_errorMessage; }
    // GPSBabel's standard error as the user reads it: its advice on its own options ("Use
    // recoverymode option at your risk.") taken out, the reason kept.
    static QString userMessage(const QString &errorOutput);
    // userMessage's lines, each once and with its spaces made single, at most three and a count
    // of the others: the report of a conversion that succeeded.
    static QString shortReport(const QString &errorOutput);

    // QPShellWrapperDelegate
    void processStarted(QPShellWrapper *wrapper) override;
    void processAppendOutput(QPShellWrapper *wrapper, const QString &output) override;
    void processAppendError(QPShellWrapper *wrapper, const QString &error) override;
    void processFinished(QPShellWrapper *wrapper, int terminationStatus) override;

private:
    void releaseWrapper();

    QPointer<QPShellWrapper> m_shellWrapper;
    QString m_outPath;
    QString m_errorMessage;
};
