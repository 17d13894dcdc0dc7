#pragma once
// Reads a text file line by line, forwards from the start or backwards from the end.
//
// Lines are split at "\n" and decoded as UTF-8; a carriage return before the line feed stays part
// of the line. "a\n\nb" reads as "a", "", "b"; a file that ends with "\n" has no empty last line.
// The file length is measured once at opening; a file that gets shorter while it is read ends
// early instead of being read forever. Reads go in blocks of 64 KiB.
// Only a regular file is read: a named pipe or a device is refused at once (openError()).
// A reader is used by one thread at a time.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

class VKFileReader
{
public:
    // A reader positioned at the start; isOpen() is false when the path is empty or the file
    // cannot be opened for reading.
    explicit VKFileReader(const QString &filePath);
    // The same, as nullptr when the file cannot be read.
    static std::unique_ptr<VKFileReader> open(const QString &filePath);

    bool isOpen() const { return m_fileHandle.isOpen(); }
    const QString &filePath() const { return m_filePath; }
    // Why the file could not be opened ("… is a named pipe, not a regular file"); empty when open.
    const QString &openError() const { return m_openError; }
    // The length measured at opening (bytes).
    quint64 totalFileLength() const { return m_totalFileLength; }

    // The next line without its delimiter; a null QString at the end of the file or for bytes that
    // are not UTF-8.
    QString readLine();
    // The next line without blanks and tabs at both ends (null at the end).
    QString readTrimmedLine();
    // Calls `block` for each remaining line until the end or until it sets *stop.
    void enumerateLines(const std::function<void(const QString &line, bool *stop)> &block);
    // The previous line counted from the end (first the last line); null at the start.
    QString readLineBackwards();

    static constexpr qint64 kBlockSize = 64 * 1024;

private:
    bool fillForward();

    QString m_filePath;
    QString m_openError;
    QFile m_fileHandle;
    quint64 m_currentOffset = 0;  // file offset of m_buffer's first unread byte
    quint64 m_currentInset = 0;   // end of the part not yet read backwards
    bool m_backwardsStarted = false;
    bool m_backwardsAtStart = false; // the first line was returned
    quint64 m_totalFileLength = 0;
    const QByteArray m_lineDelimiter = QByteArrayLiteral("\n");
    QByteArray m_buffer; // bytes read ahead of m_currentOffset
    qsizetype m_scanned = 0; // bytes of m_buffer already searched for the delimiter
};
