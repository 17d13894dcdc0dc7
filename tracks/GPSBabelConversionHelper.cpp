#include "tracks/GPSBabelConversionHelper.h"

#include "platform/RegularFile.h"
#include "tracks/GPSConversionHelperDelegate.h"
#include "tracks/ZMTextNumbers.h"
#include "util/Formatter.h"
#include "util/ZMToolRunner.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>

namespace {

// The leading integer of a text (blanks skipped), 0 when there is none.
int leadingInteger(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return ZMTextNumbers::leadingInteger(std::string_view(utf8.constData(), size_t(utf8.size())));
}

// "unicsv,utc=0" -> "unicsv"
QString baseFormatName(const QString &format) { return format.section(QLatin1Char(','), 0, 0); }

} // namespace

GPSBabelConversionHelper::GPSBabelConversionHelper() = default;

GPSBabelConversionHelper::~GPSBabelConversionHelper()
{
    if (m_shellWrapper) {
        m_shellWrapper->setDelegate(nullptr);
        m_shellWrapper->stopProcess();
        m_shellWrapper->deleteLater();
    }
}

QSet<QString> GPSBabelConversionHelper::knownFormats(const QString &toolPath)
{
    static QMutex mutex;
    static QHash<QString, QSet<QString>> cache;
    QMutexLocker lock(&mutex);
    const auto found = cache.constFind(toolPath);
    if (found != cache.constEnd())
        return *found;
    QSet<QString> formats;
    QByteArray output, errorOutput;
    Error error;
    if (vk_runTaskAtPath(toolPath, {QStringLiteral("-^2")}, gpsBabelWorkingFolder(), &output, &errorOutput, &error,
                         30000)
        == 0) {
        // type \t flags \t name \t extension \t description
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() >= 3 && !fields[2].isEmpty())
                formats.insert(QString::fromUtf8(fields[2]).toLower());
        }
    }
    cache.insert(toolPath, formats);
    return formats;
}

QStringList GPSBabelConversionHelper::argumentsForConversion(const QString &toolPath, const QString &format,
                                                             const QStringList &files, const QStringList &dataTypes,
                                                             const QString &outFormat, const QString &outPath)
{
    // No "-s": GPSBabel would replace the names the log holds by short names it makes up
    // ("Martigny-Ville" -> "MartignyVille", fragments of descriptions, "Name.1" for repeated names).
    QStringList arguments{toolPath, QStringLiteral("-p"), QStringLiteral("/dev/null"), QStringLiteral("-vs")};
    const QStringList types = dataTypes.isEmpty() ? QStringList{QStringLiteral("t"), QStringLiteral("w")} : dataTypes;
    for (const QString &type : types)
        arguments << QStringLiteral("-%1").arg(type);
    arguments << QStringLiteral("-i") << format;
    for (const QString &file : files)
        arguments << QStringLiteral("-f") << zm_safePathArgument(file);
    arguments << QStringLiteral("-o") << outFormat << QStringLiteral("-F") << zm_safePathArgument(outPath);
    return arguments;
}

bool GPSBabelConversionHelper::processFormat(const QString &format, const QStringList &files,
                                             const QStringList &dataTypes, const QString &outFormat,
                                             const QString &outPath, QString *errorMessage)
{
    auto fail = [errorMessage](const QString &message) {
        if (errorMessage)
            *errorMessage = message;
        return false;
    };
    if (format.isEmpty() || files.isEmpty() || outFormat.isEmpty() || outPath.isEmpty())
        return fail(QStringLiteral("Invalid arguments"));
    // Only "t" and "w" become options; anything else would be handed to the tool as an option.
    for (const QString &type : dataTypes)
        if (type != QLatin1String("t") && type != QLatin1String("w") && type != QLatin1String("r"))
            return fail(QStringLiteral("Invalid arguments"));
    // GPSBabel opens its inputs itself: a named pipe would keep it waiting for a writer.
    for (const QString &file : files)
        if (const QString why = RegularFile::whyNotRegular(file); !why.isEmpty())
            return fail(why);

    Error toolError;
    const QString toolPath = gpsBabelPath(&toolError);
    if (toolPath.isEmpty())
        return fail(toolError.message());

    const QSet<QString> formats = knownFormats(toolPath);
    for (const QString &name : {format, outFormat}) {
        const QString base = baseFormatName(name);
        // GPSBabel takes format names in any case ("iBlue747").
        if (!formats.isEmpty() && !formats.contains(base.toLower()))
            return fail(QStringLiteral("The installed GPSBabel does not know the format \u201c%1\u201d. "
                                       "Please install a newer version of GPSBabel to read these files.")
                            .arg(base));
    }

    const QStringList arguments = argumentsForConversion(toolPath, format, files, dataTypes, outFormat, outPath);
    auto *wrapper = new QPShellWrapper(QFileInfo(outPath).absolutePath(), {}, arguments);
    wrapper->setDelegate(this);
    wrapper->setOutputStringEncoding(QStringConverter::Latin1);
    m_shellWrapper = wrapper;
    m_outPath = outPath;
    m_errorMessage.clear();
    Error startError;
    if (!wrapper->startProcess(&startError)) {
        wrapper->setDelegate(nullptr);
        wrapper->deleteLater();
        m_shellWrapper = nullptr;
        m_outPath.clear();
        return fail(startError.isNull() ? QStringLiteral("Was not able to execute command")
                                        : QStringLiteral("Was not able to execute command: %1").arg(startError.message()));
    }
    return true;
}

void GPSBabelConversionHelper::cancel()
{
    if (!m_shellWrapper)
        return;
    m_shellWrapper->setDelegate(nullptr);
    m_shellWrapper->stopProcess();
    releaseWrapper();
}

void GPSBabelConversionHelper::releaseWrapper()
{
    if (m_shellWrapper)
        m_shellWrapper->deleteLater();
    m_shellWrapper = nullptr;
    m_outPath.clear();
    m_errorMessage.clear();
}

void GPSBabelConversionHelper::processStarted(QPShellWrapper *wrapper)
{
    Q_UNUSED(wrapper);
}

void GPSBabelConversionHelper::processAppendOutput(QPShellWrapper *wrapper, const QString &output)
{
    Q_UNUSED(wrapper);
    if (delegate())
        delegate()->gpsConversionHelperProgress(this, double(leadingInteger(output)));
}

void GPSBabelConversionHelper::processAppendError(QPShellWrapper *wrapper, const QString &error)
{
    Q_UNUSED(wrapper);
    m_errorMessage += error;
}

QString GPSBabelConversionHelper::userMessage(const QString &errorOutput)
{
    // "fit: File t.fit is corrupt.  Use recoverymode option at your risk.", "nmea: Please use option
    // "date" to preset a valid date for those tracks.": the advice is about the tool's command
    // line, which the user never sees; the reason before it stays. A line left with nothing but
    // its format's tag ("nmea:") goes as well.
    static const QRegularExpression advice(
        QStringLiteral("(?:^|(?<=[.!?:]))\\s*(?:Please\\s+use|Use)\\b[^.!?\\n]*\\boptions?\\b[^.!?\\n]*[.!?]?"));
    static const QRegularExpression tagOnly(QStringLiteral("^\\s*[\\w-]+:\\s*$"));
    QStringList lines = errorOutput.split(QLatin1Char('\n'));
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!lines[i].contains(advice))
            continue;
        lines[i].remove(advice);
        if (lines[i].trimmed().isEmpty() || lines[i].contains(tagOnly))
            lines.removeAt(i);
    }
    return lines.join(QLatin1Char('\n'));
}

QString GPSBabelConversionHelper::shortReport(const QString &errorOutput)
{
    // A damaged log may make the tool complain once for every record: the first few different
    // lines say what is wrong.
    constexpr qsizetype kShownLines = 3;
    QStringList shown;
    qsizetype more = 0;
    for (const QString &line : userMessage(errorOutput).split(QLatin1Char('\n'))) {
        const QString text = line.simplified();
        if (text.isEmpty() || shown.contains(text))
            continue;
        if (shown.size() < kShownLines)
            shown << text;
        else
            ++more;
    }
    if (more > 0)
        shown << zm_localizedCountString(more, "(and %1 more line)", "(and %1 more lines)");
    return shown.join(QLatin1Char('\n'));
}

void GPSBabelConversionHelper::processFinished(QPShellWrapper *wrapper, int terminationStatus)
{
    Q_UNUSED(wrapper);
    const QString outPath = m_outPath;
    QString message = userMessage(m_errorMessage);
    bool succeeded = terminationStatus == 0;
    // A run that reports success without writing its output is a failure.
    if (succeeded && !QFileInfo(outPath).isFile()) {
        succeeded = false;
        message = message.trimmed().isEmpty()
            ? QStringLiteral("GPSBabel finished without writing the converted file.")
            : QStringLiteral("GPSBabel finished without writing the converted file: %1").arg(message.trimmed());
    }
    GPSConversionHelperDelegate *target = delegate();
    releaseWrapper();
    if (!target)
        return;
    if (succeeded) {
        setReport(shortReport(message));
        target->gpsConversionHelperDidOutput(this, outPath);
    }
    else
        target->gpsConversionHelperDidFail(this, message);
}
