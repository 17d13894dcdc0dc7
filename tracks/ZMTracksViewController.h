#pragma once
// The track-logs tab of the master pane: one row per track log of the project (name, begin, end,
// duration) over the window's track-log array controller, the header line "%1 track logs" or
// "%1 track logs selected", a sort button below the list, a context menu (Sort By, Remove), a bar
// with the track import over the empty list, the column layout kept under "TracksTableView7",
// and drops of log files and folders, which go to the master pane's track import.

#include "ui/ZMMasterViewContentController.h"

class QMenu;
class QToolButton;

// The track-log table: Edit > Delete while it has the focus sends removeTracks, as the delete keys.
class ZMTracksTableView : public ZMTableView
{
    Q_OBJECT
public:
    using ZMTableView::ZMTableView;
    Q_INVOKABLE void delete_(QObject *sender);
    // Delete is enabled as the list's pane says.
    Q_INVOKABLE bool validateUserInterfaceItem(QObject *item);
};

class ZMTracksViewController : public ZMMasterViewContentController
{
    Q_OBJECT
public:
    static inline const QString TableAutosaveName = QStringLiteral("TracksTableView7");

    explicit ZMTracksViewController(QWidget *parent = nullptr);
    ~ZMTracksViewController() override;

    ArrayController *arrayController() const override { return tracksArrayController(); }

    // The drop rules of the track-log and waypoint lists: folders and track-log files load as
    // track logs; photo files alone switch the master pane to the photo tab.
    static bool validateTrackLogFileDrop(ZMMasterViewContentController *pane, const QStringList &paths);
    // The bar over an empty track-log or waypoint list: a button that opens the track import
    // (trackImportAction up the responder chain from `pane`).
    static QWidget *makeTrackImportButtonBar(QWidget *pane);

    QToolButton *sortControl();
    QMenu *sortControlMenu();
    QMenu *sortByMenu();
    QMenu *actionMenu();

    // ---- Actions (sender: a menu item, the table) ----
    // Removes the selected track logs from the project (one undo step); the table's delete keys.
    Q_INVOKABLE void removeTracks(QObject *sender);
    // Sent by the map after it selected a track log: the selected row is scrolled into view.
    Q_INVOKABLE void scrollTrackSelectionToVisible(QObject *sender);
    // A sort-menu item: sorts by its column, turning the direction round when it sorts first.
    Q_INVOKABLE void sortTrackLogColumnAction(QObject *sender);
    // The Sort By item only carries the sort menu.
    Q_INVOKABLE void sortTrackLogColumnDummyAction(QObject *sender);
    // Delete and Remove need a selection; everything else is enabled.
    Q_INVOKABLE bool validateUserInterfaceItem(QObject *item);
    // Sort items show whether their key sorts first; the Sort By item gets the sort menu.
    Q_INVOKABLE bool validateMenuItem(QObject *item) override;

protected:
    ZMTableView *createTableView() override;
    void loadView() override;
    QList<ArrayControllerModel::Column> columns() override;
    QString headerText(qint64 count) const override;
    QString selectedHeaderText(qint64 count) const override;
    bool validateFileDrop(const QStringList &paths) override;
    bool acceptFileDrop(const QStringList &paths) override;

private:
    QToolButton *m_sortControl = nullptr;
    QMenu *m_sortControlMenu = nullptr;
    QMenu *m_sortByMenu = nullptr;
    QMenu *m_actionMenu = nullptr;
};
