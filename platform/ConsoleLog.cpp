/*
 * Collects Qt's messages as lines in a bounded in-memory queue. After install(), handleMessage
 * sends each message through append() and format() to appendLine(), then to the handler that was
 * there before. One mutex guards the queue and its byte count together.
 */
#include "platform/ConsoleLog.h"

#include <QDateTime>

#include <mutex>

namespace {
QtMessageHandler previousHandler = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    ConsoleLog::shared()->append(type, message);
    if (previousHandler)
        previousHandler(type, context, message);
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "message";
}
} // namespace

// At least one byte, the room an empty line takes with its line end.
ConsoleLog::ConsoleLog(qsizetype capacity) : m_capacity(qMax<qsizetype>(capacity, 1)) {}

ConsoleLog *ConsoleLog::shared()
{
    static ConsoleLog log;
    return &log;
}

void ConsoleLog::install()
{
    static std::once_flag once;
    // A second installation would get handleMessage back as the previous handler, which would then
    // call itself without end.
    std::call_once(once, [] { previousHandler = qInstallMessageHandler(handleMessage); });
}

QByteArray ConsoleLog::format(QtMsgType type, const QString &message)
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1() + ' ' + levelName(type) + ": "
         + message.toUtf8();
}

void ConsoleLog::append(QtMsgType type, const QString &message) { appendLine(format(type, message)); }

void ConsoleLog::appendLine(const QByteArray &text)
{
    // A message longer than the whole ring keeps its end.
    QByteArray line = text.size() + 1 > m_capacity ? text.right(m_capacity - 1) : text;
    // Counts the line end that text() adds, so m_size is exactly the length of its result.
    const qsizetype bytes = line.size() + 1;
    const QMutexLocker locker(&m_mutex);
    m_lines.push_back(std::move(line));
    m_size += bytes;
    // With capacity 10, lines of 4 and 3 bytes count 9; adding 2 bytes makes 12, so the first goes
    // and 7 remain. The new line always fits by itself.
    while (m_size > m_capacity && !m_lines.empty()) {
        m_size -= m_lines.front().size() + 1;
        m_lines.pop_front();
    }
}

QByteArray ConsoleLog::text() const
{
    const QMutexLocker locker(&m_mutex);
    QByteArray result;
    result.reserve(m_size);
    for (const QByteArray &line : m_lines) {
        result += line;
        result += '\n';
    }
    return result;
}

qsizetype ConsoleLog::size() const
{
    const QMutexLocker locker(&m_mutex);
    return m_size;
}

void ConsoleLog::clear()
{
    const QMutexLocker locker(&m_mutex);
    m_lines.clear();
    m_size = 0;
}
