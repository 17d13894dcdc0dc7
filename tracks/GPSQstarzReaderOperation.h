#pragma once
// GPSQstarzReaderOperation: reads Qstarz binary logs record by record into a GPX writer (one track
// per file, named after the file; button records become waypoints) and tells its delegate how it
// goes. Runs once, on the queue it is added to (or inline with start()).

#include "platform/OperationQueue.h"
#include "tracks/ZMGPSLogWriter.h"

#include <QFile>
#include <QStringList>

#include <memory>
#include <vector>

class GPSQstarzReaderOperation;

class GPSQstarzReaderDelegate
{
public:
    virtual ~GPSQstarzReaderDelegate() = default;
    // Bytes read so far over all files divided by their total size.
    virtual void readerOperationProgress(GPSQstarzReaderOperation *operation, double fraction) = 0;
    virtual void readerOperationDidOutput(GPSQstarzReaderOperation *operation, const QString &outputPath) = 0;
    virtual void readerOperationDidFail(GPSQstarzReaderOperation *operation, const QString &errorMessage) = 0;
};

class GPSQstarzReaderOperation : public Operation
{
    Q_OBJECT
public:
    GPSQstarzReaderOperation(const QStringList &inputFilePaths, std::shared_ptr<ZMGPSLogWriter> outputWriter);

    const QStringList &inputFilePaths() const { return m_inputFilePaths; }
    ZMGPSLogWriter *outputWriter() const { return m_outputWriter.get(); }
    // Not owned; must outlive the operation's run.
    GPSQstarzReaderDelegate *delegate() const { return m_delegate; }
    void setDelegate(GPSQstarzReaderDelegate *delegate) { m_delegate = delegate; }

    // Opens every file and sums their sizes; false with "File does not exist" when one cannot be
    // opened.
    static std::vector<std::unique_ptr<QFile>> fileHandlesForInputPaths(const QStringList &paths, qint64 *totalBytes,
                                                                        QString *errorMessage);

protected:
    void main() override;

private:
    void failWithErrorMessage(const QString &message);

    QStringList m_inputFilePaths;
    std::shared_ptr<ZMGPSLogWriter> m_outputWriter;
    GPSQstarzReaderDelegate *m_delegate = nullptr;
};
