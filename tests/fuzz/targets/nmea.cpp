// NMEA logs: their sentences paired for GPSBabel (ZMNMEAFixPairing).
#include "../FuzzTarget.h"

#include "tracks/ZMNMEAFixPairing.h"

#include <cstdlib>

ZM_FUZZ_TARGET(nmea)
{
    const QByteArray log = zmfuzz::bytes(data, size);
    bool changed = false;
    const QByteArray paired = ZMNMEAFixPairing::pairedLog(log, &changed);
    // A log said to be unchanged goes to GPSBabel as it is: it must be.
    if (!changed && paired != log)
        std::abort();
    // The log read in two pieces, cut anywhere (a line end between them too), pairs the same.
    const qsizetype cut = log.isEmpty() ? 0 : qsizetype(uchar(log.at(0))) * log.size() / 256;
    QByteArray inPieces;
    ZMNMEAFixPairing pairing([&inPieces](QByteArrayView bytes) { inPieces.append(bytes); });
    pairing.addBytes(QByteArrayView(log).first(cut));
    pairing.addBytes(QByteArrayView(log).sliced(cut));
    pairing.finish();
    if (inPieces != paired || pairing.changed() != changed)
        std::abort();
    return 0;
}
