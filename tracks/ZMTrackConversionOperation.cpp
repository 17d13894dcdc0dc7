/*
 * Converts a track log to GPX in two stages that hand over through member fields. main() finds the
 * format and, for NMEA, may write a paired copy; process() then picks a converter, starts it and
 * returns. The converter's output or failure callback ends the operation, as does process() itself
 * when nothing could be started. Callbacks count only while their sender is still m_helper, so
 * giving the helper up also silences it.
 */
#include "tracks/ZMTrackConversionOperation.h"

#include "model/ZMTrackLogFormats.h"
#include "platform/RegularFile.h"
#include "tracks/GPSBabelConversionHelper.h"
#include "tracks/GPSConversionHelperManager.h"
#include "tracks/GPSQstarzHelper.h"
#include "tracks/ZMFITTimestamps.h"
#include "tracks/ZMNMEAFixPairing.h"
#include "util/Formatter.h"
#include "util/VKBlockPerform.h"
#include "util/VKFileReader.h"
#include "util/VKTemporary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

namespace {

bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The line without white space and line ends at its end.
QString chopTrailingSpace(const QString &line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.left(end);
}

// A converter may still be on the stack when it reports: it goes once the current event is done.
void releaseLater(std::unique_ptr<GPSConversionHelper> helper)
{
    if (!helper)
        return;
    helper->setDelegate(nullptr);
    // The lambda shares ownership, so the helper outlives this function and is destroyed along
    // with the timer's functor. Without an application object there is no later event, and it is
    // destroyed on return.
    std::shared_ptr<GPSConversionHelper> dying(std::move(helper));
    if (QCoreApplication *app = QCoreApplication::instance())
        QTimer::singleShot(0, app, [dying] {});
}

} // namespace

// m_delegateIsObject remembers what the delegate was at the start: a null m_delegateObject alone
// could mean a destroyed QObject or a delegate that never was one.
ZMTrackConversionOperation::ZMTrackConversionOperation(const QString &filePath, ZMTrackConversionOperationDelegate *delegate)
    : m_inputFilePath(filePath), m_delegate(delegate), m_delegateObject(dynamic_cast<QObject *>(delegate)),
      m_delegateIsObject(!m_delegateObject.isNull())
{
    setName(QFileInfo(filePath).fileName());
}

ZMTrackConversionOperation::~ZMTrackConversionOperation()
{
    // The helper is detached before it is cancelled, so that cancelling cannot call back into an
    // object being destroyed.
    if (m_helper) {
        m_helper->setDelegate(nullptr);
        m_helper->cancel();
    }
    removePairedCopy();
}

// The logger headers are tested before the generic columns, since any line that matches none of
// them ends as some kind of "unicsv". The suffixes "-waypoints" and "-tracks" are known only to
// this class; process() takes them off again.
QString ZMTrackConversionOperation::formatFromCSVLines(const QString &firstLine, const std::function<QString()> &nextLine,
                                                       bool hasFirstLine)
{
    if (!hasFirstLine)
        return QStringLiteral("unicsv");
    const QString line = chopTrailingSpace(firstLine);
    if (line == QLatin1String("INDEX,TAG,DATE,TIME,LATITUDE N/S,LONGITUDE E/W,HEIGHT,SPEED,HEADING,VOX")
        || line == QLatin1String("INDEX,TAG,DATE,TIME,LATITUDE N/S,LONGITUDE E/W,HEIGHT,SPEED,HEADING,FIX MODE,VALID,PDOP,HDOP,VDOP,VOX"))
        return QStringLiteral("v900");
    if (line.startsWith(QLatin1String("INDEX,RCR,DATE,TIME,VALID,LATITUDE,N/S,LONGITUDE,E/W,HEIGHT,SPEED"))) {
        // Day/month/year dates put the year right before the comma: "01/05/2005,".
        const QString second = nextLine ? nextLine() : QString();
        // A second line with "01/05/2005," contains "/2005," and gives iBlue757; "2005/05/01," has
        // no year before a comma and gives iBlue747, as does a missing second line.
        for (int year = 1990; year <= 2029; ++year)
            if (second.contains(QStringLiteral("/%1,").arg(year)))
                return QStringLiteral("iBlue757");
        return QStringLiteral("iBlue747");
    }
    if (line.startsWith(QLatin1String("#airframe_info,")))
        return QStringLiteral("garmin_g1000");
    const QStringList fields = line.toLower().split(QLatin1Char(','));
    // Whole fields are compared, so a "Name" column marks waypoints but "Filename" does not. The
    // split keeps blanks, hence the second spelling.
    for (const QString &field : fields)
        if (field == QLatin1String("name") || field == QLatin1String("name "))
            return QStringLiteral("unicsv-waypoints");
    return QStringLiteral("unicsv-tracks");
}

QString ZMTrackConversionOperation::formatFromFile(const QString &path)
{
    using Detection = ZMTrackLogFormat::Detection;
    const QString extension = QFileInfo(path).suffix().toLower();
    const ZMTrackLogFormat *known = ZMTrackLogFormats::forExtension(extension);
    // A log with this extension that the Qstarz reader does not support counts as unknown at once;
    // its first line is not tried as text.
    if (known && known->detection == Detection::QstarzLog)
        return GPSQstarzHelper::isFileSupported(path) ? GPSQstarzHelper::inputFormat : QString();
    if (known && known->detection == Detection::Extension)
        return known->babelFormat;

    VKFileReader reader(path);
    if (!reader.isOpen())
        return {};
    const QString first = reader.readLine();
    if (known && known->detection == Detection::CSVHeader)
        return formatFromCSVLines(first, [&reader] { return reader.readLine(); }, !first.isNull());
    // In "$GPRMC," the comma stands at index 6, right after the five-letter sentence name; the
    // size test keeps at(6) within the line.
    if (first.startsWith(QLatin1String("$GP")) && first.size() >= 7 && first.at(6) == QLatin1Char(','))
        return QStringLiteral("nmea");
    return {};
}

void ZMTrackConversionOperation::main()
{
    // A named pipe or a device with a log's name is refused, saying what it is.
    m_notRegular = RegularFile::whyNotRegular(m_inputFilePath);
    // The format search may open the file, and opening a named pipe for reading can block until a
    // writer appears, so it runs only for regular files.
    m_format = m_notRegular.isEmpty() ? formatFromFile(m_inputFilePath) : QString();
    if (m_format == QLatin1String("nmea")) {
        // Read here, on the queue's thread: a day's log holds a million sentences.
        const QString copy = vk_uniqueTemporaryFile(QFileInfo(m_inputFilePath).fileName());
        QString message;
        // The cancel test is handed in so that copying a long log can stop early.
        switch (ZMNMEAFixPairing::writePairedCopy(m_inputFilePath, copy, &message, [this] { return isCancelled(); })) {
        case ZMNMEAFixPairing::Result::Unchanged:
            break;
        case ZMNMEAFixPairing::Result::Written:
            m_pairedCopyPath = copy;
            break;
        case ZMNMEAFixPairing::Result::Failed:
            m_pairingError = message;
            break;
        }
        // No copy is going to be converted, so the folder meant for it goes too; rmdir removes
        // only an empty one.
        if (m_pairedCopyPath.isEmpty())
            QDir().rmdir(QFileInfo(copy).absolutePath());
    }
    // The base class's main() is not entered after a cancel, so the copy is removed and the
    // operation finished here.
    if (isCancelled()) {
        removePairedCopy();
        finish();
        return;
    }
    ZMConcurrentOperation::main();
}

void ZMTrackConversionOperation::process()
{
    // Cancelled while its log was read: finished already.
    if (isCancelled())
        return;
    const QString format = m_format;
    // A failed pairing leaves the format at "nmea", so the error text has to be tested as well as
    // the format.
    if (format.isNull() || !m_pairingError.isEmpty()) {
        m_errorMessage = !m_pairingError.isEmpty() ? m_pairingError
                         : m_notRegular.isEmpty()  ? QStringLiteral("Could not determine file type")
                                                   : m_notRegular;
        m_gpxFilePath.clear();
        finish();
        return;
    }
    GPSConversionHelperFactory factory = GPSConversionHelperManager::helperClassWithInputFormat(format);
    m_helper = factory ? factory() : std::make_unique<GPSBabelConversionHelper>();
    // m_helper and its delegate are both set before the start, because the callbacks compare their
    // sender with m_helper.
    m_helper->setDelegate(this);

    m_disposableFilePath = vk_uniqueTemporaryFile(QFileInfo(m_inputFilePath).completeBaseName() + QStringLiteral(".gpx"));

    QString inputFormat = format;
    QStringList dataTypes{QStringLiteral("t"), QStringLiteral("w")};
    // Both CSV variants become "unicsv" and differ only in the data asked for, "w" or "t"; every
    // other format, plain "unicsv" included, asks for both.
    if (format == QLatin1String("unicsv-waypoints")) {
        inputFormat = QStringLiteral("unicsv");
        dataTypes = {QStringLiteral("w")};
    } else if (format == QLatin1String("unicsv-tracks")) {
        inputFormat = QStringLiteral("unicsv");
        dataTypes = {QStringLiteral("t")};
    }

    QString message;
    const QString input = m_pairedCopyPath.isEmpty() ? m_inputFilePath : m_pairedCopyPath;
    // A false return means the conversion did not start, so the operation has to be finished here.
    if (!m_helper->processFormat(inputFormat, {input}, dataTypes, QStringLiteral("gpx"), m_disposableFilePath,
                                 &message)) {
        m_errorMessage = message;
        m_gpxFilePath.clear();
        endConversion();
        finish();
    }
    // Otherwise the converter calls back.
}

void ZMTrackConversionOperation::endConversion()
{
    // The move leaves m_helper null at once, though the helper itself lives until a later event.
    releaseLater(std::move(m_helper));
    removePairedCopy();
}

void ZMTrackConversionOperation::removePairedCopy()
{
    if (m_pairedCopyPath.isEmpty())
        return;
    // The file goes first, since rmdir needs an empty folder. Clearing the path makes a repeated
    // call, such as the destructor's, do nothing.
    QFile::remove(m_pairedCopyPath);
    QDir().rmdir(QFileInfo(m_pairedCopyPath).absolutePath());
    m_pairedCopyPath.clear();
}

void ZMTrackConversionOperation::gpsConversionHelperProgress(GPSConversionHelper *helper, double progress)
{
    if (helper != m_helper.get() || !m_delegate || (m_delegateIsObject && m_delegateObject.isNull()))
        return;
    m_delegate->operationReportProgress(this, progress);
}

void ZMTrackConversionOperation::gpsConversionHelperDidOutput(GPSConversionHelper *helper, const QString &outputPath)
{
    if (helper != m_helper.get())
        return;
    m_errorMessage.clear();
    // The report is fetched before endConversion() gives the helper away.
    m_converterReport = helper->report();
    m_gpxFilePath = outputPath;
    // The converter may name a file other than the one requested. Only the temporary file made
    // here is marked disposable and has its FIT times rewritten.
    m_gpxIsDisposable = outputPath == m_disposableFilePath;
    if (m_gpxIsDisposable && m_format == QLatin1String("garmin_fit")
        && !ZMFITTimestamps::reviseConvertedTimes(m_inputFilePath, outputPath))
        m_warningMessage = zm_localizedString(
            "GPSBabel misreads the compressed timestamps of this FIT log, and not all of them could be put right: "
            "its times may be up to 31 seconds off, and so may photos matched on it.");
    endConversion();
    finish();
}

void ZMTrackConversionOperation::gpsConversionHelperDidFail(GPSConversionHelper *helper, const QString &errorMessage)
{
    if (helper != m_helper.get())
        return;
    m_errorMessage = errorMessage;
    m_gpxFilePath.clear();
    endConversion();
    finish();
}

void ZMTrackConversionOperation::cancel()
{
    // The shared pointer keeps the operation alive until the main thread runs the queued call, so
    // the operation must itself be owned by a shared pointer. Operation::cancel() is called right
    // away, without waiting for that, so that a main() still reading the log can see the cancel.
    if (!onMainThread()) {
        // The converter lives on the main thread.
        std::shared_ptr<Operation> self = shared_from_this();
        performOnMainThreadWait(false, [self] { static_cast<ZMTrackConversionOperation *>(self.get())->cancel(); });
        Operation::cancel();
        return;
    }
    if (m_helper) {
        // Taking the helper out of m_helper first makes any callback sent during its cancel fail
        // the sender check.
        std::unique_ptr<GPSConversionHelper> helper = std::move(m_helper);
        helper->setDelegate(nullptr);
        helper->cancel();
        releaseLater(std::move(helper));
    }
    ZMConcurrentOperation::cancel();
}
