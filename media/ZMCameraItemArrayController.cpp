/*
 * Presents camera items as a sorted table and can hold back bursts of new content. setContent
 * applies a list at once or, while the process-wide throttle flag is on, parks it until a
 * single-shot timer fires or the flag is cleared. Applied content, new sort orders and
 * rearrangements all end in setArranged, which resets the model. The stored items are QPointers,
 * so one that is destroyed elsewhere turns null in its row and readers have to expect that.
 * Rearrangements requested inside handleChangeNotification can be put off until the pause ends.
 */
#include "media/ZMCameraItemArrayController.h"

#include "media/ZMImageCaptureItem.h"
#include "platform/CameraDevice.h"
#include "platform/NotificationCenter.h"

#include <QIcon>
#include <QPixmap>
#include <QLocale>

#include <algorithm>

namespace {

// One flag for all controllers; each hears of a change through the notification that
// setThrottleSetContent posts.
bool &throttleFlag()
{
    static bool throttle = false;
    return throttle;
}

constexpr int PendingContentDelayMs = 2000;

using SortKeys = ZMCameraItemArrayController::SortKeys;

// Returns a negative number, zero or a positive one. Names compare without regard to case,
// extensions with it, and a key that is not one of the four named here falls through to the
// creation date.
int compareKeys(const SortKeys &a, const SortKeys &b, const QString &key)
{
    if (key == QLatin1String("name"))
        return QString::compare(a.name, b.name, Qt::CaseInsensitive);
    if (key == QLatin1String("extension"))
        return QString::compare(a.extension, b.extension);
    if (key == QLatin1String("fileSize"))
        return a.fileSize < b.fileSize ? -1 : a.fileSize > b.fileSize ? 1 : 0;
    const QDateTime &left = key == QLatin1String("modificationDate") ? a.modificationDate : a.creationDate;
    const QDateTime &right = key == QLatin1String("modificationDate") ? b.modificationDate : b.creationDate;
    // A descending sort turns the sign round, so there the undated items come last.
    if (left.isValid() != right.isValid())
        return left.isValid() ? 1 : -1; // no date sorts first
    return left < right ? -1 : right < left ? 1 : 0;
}

} // namespace

ZMCameraItemArrayController::ZMCameraItemArrayController(QObject *parent) : QAbstractTableModel(parent)
{
    m_pendingTimer.setSingleShot(true);
    m_pendingTimer.setInterval(PendingContentDelayMs);
    connect(&m_pendingTimer, &QTimer::timeout, this, [this] {
        if (m_pendingContent) {
            // The list is taken out before it is applied, because slots run by the model reset may
            // call setContent again, and a list parked by them must not be erased afterwards.
            const QList<CameraItem *> content = *m_pendingContent;
            m_pendingContent.reset();
            applyContent(content);
        }
    });
    m_throttleObserver = NotificationCenter::defaultCenter()->addObserver(ThrottleChangedNotificationName, nullptr, [this](const auto &) {
        resultsArrayControllerThrottleChanged();
    });
}

ZMCameraItemArrayController::~ZMCameraItemArrayController()
{
    // The observer's lambda holds `this`, so it has to be removed before the object goes.
    NotificationCenter::defaultCenter()->removeObserver(m_throttleObserver);
}

bool ZMCameraItemArrayController::throttleSetContent() { return throttleFlag(); }

void ZMCameraItemArrayController::setThrottleSetContent(bool throttle)
{
    // Set before the post, because resultsArrayControllerThrottleChanged reads the flag itself and
    // not the notification.
    throttleFlag() = throttle;
    NotificationCenter::defaultCenter()->post(ThrottleChangedNotificationName, &staticMetaObject);
}

QList<CameraItem *> ZMCameraItemArrayController::content() const
{
    QList<CameraItem *> items;
    for (const QPointer<CameraItem> &item : m_content)
        if (item)
            items << item.data();
    return items;
}

// Destroyed items are left out, so a position in this list can differ from the table row;
// objectAtRow takes real rows.
QList<CameraItem *> ZMCameraItemArrayController::arrangedObjects() const
{
    QList<CameraItem *> items;
    for (const QPointer<CameraItem> &item : m_arranged)
        if (item)
            items << item.data();
    return items;
}

CameraItem *ZMCameraItemArrayController::objectAtRow(int row) const
{
    // Null stands both for a row out of range and for one whose item has been destroyed.
    return row >= 0 && row < m_arranged.size() ? m_arranged[row].data() : nullptr;
}

int ZMCameraItemArrayController::rowOfObject(CameraItem *item) const
{
    // A linear search. Passing null finds the first row whose item has been destroyed, if there is
    // one.
    for (int row = 0; row < m_arranged.size(); ++row)
        if (m_arranged[row] == item)
            return row;
    return -1;
}

void ZMCameraItemArrayController::setContent(const QList<CameraItem *> &content)
{
    if (throttleFlag()) {
        // Replaces a list that was already waiting, so only the latest of a burst is shown.
        m_pendingContent = content;
        m_pendingTimer.start(); // restarts the wait
        return;
    }
    // Drops a list still waiting, which would otherwise replace this newer one when the timer
    // fires.
    m_pendingTimer.stop();
    m_pendingContent.reset();
    applyContent(content);
}

void ZMCameraItemArrayController::resultsArrayControllerThrottleChanged()
{
    if (!m_pendingContent)
        return;
    m_pendingTimer.stop();
    // Setting the flag again gives the waiting list a full new wait: parked at 0 ms and set again
    // at 1500 ms, it is applied at 3500 ms. Clearing the flag applies the list at once.
    if (throttleFlag()) {
        m_pendingTimer.start();
    } else {
        const QList<CameraItem *> content = *m_pendingContent;
        m_pendingContent.reset();
        applyContent(content);
    }
}

void ZMCameraItemArrayController::applyContent(const QList<CameraItem *> &content)
{
    // True only while a list with items is being applied, so code run by the model reset can tell
    // filling from clearing.
    m_isSettingContent = !content.isEmpty();
    m_content.clear();
    for (CameraItem *item : content)
        m_content << item;
    // The sort below covers a rearrangement that was put off; left set, the flag would cause a
    // second reset when the pause ends. New content is sorted even during a pause.
    m_didSkipAutomaticRearrange = false;
    setArranged(arranged(content, m_sortDescriptors));
    m_isSettingContent = false;
}

void ZMCameraItemArrayController::setArranged(const QList<CameraItem *> &items)
{
    // The rows may change only between these two calls. A full reset makes views drop their
    // selection and persistent indexes.
    beginResetModel();
    m_arranged.clear();
    for (CameraItem *item : items)
        m_arranged << item;
    endResetModel();
}

void ZMCameraItemArrayController::handleChangeNotification(const std::function<void()> &change)
{
    // The former value is restored instead of false, so that a nested call does not end the outer
    // one's state early.
    const bool was = m_vkIsHandlingKVO;
    m_vkIsHandlingKVO = true;
    change();
    m_vkIsHandlingKVO = was;
}

void ZMCameraItemArrayController::rearrangeObjects()
{
    // Both conditions are needed: a call from outside a change notification sorts even during a
    // pause. However many calls are skipped, one rearrangement follows.
    if (m_vkIsHandlingKVO && m_pauseAutomaticRearrange) {
        m_didSkipAutomaticRearrange = true;
        return;
    }
    setArranged(arranged(content(), m_sortDescriptors));
}

void ZMCameraItemArrayController::setPauseAutomaticRearrange(bool pause)
{
    // Stored before rearrangeObjects is called, which would otherwise skip its work again inside a
    // change notification.
    m_pauseAutomaticRearrange = pause;
    if (!pause && m_didSkipAutomaticRearrange) {
        m_didSkipAutomaticRearrange = false;
        rearrangeObjects();
    }
}

void ZMCameraItemArrayController::setSortDescriptors(const SortDescriptors &descriptors)
{
    m_previousSortDescriptors = m_sortDescriptors;
    m_sortDescriptors = descriptors;
    const SortDescriptors &previous = m_previousSortDescriptors;
    // Detects that only the direction of the first descriptor was turned, as when a column header
    // is clicked again; the rows are then reversed without reading the items' keys. The size test
    // also keeps first() from being called on an empty list.
    bool reversed = !previous.isEmpty() && previous.size() == descriptors.size() && previous.first().key == descriptors.first().key
        && previous.first().ascending != descriptors.first().ascending;
    for (qsizetype i = 1; reversed && i < descriptors.size(); ++i)
        reversed = descriptors[i] == previous[i];
    if (reversed) {
        QList<CameraItem *> items = arrangedObjects();
        std::reverse(items.begin(), items.end());
        setArranged(items);
    } else {
        setArranged(arranged(content(), m_sortDescriptors));
    }
    m_previousSortDescriptors.clear();
}

ZMCameraItemArrayController::SortKeys ZMCameraItemArrayController::sortKeysOf(const CameraItem *item)
{
    // The values are matched by position, so their order must follow the fields of SortKeys.
    return {item->name(), zm_cameraItemExtension(item), item->creationDate(), item->modificationDate(), item->fileSize()};
}

ZMCameraItemArrayController::SortKeyTable ZMCameraItemArrayController::sortKeysOf(const QList<CameraItem *> &items)
{
    SortKeyTable keys;
    // The keys are read once per item, so the sort does not ask the items again at each
    // comparison. The list must not contain null.
    keys.reserve(items.size());
    for (const CameraItem *item : items)
        keys.insert(item, sortKeysOf(item));
    return keys;
}

QList<CameraItem *> ZMCameraItemArrayController::arranged(const QList<CameraItem *> &items, const SortDescriptors &descriptors)
{
    if (descriptors.isEmpty())
        return items;
    return arranged(items, sortKeysOf(items), descriptors);
}

QList<CameraItem *> ZMCameraItemArrayController::arranged(const QList<CameraItem *> &items, const SortKeyTable &keys, const SortDescriptors &descriptors)
{
    if (descriptors.isEmpty())
        return items;
    // Sorted as (keys, item) pairs: one table look-up per item, not per comparison.
    std::vector<std::pair<const SortKeys *, CameraItem *>> entries;
    entries.reserve(items.size());
    // Stands in for an item that the table lacks. It is static because the entries keep only its
    // address.
    static const SortKeys none;
    for (CameraItem *item : items) {
        const auto it = keys.constFind(item);
        // Points into the caller's table, which must stay unchanged until the sort is done.
        entries.emplace_back(it == keys.constEnd() ? &none : &*it, item);
    }
    // The first descriptor that tells two items apart decides. By extension ascending, then name
    // descending, A.jpg, B.jpg and C.cr2 become C, B, A. Items equal under every descriptor keep
    // their incoming order.
    std::stable_sort(entries.begin(), entries.end(), [&descriptors](const auto &a, const auto &b) {
        for (const SortDescriptor &descriptor : descriptors) {
            const int order = compareKeys(*a.first, *b.first, descriptor.key);
            if (order != 0)
                return descriptor.ascending ? order < 0 : order > 0;
        }
        return false;
    });
    QList<CameraItem *> result;
    result.reserve(items.size());
    for (const auto &entry : entries)
        result << entry.second;
    return result;
}

QString ZMCameraItemArrayController::sortKeyForColumn(int column)
{
    switch (column) {
    case NameColumn:
        return QStringLiteral("name");
    case DateColumn:
        return QStringLiteral("creationDate");
    case ExtensionColumn:
        return QStringLiteral("extension");
    default:
        return {};
    }
}

void ZMCameraItemArrayController::sort(int column, Qt::SortOrder order)
{
    const QString key = sortKeyForColumn(column);
    // A column without a key, including the -1 that Qt views pass for no sorting, leaves the order
    // as it is.
    if (key.isEmpty())
        return;
    ++m_sortCount;
    SortDescriptors descriptors{{key, order == Qt::AscendingOrder}};
    setSortDescriptors(descriptors);
}

// A valid parent asks for the children of a cell, and a flat table has none. Rows of destroyed
// items still count until the next reset, and data() returns nothing for them.
int ZMCameraItemArrayController::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_arranged.size()); }

int ZMCameraItemArrayController::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ZMCameraItemArrayController::data(const QModelIndex &index, int role) const
{
    CameraItem *item = objectAtRow(index.row());
    if (!item)
        return {};
    switch (index.column()) {
    case NameColumn:
        if (role == Qt::DisplayRole)
            return item->name();
        if (role == Qt::DecorationRole) {
            // Reached only for the decoration role, so a request for the name alone does not ask
            // for a thumbnail. A null image leaves the cell without an icon.
            const QImage thumbnail = zm_lazyThumbnail(item);
            // As an icon, so that the table draws it at its icon size.
            return thumbnail.isNull() ? QVariant() : QVariant(QIcon(zm_cameraThumbnailImage(thumbnail).value<QPixmap>()));
        }
        break;
    case DateColumn:
        // An undated item gets an empty cell. Sorting uses the full date, so rows showing the same
        // short text can still have a fixed order.
        if (role == Qt::DisplayRole && item->creationDate().isValid())
            return QLocale().toString(item->creationDate().toLocalTime(), QLocale::ShortFormat);
        break;
    case ExtensionColumn:
        if (role == Qt::DisplayRole)
            return zm_cameraItemExtension(item);
        break;
    }
    return {};
}

QVariant ZMCameraItemArrayController::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return tr("Name");
    case DateColumn:
        return tr("Date");
    case ExtensionColumn:
        return tr("Kind");
    default:
        return {};
    }
}
