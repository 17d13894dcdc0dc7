/*
 * Builds the factory settings from a bundled property list and the locale's units, registers them
 * on a defaults object and keeps a few counters and dates there. initialize() leads through
 * factoryDefaults() to registerFactoryDefaults(), which must run before previousDateUsed() has
 * anything to return. What holds for this run only sits in one mutex-guarded RunState shared by
 * the date and prompt methods. Methods with an optional defaults argument fall back to the
 * standard object when it is null.
 */
#include "ui/ZMUserDefaults.h"

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QStringList>

#include <mutex>

namespace {

const QString kResourcePath = QStringLiteral(":/UserDefaults.plist");
const QString kDateLastUsed = QStringLiteral("dateLastUsed7");
const QString kDateLastPrompted = QStringLiteral("dateLastPrompted7");
const QString kDaysActiveCount = QStringLiteral("daysActiveCount7");
const QString kAutomaticUpdateChecks = QStringLiteral("RNAutomaticallyChecksForUpdates");
const QString kAppleLanguages = QStringLiteral("AppleLanguages");
const QString kForceMarker = QStringLiteral("force");

// What this run remembers: the previous date of use and whether the prompt gate has closed.
struct RunState
{
    // Guards the three fields below; take it before reading or writing them.
    QMutex mutex;
    // Kept apart from the date itself, because an invalid date is a proper result when none was
    // stored.
    bool previousDateSet = false;
    QDateTime previousDateUsed;
    bool promptGateClosed = false;
};

RunState &runState()
{
    static RunState state;
    return state;
}

UserDefaults *orStandard(UserDefaults *defaults)
{
    return defaults ? defaults : UserDefaults::standard();
}

// The "key" entries of a property table's dictionaries.
QSet<QString> attributeKeys(const QVariantList &table)
{
    QSet<QString> keys;
    for (const QVariant &row : table) {
        // Rows that are not dictionaries, and dictionaries without a "key" entry, add nothing to
        // the set.
        if (row.metaType() == QMetaType::fromType<QVariantMap>()) {
            const QVariant key = row.toMap().value(QStringLiteral("key"));
            if (key.isValid())
                keys.insert(key.toString());
        }
    }
    return keys;
}

bool isList(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<QVariantList>();
}

} // namespace

QVariantMap ZMUserDefaults::bundleDefaults(Error *error)
{
    QFile file(kResourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        Error::set(error, Error(QStringLiteral("Zemlograf"), 1, QStringLiteral("The factory settings are missing.")));
        return {};
    }
    Error readError;
    const QVariant contents = PropertyList::read(file.readAll(), &readError);
    // A list that parses but whose root is not a dictionary fails too, then without an underlying
    // error.
    if (readError || contents.metaType() != QMetaType::fromType<QVariantMap>()) {
        Error failure(QStringLiteral("Zemlograf"), 2, QStringLiteral("The factory settings can't be read."));
        if (readError)
            failure.setUnderlyingError(readError);
        Error::set(error, failure);
        return {};
    }
    return contents.toMap();
}

QVariantMap ZMUserDefaults::factoryDefaults(const QVariantMap &bundle, const QLocale &locale)
{
    // The four unit keys below replace entries of the same name in the bundle. A US locale gets 1,
    // 3, 2 and 2; a British one gets 0, 1, 0 and 1.
    QVariantMap factory = bundle;
    // Only the US customary system counts as not metric: British English measures in metric units
    // although Qt names its system ImperialUKSystem.
    const bool metric = locale.measurementSystem() != QLocale::ImperialUSSystem;
    factory.insert(QStringLiteral("distanceUnit"), qint64(metric ? 0 : 1));
    factory.insert(QStringLiteral("speedUnit"), qint64(metric ? 1 : 3));
    factory.insert(QStringLiteral("temperatureUnit"), qint64(metric ? 0 : 2));
    factory.insert(QStringLiteral("pressureUnit"), qint64(metric ? 1 : 2));
    return factory;
}

QVariantMap ZMUserDefaults::factoryDefaults()
{
    static std::once_flag once;
    static QVariantMap factory;
    // Runs once even when the resource fails to load: the bundle is then empty, and the four unit
    // settings alone serve as factory settings for the rest of the process.
    std::call_once(once, [] {
        Error error;
        const QVariantMap bundle = bundleDefaults(&error);
        if (error)
            qWarning("Factory settings: %s", qPrintable(error.description()));
        factory = factoryDefaults(bundle, QLocale());
    });
    return factory;
}

void ZMUserDefaults::registerFactoryDefaults(UserDefaults *defaults, const QVariantMap &factory)
{
    defaults->registerDefaults(factory);

    {
        RunState &state = runState();
        QMutexLocker locker(&state.mutex);
        // The first registration of the run takes the date, so later writes to the stored one
        // don't change what previousDateUsed() returns. A value of another type counts as no date.
        if (!state.previousDateSet) {
            state.previousDateSet = true;
            const QVariant lastUsed = defaults->value(kDateLastUsed);
            state.previousDateUsed = lastUsed.metaType() == QMetaType::fromType<QDateTime>() ? lastUsed.toDateTime() : QDateTime();
        }
    }

    // A stored property table that no longer names the factory table's attributes is dropped, so
    // that the factory table applies again. Order and duplicates don't count.
    for (auto it = factory.cbegin(); it != factory.cend(); ++it) {
        if (!it.key().endsWith(QLatin1String("Properties7")))
            continue;
        const QVariant current = defaults->value(it.key());
        // Tables are compared only when both sides are lists; any other stored value is left
        // alone.
        if (!isList(current) || !isList(it.value()))
            continue;
        // For example, a stored table with keys a, b, b matches a factory table with b, a and
        // stays, while one with only a is removed.
        if (attributeKeys(current.toList()) != attributeKeys(it.value().toList()))
            defaults->removeObjectForKey(it.key());
    }

    // Tests for presence, not truth, so a stored false survives.
    if (!defaults->value(kAutomaticUpdateChecks).isValid())
        defaults->setValue(kAutomaticUpdateChecks, true);

    Error error;
    if (!defaults->synchronize(&error))
        qWarning("Settings could not be saved: %s", qPrintable(error.description()));
}

void ZMUserDefaults::initialize()
{
    static std::once_flag once;
    // A thread that calls this while the first call is still running waits until registration is
    // done.
    std::call_once(once, [] { registerFactoryDefaults(UserDefaults::standard(), factoryDefaults()); });
}

QDateTime ZMUserDefaults::previousDateUsed()
{
    RunState &state = runState();
    QMutexLocker locker(&state.mutex);
    return state.previousDateUsed;
}

qint64 ZMUserDefaults::daysActivelyUsed(UserDefaults *defaults)
{
    return orStandard(defaults)->integerForKey(kDaysActiveCount);
}

void ZMUserDefaults::setDaysActivelyUsed(qint64 count, UserDefaults *defaults)
{
    orStandard(defaults)->setValue(kDaysActiveCount, count);
}

bool ZMUserDefaults::zemlografMayPrompt(UserDefaults *defaults, const QDateTime &now)
{
    RunState &state = runState();
    QMutexLocker locker(&state.mutex);
    // Once closed, the gate stays closed past midnight, until a new run or
    // resetRunStateForTesting().
    if (state.promptGateClosed)
        return false;
    const QDateTime lastPrompted = orStandard(defaults)->dateForKey(kDateLastPrompted);
    // The date is stored in UTC, so both sides are turned to local time before the days are
    // compared: 23:30 UTC on 1 May is already 2 May two hours further east.
    if (lastPrompted.isValid() && lastPrompted.toLocalTime().date() == now.toLocalTime().date()) {
        state.promptGateClosed = true;
        return false;
    }
    return true;
}

void ZMUserDefaults::zemlografDidPrompt(UserDefaults *defaults, const QDateTime &now)
{
    // Only stores the date. The gate itself closes when zemlografMayPrompt() next finds that date
    // to be today.
    orStandard(defaults)->setValue(kDateLastPrompted, now.toUTC());
}

QVariantMap ZMUserDefaults::customizedDefaults(UserDefaults *defaults)
{
    return orStandard(defaults)->persistentDomain();
}

bool ZMUserDefaults::forceLanguage(const QString &language, UserDefaults *defaults)
{
    UserDefaults *target = orStandard(defaults);
    const QVariantList languages = target->arrayForKey(kAppleLanguages);
    // The wanted language already leads the list, so nothing is written and no restart is started.
    if (!languages.isEmpty() && languages.first().toString() == language)
        return false;
    if (!language.isNull()) {
        // Forcing "de" on the list "en", "fr" stores "de", "force", "en", "fr".
        QVariantList forced{language, kForceMarker};
        forced += languages;
        target->setValue(kAppleLanguages, forced);
    } else {
        // Without the marker the list was not forced from here, so it is kept. With it, the whole
        // stored list goes, not just the first two entries.
        if (!languages.contains(kForceMarker))
            return false;
        target->removeObjectForKey(kAppleLanguages);
    }
    // Written before the quit is queued, because the new process reads the list as it starts.
    target->synchronize();

    // Without an application object the list is still changed and true returned, but nothing
    // restarts.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        // Start again once this run has quit, so the new language applies.
        QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                         [] { QProcess::startDetached(QCoreApplication::applicationFilePath(), {}); },
                         Qt::SingleShotConnection);
        // Queued, so the caller still gets its return value before the event loop ends; the
        // connection above has to exist by then.
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return true;
}

void ZMUserDefaults::resetRunStateForTesting()
{
    RunState &state = runState();
    QMutexLocker locker(&state.mutex);
    // The once flags of initialize() and factoryDefaults() are not reset, so a test takes the date
    // again by calling registerFactoryDefaults() itself.
    state.previousDateSet = false;
    state.previousDateUsed = QDateTime();
    state.promptGateClosed = false;
}
