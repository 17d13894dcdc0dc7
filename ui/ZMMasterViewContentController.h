#pragma once
// Base of the list panes shown in the master pane's tabs (photos, track logs, waypoints). A pane
// is a table over one of the window's array controllers (content, order and selection are the
// controller's), a header line for the master pane ("%1 photos", "%1 photos selected" ...), an
// optional accessory view the master pane shows below the list, and drops of files, which go to
// the master pane's loaders.

#include "platform/store/ArrayController.h"
#include "ui/ZMMainWindowViewController.h"
#include "ui/ZMTableView.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class Formatter;
class QAction;
class QEvent;
class QMenu;
class QMimeData;
class QToolButton;
class VKCoalescedCall;

class ZMMasterViewContentController : public ZMMainWindowViewController
{
    Q_OBJECT
    Q_PROPERTY(QString headerString READ headerString NOTIFY headerStringChanged)
    Q_PROPERTY(QWidget *accessoryView READ accessoryView NOTIFY accessoryViewChanged)
public:
    explicit ZMMasterViewContentController(QWidget *parent = nullptr);
    ~ZMMasterViewContentController() override;

    // The master pane that shows this list (not owned); its loaders are the window's
    // (ZMProjectWindow).
    ZMMainWindowViewController *masterViewController() const;
    void setMasterViewController(ZMMainWindowViewController *controller);

    void setMainWindowController(ZMProjectWindow *controller) override;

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

    // The local paths of the file URLs in `data`, in their order. A file whose name is not valid
    // UTF-8 is left out (its text names another file, or none): see refuseUnnamableFiles.
    static QStringList filePathsFromMimeData(const QMimeData *data);
    // Whether `data` holds files whose names are not valid UTF-8; when `window` is given, the
    // user is told that they are refused, each by name.
    static bool refuseUnnamableFiles(const QMimeData *data, QWidget *window = nullptr);

    // The sort a sort-menu item chooses, from the list's current sort: the item's descriptor
    // (turned round when it sorts first now), then the first four current ones of other keys.
    static SortDescriptors sortDescriptorsForChoice(const SortDescriptor &chosen, const SortDescriptors &current);

    // The bar shown over the list while the list is empty (nullptr: none).
    QWidget *emptyOverlayButtonBar() const { return m_emptyOverlayButtonBar; }
    // The name the column layout is kept under in the user defaults (empty: not kept).
    QString tableAutosaveName() const { return m_tableAutosaveName; }

    // ---- Columns, named by identifiers (by default the columns' keys) ----
    // A column's place in a layout: shown or hidden, and its width (points).
    struct ColumnLayout
    {
        QString identifier;
        bool hidden = false;
        int width = 0;
    };
    // The model column of `identifier` (-1: none), and the identifier of a model column.
    virtual int columnForIdentifier(const QString &identifier) const;
    virtual QString identifierForColumn(int column) const;
    bool isColumnHidden(const QString &identifier);
    // Shows or hides a column (columns the user may not hide keep their state), then fits the
    // widths; the layout is kept.
    void setColumnHidden(const QString &identifier, bool hidden);
    // Fits the visible columns to what they show; the layout is kept.
    void autosizeColumns();

    // The state of a menu item of the pane (check mark, title, menu); whether it is enabled.
    virtual bool validateMenuItem(QObject *item);

    // Runs the drag-and-drop events of a view that links what is dropped on it: enter and move
    // are shown as a link while `validate(data, source)` allows the drag; a drop is taken when
    // `validate` and `accept(data)` both agree. `position` (may be empty) first gets the
    // pointer's place in the view. Returns whether `event` was one of these events.
    static bool handleLinkDragEvent(QEvent *event, const std::function<bool(const QMimeData *, QObject *)> &validate,
                                    const std::function<bool(const QMimeData *)> &accept,
                                    const std::function<void(const QPoint &)> &position = {});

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
    // The header for `count` objects ("1 photo", "3 photos") and for `count` selected ones (two
    // or more: "3 photos selected"), localized.
    virtual QString headerText(qint64 count) const = 0;
    virtual QString selectedHeaderText(qint64 count) const = 0;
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
    // Takes the hidden columns' widths out of the header's length again. A header whose last
    // column stopped stretching (or a layout stored from one) keeps counting them, so a column
    // switched on later is drawn beyond the end of the table, out of reach.
    void relayHiddenColumns();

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

    // Whether the user may hide or show the column (all but "name" by default), and whether its
    // identifier stands for a line between groups of columns (none by default).
    virtual bool isColumnHideable(const QString &identifier) const;
    virtual bool isSeparatorColumn(const QString &identifier) const;
    // The width a column starts with: 14 digits, half as wide again for "name" and "timestamp".
    int factoryColumnWidth(const QString &identifier) const;
    // Puts the columns in the order and hidden states of `layout` (identifiers the list lacks
    // are skipped), as the pane's own change.
    void applyColumnLayout(const QList<ColumnLayout> &layout);
    // `layout` again, with its widths for the shown columns; the layout is kept.
    void resetColumnLayout(const QList<ColumnLayout> &layout);
    // The Columns menu (named `objectName`): "Reset Columns" (named and sent as `resetAction`),
    // a line, then a checkable item per column titled as the column, whose data is its identifier
    // and whose "action" `toggleAction` is sent with the item; separator columns give lines.
    // Actions are sent to the pane's invokable member of that name with the item.
    QMenu *buildColumnsMenu(const QString &objectName, const QByteArray &resetAction, const QByteArray &toggleAction);
    // The header's copy of `columnsMenu` (each item triggers its original), shown by a right
    // click on the table's header.
    QMenu *buildTableHeaderColumnsMenu(QMenu *columnsMenu, const QString &objectName);
    // A column menu item (the sender): shows its column when hidden, hides it when shown.
    void toggleColumnAction(QObject *sender);
    // A column menu item's state: checked while its column is shown; enabled when it may be hidden.
    bool validateColumnItem(QObject *item);
    // A menu item titled `title` whose object name and "action" are `action`; triggering it sends
    // the action (sendActionOnTrigger).
    QAction *addActionItem(QMenu *menu, const QString &title, const QByteArray &action);
    // When `item` is triggered, the pane's invokable member named by its "action" runs with it.
    void sendActionOnTrigger(QAction *item);
    // Enables each item of `menu` that has an "action" as validateMenuItem says.
    void updateMenuStates(QMenu *menu);
    // The "Sort" button of an accessory view: pops up `menu`.
    static QToolButton *makeSortControl(QMenu *menu, const QString &toolTip, QWidget *parent);
    // An accessory view (named `objectName`) holding only a sort button over `menu`, hidden until
    // the master pane shows it, set as the pane's accessory view; returns the button.
    QToolButton *installSortAccessoryView(const QString &objectName, QMenu *menu, const QString &toolTip);

private:
    // Sizes the columns to what they show (a default width while the list is empty). Once fitted,
    // with `growOnly` a column only widens: values read after the rows appeared (an import fills
    // in dates and positions later) widen their columns until the user sizes a column by hand.
    void fitColumnWidths(bool growOnly = false);
    void scheduleColumnFit();
    bool m_columnsFitted = false;
    bool m_userSizedColumns = false;
    VKCoalescedCall *m_columnFitCall = nullptr;
    void rebuildModel();
    void userDefaultChanged(const QString &key);

    QPointer<ZMMainWindowViewController> m_masterViewController;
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
