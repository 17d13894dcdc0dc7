#pragma once
// ConsoleLog: the messages of this run (qDebug, qInfo, qWarning, qCritical), kept in memory for a
// feedback attachment. A Qt message handler formats each message ("2026-08-04T10:15:02.123Z
// warning: text") outside the lock, then appends it to a ring of at most `capacity` bytes (UTF-8)
// under one short lock; the oldest messages make room. Messages still go on to the previous
// handler (the terminal or the journal).
//
// Safe from any thread.

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <deque>

class ConsoleLog
{
public:
    static constexpr qsizetype DefaultCapacity = 1024 * 1024;

    explicit ConsoleLog(qsizetype capacity = DefaultCapacity);

    // The program's log; install() makes it receive Qt's messages (once per process).
    static ConsoleLog *shared();
    static void install();

    // Appends one formatted message.
    void append(QtMsgType type, const QString &message);
    // Appends one line as it stands (without a line end).
    void appendLine(const QByteArray &line);

    // The kept messages, oldest first, one per line.
    QByteArray text() const;
    // Bytes kept (line ends included) and the limit.
    qsizetype size() const;
    qsizetype capacity() const { return m_capacity; }
    void clear();

    static QByteArray format(QtMsgType type, const QString &message);

private:
    const qsizetype m_capacity;
    mutable QMutex m_mutex;
    std::deque<QByteArray> m_lines;
    qsizetype m_size = 0;
};
