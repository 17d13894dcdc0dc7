/*
 * Sends each property read, property write, element query and command of the scripting objects as
 * one VKAppleEvent through VKAutomation::sendEvent and converts the answer to Qt values. Property
 * names are first turned into codes by a table; element queries ask for "every" plus a class code,
 * and each specifier that comes back is wrapped in a new object with the same bundle identifier. A
 * failure is kept in the lastError of the object that sent the event while the caller gets an
 * empty or invalid value, so an empty result means little without a look at lastError.
 */
#include "library/PhotosApplication.h"

#include "util/VKAutomation.h"

#include <QDateTime>
#include <QMutex>

namespace {

template<typename Item>
QList<Item> itemsOf(const QString &bundleIdentifier, const QStringList &specifiers)
{
    // No event is sent here: an object holds only its two strings until one of its properties is
    // read.
    QList<Item> items;
    for (const QString &specifier : specifiers)
        items.append(Item(bundleIdentifier, specifier));
    return items;
}

} // namespace

QHash<QString, QString> PhotosApplication::classNamesForCodes()
{
    // The atomic flag lets later calls skip the mutex. Its release store pairs with the acquire
    // load, so a thread that sees true also sees the finished table. The pointer is tested again
    // under the lock because another thread may have built the table while this one waited.
    static QMutex lock;
    static QHash<QString, QString> *table = nullptr;
    static std::atomic<bool> built = false;
    if (!built.load(std::memory_order_acquire)) {
        QMutexLocker locker(&lock);
        if (!table) {
            table = new QHash<QString, QString>{{"capp", "PhotosApplication"}, {"IPmi", "PhotosMediaItem"},
                                                {"IPct", "PhotosContainer"},   {"IPal", "PhotosAlbum"},
                                                {"IPfd", "PhotosFolder"},      {"IPmm", "PhotosMoment"}};
            built.store(true, std::memory_order_release);
        }
    }
    return *table;
}

QHash<QString, QString> PhotosApplication::codesForPropertyNames()
{
    static QMutex lock;
    static QHash<QString, QString> *table = nullptr;
    static std::atomic<bool> built = false;
    if (!built.load(std::memory_order_acquire)) {
        QMutexLocker locker(&lock);
        if (!table) {
            table = new QHash<QString, QString>{
                {"name", "pnam"},           {"frontmost", "pisf"},       {"version", "vers"},
                {"selection", "selc"},      {"favoritesAlbum", "fvAl"},  {"lastImportAlbum", "lstI"},
                {"slideshowRunning", "SSrn"}, {"recentlyDeletedAlbum", "trAl"}, {"keywords", "IPkw"},
                {"objectDescription", "IPde"}, {"favorite", "IPfv"},    {"date", "idat"},
                {"id", "ID  "},             {"height", "phit"},          {"width", "pwid"},
                {"filename", "filn"},       {"altitude", "alti"},        {"size", "fsiz"},
                {"location", "IPlo"},       {"parent", "pare"}};
            built.store(true, std::memory_order_release);
        }
    }
    return *table;
}

QVariant PhotosScriptingObject::property(const QString &name) const
{
    // A name without an entry in the table gives an empty code, so a new property needs its entry
    // there first.
    VKAppleEvent event{m_bundleIdentifier, m_specifier, QStringLiteral("core"), QStringLiteral("getd"),
                       {{QStringLiteral("----"), PhotosApplication::codesForPropertyNames().value(name)}}};
    Error error;
    const QVariant answer = VKAutomation::sendEvent(event, &error);
    // A success leaves an earlier error standing; selection() therefore clears it before it asks.
    if (error)
        m_lastError = error;
    return answer;
}

bool PhotosScriptingObject::setProperty(const QString &name, const QVariant &value)
{
    VKAppleEvent event{m_bundleIdentifier, m_specifier, QStringLiteral("core"), QStringLiteral("setd"),
                       {{QStringLiteral("----"), PhotosApplication::codesForPropertyNames().value(name)}, {QStringLiteral("data"), value}}};
    Error error;
    VKAutomation::sendEvent(event, &error);
    // The setters of PhotosMediaItem drop this result, so their callers learn of a failure only
    // from lastError.
    if (error) {
        m_lastError = error;
        return false;
    }
    return true;
}

QStringList PhotosScriptingObject::elements(const QString &classCode) const
{
    VKAppleEvent event{m_bundleIdentifier, m_specifier, QStringLiteral("core"), QStringLiteral("getd"),
                       {{QStringLiteral("----"), QStringLiteral("every ") + classCode}}};
    Error error;
    const QVariant answer = VKAutomation::sendEvent(event, &error);
    if (error)
        m_lastError = error;
    // An invalid answer converts to an empty list, which looks the same as having no elements.
    return answer.toStringList();
}

QVariant PhotosScriptingObject::command(const QString &eventClass, const QString &eventID, const QVariantMap &parameters)
{
    Error error;
    const QVariant answer = VKAutomation::sendEvent(VKAppleEvent{m_bundleIdentifier, m_specifier, eventClass, eventID, parameters}, &error);
    if (error)
        m_lastError = error;
    return answer;
}

std::optional<std::pair<double, double>> PhotosMediaItem::location() const
{
    const QVariant value = locationValue();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = value.toList();
    if (list.size() != 2)
        return std::nullopt;
    for (const QVariant &number : list) {
        const int type = number.typeId();
        if (type != QMetaType::Double && type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::Float)
            return std::nullopt;
    }
    return std::make_pair(list[0].toDouble(), list[1].toDouble());
}

QList<PhotosMediaItem> PhotosAlbum::mediaItems() const { return itemsOf<PhotosMediaItem>(m_bundleIdentifier, elements("IPmi")); }

QList<PhotosAlbum> PhotosFolder::albums() const { return itemsOf<PhotosAlbum>(m_bundleIdentifier, elements("IPal")); }

QList<PhotosMediaItem> PhotosMoment::mediaItems() const { return itemsOf<PhotosMediaItem>(m_bundleIdentifier, elements("IPmi")); }

std::optional<QList<PhotosMediaItem>> PhotosApplication::selection() const
{
    // Cleared so that the test below sees only the error of this event.
    m_lastError = Error();
    const QVariant answer = property(QStringLiteral("selection"));
    if (m_lastError || answer.typeId() != QMetaType::QVariantList) {
        // An answer that is no list counts as a failure even without an error, so nullopt comes
        // with lastError set in both cases. An empty list is a valid, empty selection.
        if (!m_lastError)
            m_lastError = Error(VKAutomation::ErrorDomain, VKAutomation::NotAvailable, QStringLiteral("Photos gave no selection."));
        return std::nullopt;
    }
    QStringList specifiers;
    for (const QVariant &item : answer.toList())
        specifiers << item.toString();
    return itemsOf<PhotosMediaItem>(m_bundleIdentifier, specifiers);
}

QList<PhotosAlbum> PhotosApplication::albums() const { return itemsOf<PhotosAlbum>(m_bundleIdentifier, elements("IPal")); }

QList<PhotosMediaItem> PhotosApplication::mediaItems() const { return itemsOf<PhotosMediaItem>(m_bundleIdentifier, elements("IPmi")); }

bool PhotosApplication::exists(const QString &specifier)
{
    // The event goes to the application itself, with the object to test as its direct parameter. A
    // failed event also answers false.
    return command(QStringLiteral("core"), QStringLiteral("doex"), {{QStringLiteral("----"), specifier}}).toBool();
}

void PhotosApplication::quit() { command(QStringLiteral("aevt"), QStringLiteral("quit")); }
