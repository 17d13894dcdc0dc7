/*
 * Turns the input logs into writer calls on whichever thread runs main(), in blocks rather than
 * whole files. All inputs are opened first, which also gives the total size that progress is
 * measured against. Each complete record is decoded by GPSQstarzHelper::readPoint and handed to
 * the shared writer, and the writer is finalized only after the last file. With a delegate set, a
 * run ends in one output or one failure call; a cancelled run that stops early makes neither.
 */
#include "tracks/GPSQstarzReaderOperation.h"

#include "platform/RegularFile.h"
#include "tracks/GPSQstarzHelper.h"

#include <QFileInfo>

GPSQstarzReaderOperation::GPSQstarzReaderOperation(const QStringList &inputFilePaths,
                                                   std::shared_ptr<ZMGPSLogWriter> outputWriter)
    : m_inputFilePaths(inputFilePaths)
    , m_outputWriter(std::move(outputWriter))
{
}

// Opens everything before any record is read, so a missing file fails the run before the writer is
// touched. The result keeps the order of `paths`, which main() relies on to name tracks by index.
// An empty result means failure only when `paths` was not empty.
std::vector<std::unique_ptr<QFile>> GPSQstarzReaderOperation::fileHandlesForInputPaths(const QStringList &paths,
                                                                                       qint64 *totalBytes,
                                                                                       QString *errorMessage)
{
    std::vector<std::unique_ptr<QFile>> files;
    qint64 total = 0;
    for (const QString &path : paths) {
        auto file = std::make_unique<QFile>();
        if (!RegularFile::open(*file, path)) {
            const QString why = RegularFile::whyNotRegular(path);
            if (errorMessage)
                *errorMessage = why.isEmpty() ? QStringLiteral("File does not exist") : why;
            return {};
        }
        total += file->size();
        files.push_back(std::move(file));
    }
    if (totalBytes)
        *totalBytes = total;
    return files;
}

void GPSQstarzReaderOperation::failWithErrorMessage(const QString &message)
{
    if (m_delegate)
        m_delegate->readerOperationDidFail(this, message);
}

void GPSQstarzReaderOperation::main()
{
    if (isCancelled())
        return;
    qint64 totalBytes = 0;
    QString message;
    const auto files = fileHandlesForInputPaths(m_inputFilePaths, &totalBytes, &message);
    if (files.empty() && !m_inputFilePaths.isEmpty()) {
        failWithErrorMessage(message);
        return;
    }

    constexpr qint64 kRecord = GPSQstarzHelper::RecordSize;
    constexpr qint64 kBlock = kRecord * 1024;
    qint64 bytesRead = 0;
    // Starting below zero lets the first record always pass the 0.001 step test.
    double reported = -1;
    for (size_t index = 0; index < files.size(); ++index) {
        const std::unique_ptr<QFile> &file = files[index];
        if (isCancelled())
            return;
        m_outputWriter->addTrackLog(QFileInfo(m_inputFilePaths.at(qsizetype(index))).completeBaseName());
        QByteArray pending; // bytes read and not yet decoded (less than one record)
        for (;;) {
            const QByteArray block = file->read(kBlock);
            // An empty read means either the end of the file or a read error, and only the file's
            // error state tells them apart.
            if (block.isEmpty()) {
                if (file->error() != QFileDevice::NoError) {
                    failWithErrorMessage(file->errorString());
                    return;
                }
                break;
            }
            // A block may end inside a record, so the rest is carried over: of 100 bytes, one
            // record is decoded and 36 bytes wait for the next block. `data` is taken after the
            // append because appending can move the buffer.
            pending += block;
            const auto *data = reinterpret_cast<const uchar *>(pending.constData());
            qint64 offset = 0;
            for (; offset + kRecord <= pending.size(); offset += kRecord) {
                QString recordError;
                const ZMGPSPoint point = GPSQstarzHelper::readPoint(data + offset, &recordError);
                // One invalid record ends the whole run, including files still to come.
                if (point.status != 0) {
                    failWithErrorMessage(recordError);
                    return;
                }
                // Points of the other valid reasons are dropped here but still count as bytes
                // read, so progress can reach 1.
                if (point.type == 'S' || point.type == 'T' || point.type == 'D')
                    m_outputWriter->addTrackPoint(point);
                else if (point.type == 'B')
                    m_outputWriter->addWayPoint(point);
                bytesRead += kRecord;
                // Progress in steps of a thousandth, so that a long log does not wait for the
                // main thread after every record.
                const double fraction = totalBytes > 0 ? double(bytesRead) / double(totalBytes) : 1.0;
                if (m_delegate && (fraction - reported >= 0.001 || bytesRead == totalBytes)) {
                    reported = fraction;
                    m_delegate->readerOperationProgress(this, fraction);
                }
                if (isCancelled())
                    return;
            }
            pending.remove(0, offset);
        }
        if (!pending.isEmpty()) {
            // 1 to 63 bytes at the end: the file does not end on a record boundary.
            failWithErrorMessage(QStringLiteral("Unexpected end of file"));
            return;
        }
    }
    if (isCancelled())
        return;
    QString writeError;
    // Reached only when every file was read to its end; the failure and cancel paths above return
    // without finalizing.
    if (m_outputWriter->finalize(&writeError)) {
        if (m_delegate)
            m_delegate->readerOperationDidOutput(this, m_outputWriter->outputPath());
    } else {
        failWithErrorMessage(writeError);
    }
}
