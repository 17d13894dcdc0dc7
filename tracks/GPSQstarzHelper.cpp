/*
 * Decodes the fixed-size binary records of Qstarz logs into GPS points and starts the conversion
 * of such logs to GPX. readPoint() is the decoder, and isFileSupported() uses it to probe the
 * start of a file. processFormat() puts a reader operation on a queue that runs one at a time; the
 * operation reports back to this object, which passes the news to its own delegate on the main
 * thread unless m_cancelled is set. convertFiles() runs the same operation on the calling thread,
 * without queue or helper object.
 */
#include "tracks/GPSQstarzHelper.h"

#include "platform/OperationQueue.h"
#include "platform/RegularFile.h"
#include "tracks/GPSConversionHelperDelegate.h"
#include "tracks/ZMGPXWriter.h"
#include "util/VKBlockPerform.h"
#include "util/ZMAngles.h"

#include <QFile>
#include <QtEndian>

#include <cmath>
#include <cstring>

// Serves both as the key in the converter table and as the only input format that processFormat()
// accepts.
const QString GPSQstarzHelper::inputFormat = QStringLiteral("qstarz-bin");

namespace {

template<typename T>
T readLE(const uchar *p)
{
    // Copied byte by byte because the fields are not aligned for their types: readPoint() reads an
    // eight-byte double at offset 4.
    T value;
    memcpy(&value, p, sizeof value);
    return qFromLittleEndian(value);
}

double readDoubleLE(const uchar *p)
{
    // The bytes are put in order as an integer and only then taken as a floating-point value, so a
    // big-endian machine gets the same number.
    const quint64 bits = readLE<quint64>(p);
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

float readFloatLE(const uchar *p)
{
    const quint32 bits = readLE<quint32>(p);
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// NMEA "dddmm.mmmm" (signed) to degrees: whole degrees cut toward zero, the rest minutes.
double degreesFromNmea(double value)
{
    // 4807.038 splits into 48 degrees and 7.038 minutes, giving 48.1173. Cutting toward zero gives
    // both parts of a negative value the same sign, so -4807.038 becomes -48.1173; rounding down
    // would start from -49.
    const double degrees = std::trunc(value / 100.0);
    const double minutes = value - 100.0 * degrees;
    return degrees + minutes / 60.0;
}

} // namespace

GPSQstarzHelper::GPSQstarzHelper()
    : m_operationQueue(std::make_unique<OperationQueue>())
{
    m_operationQueue->setMaxConcurrentOperationCount(1);
    m_operationQueue->setName(QStringLiteral("GPSQstarzHelper"));
}

GPSQstarzHelper::~GPSQstarzHelper()
{
    // The flag and the delegate are cleared before the wait below, so a callback block that runs
    // from here on has nobody to call. The queue must end while this object still exists, because
    // the operation has it as its delegate.
    m_cancelled = true;
    setDelegate(nullptr);
    m_operationQueue->cancelAllOperations();
    m_operationQueue.reset(); // waits for a running reader
}

std::unique_ptr<GPSConversionHelper> GPSQstarzHelper::create()
{
    return std::make_unique<GPSQstarzHelper>();
}

// Reads bytes 0 to 55 of r, so the caller must supply at least that many. An error does not stop
// the decoding: the first one found is kept, the point is filled in regardless, and its status
// becomes -1. Callers have to check the status before they use the point.
ZMGPSPoint GPSQstarzHelper::readPoint(const uchar *r, QString *errorMessage)
{
    ZMGPSPoint p;
    QString error;

    // 1. Record reason.
    const char rcr = char(r[1]);
    switch (rcr) {
    case 'B': case 'D': case 'S': case 'T':
        p.type = rcr;
        break;
    // These reasons are valid but share the type '-', which isFileSupported() does not count as a
    // point worth keeping.
    case 'A': case 'C': case 'G': case 'H': case 'I': case 'J': case 'M':
    case 'N': case 'R': case 'W': case 'X': case 'Y': case 'Z':
        p.type = '-';
        break;
    default:
        p.type = '-';
        error = QStringLiteral("File format error: Unexpected value for RCR (record reason): %1").arg(int(qint8(r[1])));
        break;
    }

    // 2. Fix.
    const int fixMode = r[0];
    const int fixQuality = r[54];
    switch (fixQuality) {
    case 3: p.fix = 4; break;
    case 2: p.fix = 3; break;
    // Only quality 1 depends on the mode: mode 3 gives fix 2, and a mode outside 1 to 3 gives -1
    // without an error.
    case 1: p.fix = fixMode == 1 ? 0 : fixMode == 2 ? 1 : fixMode == 3 ? 2 : -1; break;
    default:
        p.fix = -1;
        // Records of type '-' may carry any fix quality; for the others an unexpected one is an
        // error.
        if (p.type != '-' && error.isEmpty())
            error = QStringLiteral("File format error: Unexpected value for fix quality: %1").arg(fixQuality);
        break;
    }

    // 3. Values. The seconds are unsigned, so that times after January 2038 stay right.
    const quint32 seconds = readLE<quint32>(r + 20);
    const quint16 millis = readLE<quint16>(r + 2);
    p.time = double(seconds) + double(millis) / 1000.0;
    const double rawLatitude = readDoubleLE(r + 4);
    const double rawLongitude = readDoubleLE(r + 12);
    p.latitude = degreesFromNmea(rawLatitude);
    p.longitude = degreesFromNmea(rawLongitude);
    p.altitude = double(readFloatLE(r + 28));
    // Rounded to three decimals: 1.2345678 becomes 1235 / 1000 = 1.235.
    p.hdop = double(std::round(readFloatLE(r + 44) * 1000.0f) / 1000.0f);
    p.vdop = double(std::round(readFloatLE(r + 48) * 1000.0f) / 1000.0f);
    // The factor is 1 / 3.6, as from km/h to m/s: 36 becomes 10.
    p.speed = double(readFloatLE(r + 24)) * 0.2777777777777778;
    p.course = double(readFloatLE(r + 32));
    p.sat = r[53];
    p.satTotal = r[52];
    p.maxSNR = readLE<quint16>(r + 42);
    p.batteryPercent = r[55];
    // The factor is 1 / 256, so a raw value of 256 becomes 1.0; the raw values are signed.
    p.accelerationX = float(readLE<qint16>(r + 36)) * 0.00390625f;
    p.accelerationY = float(readLE<qint16>(r + 38)) * 0.00390625f;
    p.accelerationZ = float(readLE<qint16>(r + 40)) * 0.00390625f;
    p.accelerationOffset = 0;

    // 4. Latitude range; a coordinate that is not a finite number is an error as well.
    if (error.isEmpty() && !(p.latitude >= -90 && p.latitude <= 90))
        error = QStringLiteral("File format error: Unexpected value for latitude: %1").arg(p.latitude, 0, 'f', 6);
    // A finite longitude out of range is no error, unlike a latitude; it is folded below.
    if (error.isEmpty() && !std::isfinite(p.longitude))
        error = QStringLiteral("File format error: Unexpected value for longitude: %1").arg(p.longitude, 0, 'f', 6);

    // 5. Longitude folded into (-180, 180].
    if (std::isfinite(p.longitude) && (p.longitude < -180 || p.longitude > 180)) {
        double folded = ZMAngles::normalizeLongitude(p.longitude);
        if (folded == -180)
            folded = 180;
        p.longitude = folded;
    }

    // 6. Status.
    p.status = error.isEmpty() ? 0 : -1;
    if (errorMessage)
        *errorMessage = error;
    return p;
}

// Probes at most ten records. Each must be complete and decode without error, and at least one
// must have a type other than '-'; an empty file is therefore not supported.
bool GPSQstarzHelper::isFileSupported(const QString &path)
{
    QFile file;
    if (!RegularFile::open(file, path))
        return false;
    bool keptOne = false;
    for (int i = 0; i < 10; ++i) {
        const QByteArray record = file.read(RecordSize);
        // The end of the file after a whole record is fine, so a log may have fewer than ten.
        if (record.isEmpty())
            break;
        if (record.size() < RecordSize)
            return false;
        const ZMGPSPoint point = readPoint(reinterpret_cast<const uchar *>(record.constData()), nullptr);
        if (point.status != 0)
            return false;
        keptOne = keptOne || point.type != '-';
    }
    return keptOne;
}

// True means only that the reader was queued; problems with the files themselves arrive later
// through readerOperationDidFail(). The data types are ignored.
bool GPSQstarzHelper::processFormat(const QString &format, const QStringList &files, const QStringList &dataTypes,
                                    const QString &outFormat, const QString &outPath, QString *errorMessage)
{
    Q_UNUSED(dataTypes);
    if (format.isEmpty() || files.isEmpty() || outFormat.isEmpty() || outPath.isEmpty() || format != inputFormat
        || outFormat != QLatin1String("gpx")) {
        if (errorMessage)
            *errorMessage = QStringLiteral("Invalid arguments");
        return false;
    }
    // Lifts an earlier cancel(), which would otherwise silence the callbacks of this run too.
    m_cancelled = false;
    auto writer = std::make_shared<ZMGPXWriter>(outPath);
    auto operation = std::make_shared<GPSQstarzReaderOperation>(files, writer);
    operation->setDelegate(this);
    operation->setName(QStringLiteral("Reading Qstarz log"));
    m_operationQueue->addOperation(operation);
    return true;
}

void GPSQstarzHelper::cancel()
{
    m_cancelled = true;
    m_operationQueue->cancelAllOperations();
}

void GPSQstarzHelper::readerOperationProgress(GPSQstarzReaderOperation *operation, double fraction)
{
    Q_UNUSED(operation);
    // The test stands inside the block because cancel() may be called while the block waits for
    // the main thread. The two callbacks below follow the same rule.
    VKPerformOnMainThreadSync([this, fraction] {
        if (!m_cancelled && delegate())
            delegate()->gpsConversionHelperProgress(this, fraction);
    });
}

void GPSQstarzHelper::readerOperationDidOutput(GPSQstarzReaderOperation *operation, const QString &outputPath)
{
    Q_UNUSED(operation);
    VKPerformOnMainThreadSync([this, outputPath] {
        if (!m_cancelled && delegate())
            delegate()->gpsConversionHelperDidOutput(this, outputPath);
    });
}

void GPSQstarzHelper::readerOperationDidFail(GPSQstarzReaderOperation *operation, const QString &errorMessage)
{
    Q_UNUSED(operation);
    VKPerformOnMainThreadSync([this, errorMessage] {
        if (!m_cancelled && delegate())
            delegate()->gpsConversionHelperDidFail(this, errorMessage);
    });
}

namespace {

// Collects the outcome of a conversion run on the calling thread.
class CollectingDelegate : public GPSQstarzReaderDelegate
{
public:
    void readerOperationProgress(GPSQstarzReaderOperation *, double) override {}
    void readerOperationDidOutput(GPSQstarzReaderOperation *, const QString &) override { succeeded = true; }
    void readerOperationDidFail(GPSQstarzReaderOperation *, const QString &message) override { error = message; }
    // Stays false if the operation ends without reporting an outcome, so convertFiles() then
    // returns false.
    bool succeeded = false;
    QString error;
};

} // namespace

bool GPSQstarzHelper::convertFiles(const QStringList &paths, const QString &outputPath, QString *errorMessage)
{
    CollectingDelegate collector;
    auto operation = std::make_shared<GPSQstarzReaderOperation>(paths, std::make_shared<ZMGPXWriter>(outputPath));
    operation->setDelegate(&collector);
    // The collector lives on this stack frame, so the outcome has to be in before start() returns.
    // It is called directly, without the main thread or m_cancelled.
    operation->start();
    if (errorMessage)
        *errorMessage = collector.error;
    return collector.succeeded;
}
