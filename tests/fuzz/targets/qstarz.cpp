// Qstarz logger memory dumps (64-byte records), converted to GPX.
#include "../FuzzTarget.h"

#include "tracks/GPSQstarzHelper.h"

// Asks whether the input file is supported, then converts it whatever the answer, so refused dumps
// reach the converter too; a failed conversion must leave a message.
ZM_FUZZ_TARGET(qstarz)
{
    const QString path = zmfuzz::fileWith(zmfuzz::bytes(data, size), QStringLiteral("input.BIN"));
    const QString output = zmfuzz::fileWith(QByteArray(), QStringLiteral("output.gpx"));
    GPSQstarzHelper::isFileSupported(path);
    QString message;
    if (!GPSQstarzHelper::convertFiles({path}, output, &message) && message.isEmpty())
        zmfuzz::fail("a failed Qstarz conversion gave no reason");
    return 0;
}
