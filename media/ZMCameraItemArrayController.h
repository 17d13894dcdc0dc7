#pragma once
// ZMCameraItemArrayController: the list controller and table model of camera items (the media
// files of the camera window). It holds the content, its arrangement under sort descriptors, and
// three behaviours for busy lists:
// - while the class-wide switch throttleSetContent is on, new content waits 2 seconds after the
//   last change before it is shown (each change restarts the wait);
// - while pauseAutomaticRearrange is on, rearrangements asked for during a change notification are
//   skipped and done once when the pause ends;
// - flipping only the direction of the first sort descriptor reverses the current arrangement
//   instead of sorting again.
// Columns: "name" (with the thumbnail), "date", "extension". Main thread.

#include "platform/SortDescriptor.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <optional>

class CameraItem;

class ZMCameraItemArrayController : public QAbstractTableModel
{
    Q_OBJECT
public:
    static inline const QString ThrottleChangedNotificationName = QStringLiteral("ZMCameraItemArrayControllerThrottleChangedNotificationName");
    static inline const QString ThumbnailColumn = QStringLiteral("name");
    enum Column { NameColumn, DateColumn, ExtensionColumn, ColumnCount };

    explicit ZMCameraItemArrayController(QObject *parent = nullptr);
    ~ZMCameraItemArrayController() override;

    static bool throttleSetContent();
    static void setThrottleSetContent(bool throttle);

    QList<CameraItem *> content() const;
    void setContent(const QList<CameraItem *> &content);
    QList<CameraItem *> arrangedObjects() const;
    CameraItem *objectAtRow(int row) const;
    int rowOfObject(CameraItem *item) const;

    SortDescriptors sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const SortDescriptors &descriptors);
    void rearrangeObjects();

    bool pauseAutomaticRearrange() const { return m_pauseAutomaticRearrange; }
    void setPauseAutomaticRearrange(bool pause);
    bool didSkipAutomaticRearrange() const { return m_didSkipAutomaticRearrange; }
    bool isSettingContent() const { return m_isSettingContent; }
    bool hasPendingContent() const { return m_pendingContent.has_value(); }
    // Runs `change` as the handling of a change notification (vkIsHandlingKVO).
    void handleChangeNotification(const std::function<void()> &change);

    // What sorting reads of an item, copied on the main thread so that lists can be sorted on
    // another thread while the device may drop its items.
    struct SortKeys
    {
        QString name;
        QString extension;
        QDateTime creationDate;
        QDateTime modificationDate;
        qint64 fileSize = -1;
    };
    using SortKeyTable = QHash<const CameraItem *, SortKeys>;
    static SortKeys sortKeysOf(const CameraItem *item);
    static SortKeyTable sortKeysOf(const QList<CameraItem *> &items);
    // The arrangement of `items` under `descriptors` (stable). The first form reads the items
    // (main thread); the second only the table, which must hold every item (any thread).
    static QList<CameraItem *> arranged(const QList<CameraItem *> &items, const SortDescriptors &descriptors);
    static QList<CameraItem *> arranged(const QList<CameraItem *> &items, const SortKeyTable &keys, const SortDescriptors &descriptors);
    // The column's sort key ("name", "creationDate", "extension").
    static QString sortKeyForColumn(int column);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    // Counts the arrangements that sorted (tests tell a reversal from a sort).
    int sortCount() const { return m_sortCount; }

private:
    void applyContent(const QList<CameraItem *> &content);
    void resultsArrayControllerThrottleChanged();
    void setArranged(const QList<CameraItem *> &arranged);

    QList<QPointer<CameraItem>> m_content;
    QList<QPointer<CameraItem>> m_arranged;
    SortDescriptors m_sortDescriptors;
    SortDescriptors m_previousSortDescriptors;
    std::optional<QList<CameraItem *>> m_pendingContent;
    QTimer m_pendingTimer;
    bool m_vkIsHandlingKVO = false;
    bool m_pauseAutomaticRearrange = false;
    bool m_didSkipAutomaticRearrange = false;
    bool m_isSettingContent = false;
    int m_sortCount = 0;
    quint64 m_throttleObserver = 0;
};
