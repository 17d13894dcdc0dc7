#pragma once
// GPSConversionHelper: turns track logs of some format into one GPX file. A converter is started
// once; when processFormat() returns true exactly one of didOutput / didFail follows (unless the
// conversion is cancelled, then none does).

#include <QString>
#include <QStringList>

class GPSConversionHelperDelegate;

class GPSConversionHelper
{
public:
    virtual ~GPSConversionHelper() = default;

    // `format`: input format name ("nmea", "qstarz-bin"); `files`: input paths; `dataTypes`: "t"
    // (tracks) and/or "w" (waypoints), may be empty; `outFormat` ("gpx") and `outPath`: the file to
    // write. False when the conversion did not start, with the reason in `errorMessage`.
    virtual bool processFormat(const QString &format, const QStringList &files, const QStringList &dataTypes,
                               const QString &outFormat, const QString &outPath, QString *errorMessage) = 0;
    // Stops the conversion; no callback follows.
    virtual void cancel() = 0;

    // Not owned; the owner clears it before it goes away.
    GPSConversionHelperDelegate *delegate() const { return m_delegate; }
    void setDelegate(GPSConversionHelperDelegate *delegate) { m_delegate = delegate; }

    // What the converter said about the input on a conversion that succeeded (records it dropped
    // and why, in its own words), set before didOutput; empty when it said nothing. A GPX file
    // that then holds nothing is explained by it.
    QString report() const { return m_report; }

protected:
    void setReport(const QString &report) { m_report = report; }

private:
    GPSConversionHelperDelegate *m_delegate = nullptr;
    QString m_report;
};
