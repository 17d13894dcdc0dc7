#pragma once
// GPSConversionHelperDelegate: hears how a log conversion goes (tracks/GPSConversionHelper.h).
// Every callback arrives on the main thread; after didOutput or didFail nothing more follows.

#include <QString>

class GPSConversionHelper;

class GPSConversionHelperDelegate
{
public:
    virtual ~GPSConversionHelperDelegate() = default;
    // `progress`: GPSBabel's percentage, or the Qstarz reader's fraction (0..1).
    virtual void gpsConversionHelperProgress(GPSConversionHelper *helper, double progress)
    {
        Q_UNUSED(helper);
        Q_UNUSED(progress);
    }
    // The GPX file written.
    virtual void gpsConversionHelperDidOutput(GPSConversionHelper *helper, const QString &outputPath)
    {
        Q_UNUSED(helper);
        Q_UNUSED(outputPath);
    }
    virtual void gpsConversionHelperDidFail(GPSConversionHelper *helper, const QString &errorMessage)
    {
        Q_UNUSED(helper);
        Q_UNUSED(errorMessage);
    }
};
