/*
 * Keeps settings in two maps, a persistent one over a registered one, and writes the persistent
 * one to a property list in the background. A setter changes the map under m_lock, releases it,
 * emits valueChanged and calls scheduleSave(); the timer then hands synchronize() to a one-thread
 * pool. synchronize() copies the map under the lock and writes the copy without it, so readers
 * don't wait for the disk. m_dirty and m_generation tell whether the file has caught up. Quitting
 * and destruction wait for the pool, then write what is still pending.
 */
#include "platform/UserDefaults.h"

#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <utility>
#include <limits>

namespace {

// Changes are written this long after the first of a burst of them.
constexpr int SaveDelayMs = 500;

// Lets the exit routine, a plain function without arguments, reach the object. The destructor
// clears it, so the routine never touches a deleted one.
UserDefaults *s_standard = nullptr;

void synchronizeStandardAtExit()
{
    if (s_standard)
        s_standard->synchronize();
}

// The leading number of a string ("12", " 3.5", "-7 items"), as an integer read would take it.
double numberFromString(const QString &text)
{
    // Takes the longest run that looks like a number, then shortens it until it parses: "1.2.3"
    // fails, "1.2." fails, "1.2" gives 1.2. Text without a leading number gives 0.
    const QString s = text.trimmed();
    qsizetype end = 0;
    if (end < s.size() && (s.at(end) == QLatin1Char('-') || s.at(end) == QLatin1Char('+')))
        ++end;
    while (end < s.size() && (s.at(end).isDigit() || s.at(end) == QLatin1Char('.')
                              || ((s.at(end) == QLatin1Char('e') || s.at(end) == QLatin1Char('E'))
                                  && end + 1 < s.size())))
        ++end;
    for (; end > 0; --end) {
        bool ok = false;
        const double value = s.left(end).toDouble(&ok);
        if (ok)
            return value;
    }
    return 0;
}

// "YES", "true", "y", "t" (any case) or a string starting with a non-zero number.
bool boolFromString(const QString &text)
{
    const QString s = text.trimmed();
    if (s.isEmpty())
        return false;
    // The first letter alone decides, so "yes" and "T" are true, while "no" falls through to the
    // number test, reads as 0 and is false.
    const QChar first = s.at(0).toLower();
    if (first == QLatin1Char('y') || first == QLatin1Char('t'))
        return true;
    return numberFromString(s) != 0;
}

// Bool is left out on purpose of the callers' order: they handle it first where it converts, and
// stringForKey() gives an empty string for it.
bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Double: case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(SaveDelayMs);
    // One thread at most, so saves run in the order they were asked for.
    m_savePool.setMaxThreadCount(1);
    // The timer fires on the object's thread and merely queues the save; the file is written on
    // the pool's thread.
    connect(m_saveTimer, &QTimer::timeout, this, [this] {
        m_savePool.start([this] {
            Error error;
            if (!synchronize(&error))
                qWarning().noquote() << "WARNING: Settings could not be saved:" << error.description();
        });
    });
    // An object made before the application exists gets no such connection and relies on its
    // destructor, or on the exit routine in the case of standard().
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            m_savePool.waitForDone();
            synchronize();
        });
    load();
}

UserDefaults::~UserDefaults()
{
    // The order matters: no new save may be queued, a running one has to finish while the members
    // still exist, and the last call writes what neither covered.
    m_saveTimer->stop();
    m_savePool.waitForDone();
    synchronize();
    if (s_standard == this)
        s_standard = nullptr;
}

QString UserDefaults::standardFilePath()
{
    // Qt derives this folder from the application's name, which therefore has to be set before the
    // first standard() call fixes the path.
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
           + QStringLiteral("/Zemlograf.plist");
}

UserDefaults *UserDefaults::standard()
{
    // Initialisation of a function's static runs once even when several threads ask together. The
    // object is not deleted here, so the exit routine does its last save.
    static UserDefaults *instance = [] {
        auto *defaults = new UserDefaults(standardFilePath());
        // Its save timer belongs to the main thread, whichever thread asked first.
        QCoreApplication *app = QCoreApplication::instance();
        if (app && defaults->thread() != app->thread())
            defaults->moveToThread(app->thread());
        s_standard = defaults;
        qAddPostRoutine(synchronizeStandardAtExit);
        return defaults;
    }();
    return instance;
}

// Runs from the constructor, before another thread can know the object, and so takes no lock.
void UserDefaults::load()
{
    // No file is the normal first start and is not reported as a problem.
    if (!QFileInfo::exists(m_filePath))
        return;
    Error error;
    const QVariant root = PropertyList::readFile(m_filePath, &error);
    // A file that parses but whose root is not a dictionary is treated as unreadable too.
    if (!error && root.typeId() == QMetaType::QVariantMap) {
        m_persistent = root.toMap();
        return;
    }
    const QString reason = error ? error.description() : QStringLiteral("the file holds no dictionary");
    // The unreadable file goes aside under a free name ("<file>.corrupt", "<file>.corrupt-2", ...),
    // so nothing of it is lost, the next start reads cleanly and the user hears of it once.
    QString aside = m_filePath + QStringLiteral(".corrupt");
    // Tries "-2" to "-999". If all are taken, `aside` still names an existing file and the rename
    // below is skipped in favour of m_keepBadFile.
    for (int n = 2; QFileInfo::exists(aside) && n < 1000; ++n)
        aside = m_filePath + QStringLiteral(".corrupt-%1").arg(n);
    // Only a file whose contents are bad goes aside; one that can't be read at all (a folder, no
    // permission) stays where it is.
    const bool badContents = QFileInfo(m_filePath).isFile() && (!error || error.is(PropertyList::ErrorDomain, PropertyList::ReadError));
    if (badContents && !QFileInfo::exists(aside) && QFile::rename(m_filePath, aside)) {
        m_loadProblem = tr("The settings file “%1” could not be read (%2). It was set aside as “%3”, and the "
                           "factory settings apply.").arg(m_filePath, reason, aside);
    } else {
        // It can't be moved: it stays until a setting changes, then is copied aside.
        m_keepBadFile = true;
        m_loadProblem = tr("The settings file “%1” could not be read (%2). The factory settings apply; the "
                           "file is saved as “%1.corrupt” when a setting changes.").arg(m_filePath, reason);
    }
    qWarning().noquote() << QStringLiteral("WARNING: %1").arg(m_loadProblem);
}

QString UserDefaults::takeLoadProblem()
{
    // A write lock, because handing the message out also clears it.
    QWriteLocker locker(&m_lock);
    return std::exchange(m_loadProblem, QString());
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QStringList changedKeys;
    {
        QWriteLocker locker(&m_lock);
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
            const QVariant old = m_registered.value(it.key());
            m_registered.insert(it.key(), it.value());
            // A key the persistent layer holds keeps its visible value, so its listeners hear
            // nothing. The factory layer is never saved, hence m_dirty stays as it is.
            if (!m_persistent.contains(it.key()) && old != it.value())
                changedKeys.append(it.key());
        }
    }
    changed(changedKeys);
}

QVariantMap UserDefaults::registeredDefaults() const
{
    QReadLocker locker(&m_lock);
    return m_registered;
}

QVariant UserDefaults::value(const QString &key) const
{
    QReadLocker locker(&m_lock);
    // Presence decides, so a stored 0, false or empty string still hides the factory value.
    auto it = m_persistent.constFind(key);
    if (it != m_persistent.cend())
        return it.value();
    return m_registered.value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    QReadLocker locker(&m_lock);
    return m_persistent.contains(key);
}

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (isNumber(v))
        return v.toDouble() != 0;
    if (v.typeId() == QMetaType::QString)
        return boolFromString(v.toString());
    return false;
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const QVariant v = value(key);
    double number = 0;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::LongLong: case QMetaType::Int: case QMetaType::Long: case QMetaType::Short:
        return v.toLongLong();
    case QMetaType::ULongLong: case QMetaType::UInt: case QMetaType::ULong: case QMetaType::UShort:
        // Clamped before the cast: a value above the qint64 maximum would otherwise turn negative.
        return qint64(qMin(v.toULongLong(), qulonglong(std::numeric_limits<qint64>::max())));
    case QMetaType::QString: {
        bool ok = false;
        // Whole numbers are parsed without going through double, which is exact only up to 2^53:
        // "9007199254740993" keeps its last digit. "12.7" fails here, is read as 12.7 below and
        // ends as 12.
        const qint64 exact = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return exact;
        number = numberFromString(v.toString());
        break;
    }
    default:
        if (!isNumber(v))
            return 0;
        number = v.toDouble();
        break;
    }
    if (!std::isfinite(number))
        return 0;
    // Truncate towards zero, clamped to the integer range.
    if (number >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (number <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(number);
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (isNumber(v))
        return v.toDouble();
    if (v.typeId() == QMetaType::QString)
        return numberFromString(v.toString());
    return 0;
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    // The shortest text that reads back as the same double, so 0.1 gives "0.1" and not a row of
    // digits.
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (isNumber(v))
        return v.toString();
    return {};
}

QVariantList UserDefaults::arrayForKey(const QString &key) const
{
    const QVariant v = value(key);
    // Registered values are kept as they were given, without setValue()'s normalizing, so a
    // QStringList can turn up here.
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList)
        return v.toList();
    return {};
}

QVariantMap UserDefaults::dictionaryForKey(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash)
        return v.toMap();
    return {};
}

QByteArray UserDefaults::dataForKey(const QString &key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

QDateTime UserDefaults::dateForKey(const QString &key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        removeObjectForKey(key);
        return;
    }
    Error error;
    // Normalized before the comparison below, so that a value is compared in the form it is stored
    // in.
    const QVariant stored = PropertyList::normalized(value, &error);
    if (error) {
        qWarning().noquote() << QStringLiteral("WARNING: The setting “%1” was not stored: %2")
                                    .arg(key, error.description());
        return;
    }
    bool effectiveChanged = false;
    {
        QWriteLocker locker(&m_lock);
        auto it = m_persistent.constFind(key);
        // The type is checked too, because QVariant compares numbers by value: 1 and 1.0 are
        // equal, yet replacing one by the other has to be stored.
        if (it != m_persistent.cend() && it.value() == stored && it.value().typeId() == stored.typeId())
            return;
        // Compares what value() returned before with what it returns now. Storing "a" over a
        // registered "a" emits nothing, but is still saved as the user's own choice.
        const QVariant before = it != m_persistent.cend() ? it.value() : m_registered.value(key);
        effectiveChanged = before != stored || before.typeId() != stored.typeId();
        m_persistent.insert(key, stored);
        m_dirty = true;
        ++m_generation;
    }
    // Emitted after the lock is released: a slot called directly may read or set values, and
    // m_lock is not recursive.
    if (effectiveChanged)
        changed({key});
    scheduleSave();
}

void UserDefaults::removeObjectForKey(const QString &key)
{
    bool effectiveChanged = false;
    {
        QWriteLocker locker(&m_lock);
        auto it = m_persistent.find(key);
        if (it == m_persistent.end())
            return;
        // Compared before the erase, which invalidates the iterator. Removing a value equal to the
        // factory one changes nothing that value() shows.
        effectiveChanged = it.value() != m_registered.value(key);
        m_persistent.erase(it);
        m_dirty = true;
        ++m_generation;
    }
    if (effectiveChanged)
        changed({key});
    scheduleSave();
}

QVariantMap UserDefaults::persistentDomain() const
{
    QReadLocker locker(&m_lock);
    return m_persistent;
}

void UserDefaults::changed(const QStringList &keys)
{
    for (const QString &key : keys)
        emit valueChanged(key);
}

void UserDefaults::scheduleSave()
{
    if (!QCoreApplication::instance())
        return; // no event loop to save from: synchronize() and the destructor write
    // A QTimer can be started only from its own thread, so a call from another one is posted
    // there.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &UserDefaults::scheduleSave, Qt::QueuedConnection);
        return;
    }
    // A running timer is not restarted. Steady changes, as from a dragged slider, thus can't put
    // the save off for ever; it comes 500 ms after the first of them.
    if (!m_saveTimer->isActive())
        m_saveTimer->start();
}

bool UserDefaults::synchronize(Error *error)
{
    // Taken before m_lock and held through the write; no method takes the two in the opposite
    // order, which could deadlock.
    QMutexLocker saveLocker(&m_saveMutex);
    QVariantMap snapshot;
    quint64 generation = 0;
    bool keepBadFile = false;
    {
        QReadLocker locker(&m_lock);
        // Nothing pending means success without touching the disk, so a program that merely
        // registers defaults creates no file.
        if (!m_dirty)
            return true;
        snapshot = m_persistent;
        generation = m_generation;
        keepBadFile = m_keepBadFile;
    }

    if (keepBadFile && QFileInfo(m_filePath).isFile()) {
        // Keep the unreadable file for the user (or support) before it is replaced (not a named
        // pipe or a device: copying one would wait on it).
        const QString copyPath = m_filePath + QStringLiteral(".corrupt");
        QFile::remove(copyPath);
        QFile original(m_filePath);
        // Without a copy the save is given up, since writing would destroy the sole original.
        // m_dirty and m_keepBadFile stay set, so the next synchronize() tries again.
        if (!original.copy(copyPath)) {
            Error e(PropertyList::ErrorDomain, PropertyList::FileWriteError,
                    QStringLiteral("The unreadable settings file “%1” could not be set aside.").arg(m_filePath),
                    original.errorString());
            e.setUserInfoValue(Error::FilePathKey, m_filePath);
            Error::set(error, e);
            return false;
        }
        qWarning().noquote() << QStringLiteral("WARNING: The unreadable settings file was saved as “%1”.")
                                    .arg(copyPath);
    }

    // The folder may not exist yet at the first save.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    if (!PropertyList::writeFile(m_filePath, snapshot, PropertyListFormat::Binary, error))
        return false;

    QWriteLocker locker(&m_lock);
    m_keepBadFile = false;
    // A setter may have run during the write. If the snapshot was taken at generation 4 and the
    // count is now 5, the file lacks that change, so m_dirty stays set for the next save.
    if (m_generation == generation)
        m_dirty = false;
    return true;
}
