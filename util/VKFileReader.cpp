#include "util/VKFileReader.h"

#include "platform/RegularFile.h"
#include "util/VKDataAdditions.h"

#include <QList>

#include <algorithm>

VKFileReader::VKFileReader(const QString &filePath) : m_filePath(filePath)
{
    if (filePath.isEmpty())
        return;
    // Only a regular file: a named pipe would wait for a writer.
    if (!RegularFile::open(m_fileHandle, filePath, &m_openError))
        return;
    const qint64 size = m_fileHandle.size();
    m_totalFileLength = size > 0 ? quint64(size) : 0;
    m_currentInset = m_totalFileLength;
}

std::unique_ptr<VKFileReader> VKFileReader::open(const QString &filePath)
{
    auto reader = std::make_unique<VKFileReader>(filePath);
    if (!reader->isOpen())
        return nullptr;
    return reader;
}

// Reads the next block after the buffered bytes; false when nothing more can be read (the end
// measured at opening, or the file got shorter).
bool VKFileReader::fillForward()
{
    const quint64 bufferEnd = m_currentOffset + quint64(m_buffer.size());
    if (bufferEnd >= m_totalFileLength)
        return false;
    const qint64 want = qint64(std::min<quint64>(kBlockSize, m_totalFileLength - bufferEnd));
    if (!m_fileHandle.seek(qint64(bufferEnd))) {
        m_totalFileLength = bufferEnd;
        return false;
    }
    const QByteArray block = m_fileHandle.read(want);
    if (block.isEmpty()) {
        m_totalFileLength = bufferEnd; // shorter than at opening: this is the end now
        return false;
    }
    m_buffer += block;
    return true;
}

QString VKFileReader::readLine()
{
    if (!isOpen() || (m_buffer.isEmpty() && m_currentOffset >= m_totalFileLength))
        return {};
    for (;;) {
        const qsizetype from = std::max<qsizetype>(0, m_scanned - (m_lineDelimiter.size() - 1));
        const qsizetype at = vk_rangeOfData(QByteArrayView(m_buffer).sliced(from), m_lineDelimiter);
        if (at >= 0) {
            const qsizetype end = from + at;
            const QByteArray line = m_buffer.left(end);
            const qsizetype consumed = end + m_lineDelimiter.size();
            m_buffer.remove(0, consumed);
            m_currentOffset += quint64(consumed);
            m_scanned = 0;
            return vk_stringValueWithEncoding(line);
        }
        m_scanned = m_buffer.size();
        if (!fillForward())
            break;
    }
    // The last line, without a delimiter.
    if (m_buffer.isEmpty())
        return {};
    const QByteArray line = m_buffer;
    m_currentOffset += quint64(m_buffer.size());
    m_buffer.clear();
    m_scanned = 0;
    return vk_stringValueWithEncoding(line);
}

QString VKFileReader::readTrimmedLine()
{
    const QString line = readLine();
    if (line.isNull())
        return line;
    auto isBlank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0, end = line.size();
    while (start < end && isBlank(line.at(start)))
        ++start;
    while (end > start && isBlank(line.at(end - 1)))
        --end;
    return line.mid(start, end - start);
}

void VKFileReader::enumerateLines(const std::function<void(const QString &, bool *)> &block)
{
    bool stop = false;
    while (!stop) {
        const QString line = readLine();
        if (line.isNull())
            break;
        block(line, &stop);
    }
}

QString VKFileReader::readLineBackwards()
{
    if (!isOpen() || m_backwardsAtStart)
        return {};
    const qint64 delimiterLength = m_lineDelimiter.size();
    if (!m_backwardsStarted) {
        m_backwardsStarted = true;
        if (m_currentInset == 0) { // empty file
            m_backwardsAtStart = true;
            return {};
        }
        // A delimiter at the very end ends the last line; it does not start an empty one.
        if (m_currentInset >= quint64(delimiterLength)
            && m_fileHandle.seek(qint64(m_currentInset) - delimiterLength)
            && m_fileHandle.read(delimiterLength) == m_lineDelimiter)
            m_currentInset -= quint64(delimiterLength);
    }
    QList<QByteArray> pieces; // from the end towards the start
    quint64 end = m_currentInset;
    bool found = false;
    while (end > 0) {
        const quint64 start = end > quint64(kBlockSize) ? end - quint64(kBlockSize) : 0;
        QByteArray chunk;
        if (m_fileHandle.seek(qint64(start)))
            chunk = m_fileHandle.read(qint64(end - start));
        if (quint64(chunk.size()) != end - start) { // the file got shorter: stop here
            end = 0;
            break;
        }
        const qsizetype at = vk_rangeOfDataBackwardsSearch(chunk, m_lineDelimiter);
        if (at >= 0) {
            pieces.append(chunk.mid(at + delimiterLength));
            end = start + quint64(at);
            found = true;
            break;
        }
        pieces.append(chunk);
        end = start;
    }
    m_currentInset = end;
    // Without a delimiter this was the first line of the file; a delimiter at offset 0 still
    // leaves an empty first line to read.
    m_backwardsAtStart = !found;
    QByteArray line;
    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it)
        line += *it;
    return vk_stringValueWithEncoding(line);
}
