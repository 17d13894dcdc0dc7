#pragma once
// Base of the list panes shown in the master pane's tabs (photos, track logs, waypoints). A pane
// is a table over one of the window's array controllers (content, order and selection are the
// controller's), a header line for the master pane ("%1 photos", "%1 photos selected" ...), an
// optional accessory view the master pane shows below the list, and drops of files, which go to
// the master pane's loaders.

#include "platform/store/ArrayController.h"
#include "shell/ZMMainWindowViewController.h"
#include "shell/ZMTableView.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class Formatter;
class QMenu;
class QMimeData;
class VKCoalescedCall;
class ZMMasterViewController;

class ZMMasterViewContentController : public ZMMainWindowViewController
{
    Q_OBJECT
    Q_PROPERTY(QString headerString READ headerString NOTIFY headerStringChanged)
    Q_PROPERTY(QWidget *accessoryView READ accessoryView NOTIFY accessoryViewChanged)
public:
    explicit ZMMasterViewContentController(QWidget *parent = nullptr);
    ~ZMMasterViewContentController() override;

    // The master pane that shows this list (not owned).
    ZMMasterViewController *masterViewController() const;
    void setMasterViewController(ZMMasterViewController *controller);

    void setMainWindowController(ZMMainWindowController *controller) override;

    // Null shows an empty header.
    QString headerString() const { return m_headerString; }
    // Shown by the master pane below the list while this pane is the active tab (not owned by
    // the master pane; may be null).
    QWidget *accessoryView() const { return m_accessoryView; }
    // The pane's own controls set these (the header also follows the list: updateHeaderTitle).
    void setHeaderString(const QString &header);
    void setAccessoryView(QWidget *view);

    ZMTableView *tableView();
    ArrayControllerModel *tableModel() const { return m_model; }
    // The hint the table shows while the list is empty.
    QString emptyOverlayString() const { return m_emptyOverlayString; }

    // The array controller the list shows (one of the window's three).
    virtual ArrayController *arrayController() const = 0;

    // Drops of files onto the list: whether a drag with `data` from `source` may be dropped
    // (may switch the master pane's tab), and the drop itself.
    virtual bool validateDrop(const QMimeData *data, QObject *source);
    virtual bool acceptDrop(const QMimeData *data);

    // The local paths of the file URLs in `data`, in their order.
    static QStringList filePathsFromMimeData(const QMimeData *data);

    // The sort a sort-menu item chooses, from the list's current sort: the item's descriptor
    // (turned round when it sorts first now), then the first four current ones of other keys.
    static SortDescriptors sortDescriptorsForChoice(const SortDescriptor &chosen, const SortDescriptors &current);

    // The bar shown over the list while the list is empty (nullptr: none).
    QWidget *emptyOverlayButtonBar() const { return m_emptyOverlayButtonBar; }
    // The name the column layout is kept under in the user defaults (empty: not kept).
    QString tableAutosaveName() const { return m_tableAutosaveName; }

signals:
    void headerStringChanged();
    void accessoryViewChanged();

protected:
    void loadView() override;
    void applyDateFormatter() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    void setEmptyOverlayString(const QString &text);

    // The list's table (a ZMTableView by default); the base sets it up and places it.
    virtual ZMTableView *createTableView();
    // What the pane shows.
    virtual QList<ArrayControllerModel::Column> columns() = 0;
    // Column kinds shared by the lists: the key's value as text; a date in the pane's date
    // formatter; a latitude, longitude or altitude in the user's units.
    ArrayControllerModel::Column textColumn(const QString &title, const QString &key);
    ArrayControllerModel::Column dateColumn(const QString &title, const QString &key);
    ArrayControllerModel::Column latitudeColumn(const QString &title, const QString &key);
    ArrayControllerModel::Column longitudeColumn(const QString &title, const QString &key);
    ArrayControllerModel::Column altitudeColumn(const QString &title, const QString &key);
    // "%1 photos" and "%1 photos selected" (already localized).
    virtual QString headerFormat() const = 0;
    virtual QString selectedHeaderFormat() const = 0;
    // The file drop rules of the pane, after the common refusals (a sheet on the window, a drag
    // from this list, no file URLs).
    virtual bool validateFileDrop(const QStringList &paths) = 0;
    virtual bool acceptFileDrop(const QStringList &paths) = 0;

    // "%1 X selected" with two or more selected, else "%1 X" with the number listed.
    void updateHeaderTitle();
    // The model was made again for the controller (after the table got it).
    virtual void tableModelDidChange() {}
    // Whether the columns take the width of what they show (no: the pane keeps its own widths).
    virtual bool fitsColumnWidths() const { return true; }
    // A unit default the columns follow changed (the table is redrawn first).
    virtual void unitDefaultsDidChange() {}
    // Shows the controller's first sort key in the header.
    void updateSortIndicator();
    // A column in the user's units, written by the formatter the function gives each time.
    ArrayControllerModel::Column formattedColumn(const QString &title, const QString &key,
                                                 std::function<const Formatter *()> formatter);

    // Keeps the header's layout (order, widths, hidden columns; QHeaderView::saveState) in the
    // user defaults under `name`: restored now and whenever the table gets a new model, stored
    // after the user moves or resizes a column (and after scheduleTableLayoutSave).
    void setTableAutosaveName(const QString &name);
    // Whether the last restore found a stored layout (the pane's own layout is not applied then).
    bool restoredTableLayout() const { return m_restoredTableLayout; }
    void scheduleTableLayoutSave();
    // Column changes made by the pane itself (not stored, not fitted over).
    void setApplyingTableLayout(bool applying) { m_applyingTableLayout = applying; }

    // Places `bar` over the list, below the empty-list hint, shown exactly while the list has no
    // rows (the pane keeps ownership through the table).
    void setEmptyOverlayButtonBar(QWidget *bar);
    void updateEmptyOverlayButtonBar();

    // A sort menu: one checkable item per column with a sort key, titled with the column's
    // title, whose data is the key's ascending descriptor and whose "action" property is
    // `action`; choosing one sorts the list (sortColumnAction).
    QMenu *buildSortMenu(const QByteArray &action, QWidget *parent);
    // Sorts the list by the descriptor of a sort-menu item (the sender).
    void sortColumnAction(QObject *sender);
    // A sort-menu item's state: checked while its key sorts the list first.
    void validateSortItem(QObject *item);
    // Removes the selected objects from the project as one undo step named `undoActionName`.
    void removeSelectedObjects(const QString &undoActionName);
    // Scrolls the first selected row into view (nothing without a selection).
    void scrollSelectionToVisible();
    // The row under the pointer during the drag now being validated or dropped (-1: none).
    int dropRow() const { return m_dropRow; }

private:
    // Sizes the columns to what they show (a default width while the list is empty).
    void fitColumnWidths();
    bool m_columnsFitted = false;
    void rebuildModel();
    void userDefaultChanged(const QString &key);

    QPointer<ZMMasterViewController> m_masterViewController;
    QString m_headerString;
    QPointer<QWidget> m_accessoryView;
    QString m_emptyOverlayString;
    QPointer<ZMTableView> m_tableView;
    ArrayControllerModel *m_model = nullptr;
    QList<QMetaObject::Connection> m_controllerConnections;
    bool m_updatingSortIndicator = false;
    void restoreTableLayout();
    void saveTableLayout();
    void placeEmptyOverlayButtonBar();
    QString m_tableAutosaveName;
    bool m_restoredTableLayout = false;
    bool m_applyingTableLayout = false;
    VKCoalescedCall *m_tableLayoutSaveCall = nullptr;
    QPointer<QWidget> m_emptyOverlayButtonBar;
    int m_dropRow = -1;
};
