#pragma once
// ZMNMEAFixPairing: puts the sentences of an NMEA 0183 log in the order GPSBabel reads right, so
// that every fix keeps its own time.
//
// A receiver writes each fix as several sentences, one line each, "*" and two hex digits of
// checksum (XOR of the bytes between "$" and "*") at the end:
//
//   $GPRMC,170501.00,A,3737.2100,N,12222.3100,W,10.0,90.0,180226,,*24
//          time      status (A valid, V void)           speed course date (ddmmyy)
//   $GPGGA,170501.00,3737.2100,N,12222.3100,W,1,08,0.9,100.0,M,-30.0,M,,*52
//          time      latitude    longitude    quality (0 no fix), satellites, HDOP, altitude
//   $GPZDA,170501.00,18,02,2026,00,00*..   (time and full date)
//   $GPGSA, $GPVTG, $GPGSV, ...            (no time: they belong to the fix before them)
//
// The talker ("GP", "GN", "GL", ...) may be any. GPSBabel makes a point of each GGA and takes the
// RMC that follows as that point's date and time, whatever time the RMC holds: a log that writes
// each second's RMC before its GGA (u-blox receivers do) comes out with every position a second
// late, and the first position after a void stretch with the time of its end. Here the sentences
// are grouped by their time field (GGA and RMC of the same time are one fix) and, where needed:
//   - the fix's GGA moves up to just before its RMC (the sentences in between, VTG and the like,
//     then follow the GGA as well);
//   - an RMC whose GGA says "no fix" (quality 0) is left out: the fix is no point;
//   - an RMC without any GGA of its time (lost to a checksum error) after GGA sentences were read
//     gets a GGA made of its own time and position (quality 1, no altitude) before it.
// Everything else passes byte for byte; a log in GGA-then-RMC order comes out unchanged. Sentences
// are judged as GPSBabel judges them: a checksum that does not match, a missing checksum after
// checksummed lines, or a second "$" make it skip the line, and so do the lines here.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>

class ZMNMEAFixPairing
{
public:
    // `write` receives the paired log in pieces, in order.
    explicit ZMNMEAFixPairing(std::function<void(QByteArrayView)> write);

    // The log's next bytes (any piece size; lines may end in "\n", "\r\n" or "\r").
    void addBytes(QByteArrayView bytes);
    // The end of the log: what is still held is written.
    void finish();
    // Whether anything was moved, left out or added so far.
    bool changed() const { return m_changed; }

    // The whole log paired; `changed` says whether it differs from `log`.
    static QByteArray pairedLog(QByteArrayView log, bool *changed = nullptr);

    enum class Result {
        Unchanged, // the log needs no change: nothing is left at `copyPath`
        Written,   // the paired log is at `copyPath`
        Failed,    // reading the log or writing the copy failed (`errorMessage`)
    };
    // Pairs the log at `logPath` into a new file at `copyPath`. A log that cannot be opened is
    // Unchanged: the converter then says why. `cancelled`, when given, is asked between pieces; a
    // cancelled run leaves no copy and says Failed.
    static Result writePairedCopy(const QString &logPath, const QString &copyPath, QString *errorMessage,
                                  const std::function<bool()> &cancelled = {});

private:
    enum class Kind { Other, GGA, RMC };
    struct Line {
        QByteArray bytes;      // as read, with its line end
        Kind kind = Kind::Other;
        bool fix = false;      // GGA quality above 0, RMC status A
        QByteArray timeKey;    // the time the sentence holds, for grouping
        QList<QByteArray> fields; // the sentence's fields (checksum cut off), for a made-up GGA
    };

    void addLine(QByteArray bytes);
    Line classify(QByteArray bytes);
    void emitLine(const QByteArray &bytes) { m_write(bytes); }
    void endFix();
    static QByteArray lineEnd(const QByteArray &bytes);
    static QByteArray madeUpGGA(const Line &rmc);

    std::function<void(QByteArrayView)> m_write;
    QByteArray m_partial;         // the start of a line not yet ended
    bool m_hadChecksum = false;   // GPSBabel's rule: after a checksummed line, one without is skipped
    bool m_ggaSeen = false;       // a GGA was read: from then on GPSBabel pairs RMC with the last GGA
    bool m_changed = false;

    // The fix being read: its time, whether a GGA (any quality) was in it, and the lines held back
    // from its first valid RMC on while its GGA may still come.
    bool m_inFix = false;
    QByteArray m_fixTime;
    bool m_fixHasGGA = false;
    bool m_fixSettled = false;    // its valid GGA came before any valid RMC: nothing moves
    QList<Line> m_held;
};
