#pragma once
// ZMTrackConversionOperation: turns one track log of any readable format into a GPX file. The
// format comes from the file's extension (the rows of ZMTrackLogFormats) and, for CSV and unknown
// extensions, its first lines (formatFromFile); the converter registered for that format does the work (GPSConversionHelperManager:
// the Qstarz reader for "qstarz-bin"), GPSBabel for every other format. The output goes to a new
// temporary file named after the log ("<base>.gpx"), so the imported GPX keeps the log's name.
// The times of a converted FIT log are checked against the log's own record headers and put
// right where GPSBabel misread its compressed timestamps (ZMFITTimestamps). An NMEA log whose
// sentences GPSBabel would pair wrongly (each second's RMC before its GGA) is first copied with
// its sentences paired (ZMNMEAFixPairing) on the queue's thread, and the copy converted.
//
// The operation starts its converter on the main thread and stays executing until the converter
// reports its output or its failure (both arrive on the main thread). Cancelling detaches and
// cancels the converter, which ends its child process.

#include "tracks/GPSConversionHelperDelegate.h"
#include "ui/ZMConcurrentOperation.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class GPSConversionHelper;
class ZMTrackConversionOperation;

class ZMTrackConversionOperationDelegate
{
public:
    virtual ~ZMTrackConversionOperationDelegate() = default;
    // The converter's progress (main thread).
    virtual void operationReportProgress(ZMTrackConversionOperation *operation, double progress) = 0;
};

class ZMTrackConversionOperation : public ZMConcurrentOperation, public GPSConversionHelperDelegate
{
    Q_OBJECT
public:
    // `delegate` is held weakly when it is a QObject; otherwise it must outlive the operation.
    ZMTrackConversionOperation(const QString &filePath, ZMTrackConversionOperationDelegate *delegate);
    ~ZMTrackConversionOperation() override;

    const QString &inputFilePath() const { return m_inputFilePath; }
    // Read once the operation has finished.
    QString gpxFilePath() const { return m_gpxFilePath; }
    QString errorMessage() const { return m_errorMessage; }
    // Set when the log was converted but its times are unreliable (a FIT log whose compressed
    // timestamps GPSBabel misread and that could not all be put right); empty otherwise.
    QString warningMessage() const { return m_warningMessage; }
    // What the converter said about the log it converted (GPSConversionHelper::report): why a GPX
    // file that holds nothing is empty.
    QString converterReport() const { return m_converterReport; }
    bool gpxIsDisposable() const { return m_gpxIsDisposable; }
    QString disposableFilePath() const { return m_disposableFilePath; }
    GPSConversionHelper *helper() const { return m_helper.get(); }

    // The input format of the log at `path`, or a null string when it is not known.
    static QString formatFromFile(const QString &path);
    // The format of a CSV file from its first line (white space at its end cut off) and a reader
    // for the next ones.
    static QString formatFromCSVLines(const QString &firstLine, const std::function<QString()> &nextLine,
                                      bool hasFirstLine);

    void cancel() override;

    // GPSConversionHelperDelegate (main thread)
    void gpsConversionHelperProgress(GPSConversionHelper *helper, double progress) override;
    void gpsConversionHelperDidOutput(GPSConversionHelper *helper, const QString &outputPath) override;
    void gpsConversionHelperDidFail(GPSConversionHelper *helper, const QString &errorMessage) override;

protected:
    void main() override;
    void process() override;

private:
    void endConversion();
    void removePairedCopy();

    QString m_inputFilePath;
    ZMTrackConversionOperationDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateObject; // m_delegate as a QObject, when it is one
    bool m_delegateIsObject = false;
    std::unique_ptr<GPSConversionHelper> m_helper;
    QString m_disposableFilePath;
    QString m_gpxFilePath;
    QString m_errorMessage;
    QString m_warningMessage;
    QString m_converterReport;
    QString m_format;
    QString m_notRegular;     // why the input is no regular file; empty when it is one
    QString m_pairedCopyPath; // the NMEA log with its sentences paired, when it needed that
    QString m_pairingError;   // why the paired copy could not be made
    bool m_gpxIsDisposable = false;
};
