#include "tracks/ZMNMEAFixPairing.h"

#include <QFile>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace {

// The XOR of the bytes as GPSBabel sums them: as signed chars, so that a byte above 127 leaves a
// sum no two hex digits match.
int babelChecksum(QByteArrayView bytes)
{
    int sum = 0;
    for (char c : bytes)
        sum ^= int(static_cast<signed char>(c));
    return sum;
}

// The time field as a key: milliseconds of the day where GPSBabel reads a time ("hhmmss" with an
// optional fraction), else the text itself, so that sentences with the same unreadable time still
// go together.
QByteArray timeKey(const QByteArray &field)
{
    const QList<QByteArray> parts = field.trimmed().split('.');
    QTime time;
    if (parts.size() == 1 || parts.size() == 2) {
        time = QTime::fromString(QString::fromLatin1(parts[0]), u"hhmmss");
        if (time.isValid() && parts.size() == 2) {
            bool ok = false;
            const double fraction = (QByteArray("0.") + parts[1]).toDouble(&ok);
            time = ok ? time.addMSecs(std::lround(1000.0 * fraction)) : QTime();
        }
    }
    return time.isValid() ? "t" + QByteArray::number(time.msecsSinceStartOfDay()) : "x" + field;
}

} // namespace

ZMNMEAFixPairing::ZMNMEAFixPairing(std::function<void(QByteArrayView)> write) : m_write(std::move(write)) {}

void ZMNMEAFixPairing::addBytes(QByteArrayView bytes)
{
    // What is held holds no line end but maybe a "\r" at its end: only that and the new bytes are looked at.
    const qsizetype from = std::max<qsizetype>(0, m_partial.size() - 1);
    m_partial.append(bytes);
    qsizetype start = 0;
    for (qsizetype i = from; i < m_partial.size(); ++i) {
        const char c = m_partial.at(i);
        if (c != '\n' && c != '\r')
            continue;
        if (c == '\r') {
            if (i + 1 == m_partial.size())
                break; // a "\n" may follow in the next piece
            if (m_partial.at(i + 1) == '\n')
                ++i;
        }
        addLine(m_partial.mid(start, i + 1 - start));
        start = i + 1;
    }
    m_partial.remove(0, start);
}

void ZMNMEAFixPairing::finish()
{
    if (!m_partial.isEmpty())
        addLine(std::exchange(m_partial, {}));
    endFix();
}

QByteArray ZMNMEAFixPairing::pairedLog(QByteArrayView log, bool *changed)
{
    QByteArray paired;
    paired.reserve(log.size());
    ZMNMEAFixPairing pairing([&paired](QByteArrayView bytes) { paired.append(bytes); });
    pairing.addBytes(log);
    pairing.finish();
    if (changed)
        *changed = pairing.changed();
    return paired;
}

ZMNMEAFixPairing::Result ZMNMEAFixPairing::writePairedCopy(const QString &logPath, const QString &copyPath,
                                                           QString *errorMessage,
                                                           const std::function<bool()> &cancelled)
{
    auto fail = [errorMessage, &copyPath](const QString &message) {
        QFile::remove(copyPath);
        if (errorMessage)
            *errorMessage = message;
        return Result::Failed;
    };
    QFile log(logPath);
    // A log that cannot be opened is left to the converter, which says why.
    if (!log.open(QIODevice::ReadOnly))
        return Result::Unchanged;
    QFile copy(copyPath);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("Could not write a copy of the log for reading: %1").arg(copy.errorString()));
    bool writeFailed = false;
    ZMNMEAFixPairing pairing([&copy, &writeFailed](QByteArrayView bytes) {
        if (!writeFailed && copy.write(bytes.data(), bytes.size()) != bytes.size())
            writeFailed = true;
    });
    constexpr qint64 kPieceSize = 1 << 20;
    QByteArray piece(kPieceSize, Qt::Uninitialized);
    for (;;) {
        if (cancelled && cancelled())
            return fail(QStringLiteral("Cancelled"));
        const qint64 read = log.read(piece.data(), kPieceSize);
        if (read < 0)
            return fail(QStringLiteral("Could not read the log: %1").arg(log.errorString()));
        if (read == 0)
            break;
        pairing.addBytes(QByteArrayView(piece.constData(), read));
        if (writeFailed)
            break;
    }
    if (!writeFailed)
        pairing.finish();
    if (writeFailed || !copy.flush())
        return fail(QStringLiteral("Could not write a copy of the log for reading: %1").arg(copy.errorString()));
    copy.close();
    if (!pairing.changed()) {
        QFile::remove(copyPath);
        return Result::Unchanged;
    }
    return Result::Written;
}

ZMNMEAFixPairing::Line ZMNMEAFixPairing::classify(QByteArray bytes)
{
    Line line;
    QByteArray text = bytes.trimmed();
    line.bytes = std::move(bytes);
    if (text.startsWith("---,")) // a logger's field in front of the sentence, which GPSBabel skips
        text.remove(0, 4);
    if (text.isEmpty() || text.at(0) != '$')
        return line;
    if (const qsizetype star = text.lastIndexOf('*'); star >= 0) {
        bool ok = false;
        const int written = star + 2 < text.size() ? text.mid(star + 1, 2).toInt(&ok, 16) : -1;
        if (!ok || babelChecksum(QByteArrayView(text).sliced(1, star - 1)) != written)
            return line;
        text.truncate(star);
        m_hadChecksum = true;
    } else if (m_hadChecksum) {
        m_hadChecksum = false;
        return line;
    }
    if (text.count('$') > 1)
        return line;
    // GPSBabel reads an empty field as 0, and then the type of sentence ("$GPGGA,"): empty fields
    // before the seventh byte would move it.
    const bool emptyFieldFirst = text.left(8).contains(",,");
    if (!emptyFieldFirst && (text.size() <= 6 || text.at(6) != ',' || (text.mid(3, 3) != "GGA" && text.mid(3, 3) != "RMC")))
        return line;
    QByteArray filled = text;
    while (filled.contains(",,"))
        filled.replace(",,", ",0,");
    if (filled.size() <= 6 || filled.at(6) != ',')
        return line;
    const QByteArray type = filled.mid(3, 3);
    if (type != "GGA" && type != "RMC")
        return line;
    const QList<QByteArray> fields = filled.split(',');
    line.timeKey = timeKey(fields.value(1));
    if (type == "GGA") {
        line.kind = Kind::GGA;
        line.fix = fields.size() > 6 && QString::fromLatin1(fields[6]).toInt() > 0;
    } else {
        line.kind = Kind::RMC;
        line.fix = fields.size() > 2 && fields[2].startsWith('A');
        line.fields = text.split(',');
    }
    return line;
}

void ZMNMEAFixPairing::addLine(QByteArray bytes)
{
    Line line = classify(std::move(bytes));
    if (line.kind != Kind::Other) {
        if (!m_inFix || line.timeKey != m_fixTime) {
            endFix();
            m_inFix = true;
            m_fixTime = line.timeKey;
        }
        if (line.kind == Kind::GGA) {
            m_ggaSeen = true;
            m_fixHasGGA = true;
            if (line.fix && !m_fixSettled) {
                m_fixSettled = true;
                if (!m_held.isEmpty()) {
                    // The fix's GGA goes before its RMC.
                    if (lineEnd(line.bytes).isEmpty())
                        line.bytes += lineEnd(m_held.first().bytes).isEmpty() ? QByteArray("\n")
                                                                             : lineEnd(m_held.first().bytes);
                    emitLine(line.bytes);
                    for (const Line &held : std::as_const(m_held))
                        emitLine(held.bytes);
                    m_held.clear();
                    m_changed = true;
                    return;
                }
            }
        } else if (line.fix && !m_fixSettled && m_held.isEmpty()) {
            m_held.append(std::move(line)); // its GGA may still come
            return;
        }
    }
    if (m_held.isEmpty())
        emitLine(line.bytes);
    else
        m_held.append(std::move(line));
}

void ZMNMEAFixPairing::endFix()
{
    const bool hadGGA = m_fixHasGGA;
    m_inFix = false;
    m_fixTime.clear();
    m_fixHasGGA = false;
    m_fixSettled = false;
    if (m_held.isEmpty())
        return;
    const QList<Line> held = std::exchange(m_held, {});
    // Before any GGA, GPSBabel makes a point of the RMC itself.
    if (!hadGGA && !m_ggaSeen) {
        for (const Line &line : held)
            emitLine(line.bytes);
        return;
    }
    m_changed = true;
    // No GGA of this time at all: one made of the RMC, when it has a position.
    const QByteArray gga = hadGGA ? QByteArray() : madeUpGGA(held.first());
    if (!gga.isEmpty()) {
        emitLine(gga);
        for (const Line &line : held)
            emitLine(line.bytes);
        return;
    }
    // Its GGA says there is no fix (or no GGA can be made): the RMC would date another second's point.
    for (const Line &line : held)
        if (line.kind != Kind::RMC || !line.fix)
            emitLine(line.bytes);
}

QByteArray ZMNMEAFixPairing::lineEnd(const QByteArray &bytes)
{
    qsizetype end = bytes.size();
    while (end > 0 && (bytes.at(end - 1) == '\n' || bytes.at(end - 1) == '\r'))
        --end;
    return bytes.mid(end);
}

QByteArray ZMNMEAFixPairing::madeUpGGA(const Line &rmc)
{
    // $xxRMC,time,status,latitude,N/S,longitude,E/W,...
    const QList<QByteArray> &f = rmc.fields;
    if (f.size() < 7 || f[0].size() != 6 || f[3].isEmpty() || f[5].isEmpty())
        return {};
    const QByteArray body = f[0].mid(1, 2) + "GGA," + f[1] + ',' + f[3] + ',' + f[4] + ',' + f[5] + ',' + f[6] + ",1";
    for (char c : body)
        if (uchar(c) > 127)
            return {};
    QByteArray line = '$' + body;
    // With a checksum only when the RMC had one: GPSBabel skips a line without one after a line with one.
    if (rmc.bytes.contains('*'))
        line += '*' + QByteArray::number(babelChecksum(body), 16).rightJustified(2, '0').toUpper();
    const QByteArray end = lineEnd(rmc.bytes);
    return line + (end.isEmpty() ? QByteArray("\n") : end);
}
