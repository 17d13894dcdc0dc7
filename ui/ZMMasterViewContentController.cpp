/*
 * Runs a list pane: a table fed by the subclass's array controller and columns, with its header
 * title, sort order, column layout, file drops and empty-list bar. rebuildModel is the hub,
 * joining controller, model and table anew when the window changes or the view loads. Changes in
 * the controller flow to the title, the sort arrow and the widths, while header clicks flow back
 * through the model's sort. Widths are fitted to the content, dragged by the user or restored from
 * the defaults, and a few flags keep these from overwriting each other.
 */
#include "ui/ZMMasterViewContentController.h"

#include "platform/FileName.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMProjectWindow.h"
#include "util/Formatter.h"
#include "util/VKBlockPerform.h"
#include "util/ZMAltitudeFormatter.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMDateFormatter.h"
#include "util/ZMFormatterFactory.h"
#include "ui/ZMMenuTitle.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QScopeGuard>

#include <algorithm>

namespace {

// The unit defaults the formatted columns follow.
const QStringList &unitDefaultsKeys()
{
    static const QStringList keys{QStringLiteral("coordinateUnit"), QStringLiteral("distanceUnit"), QStringLiteral("speedUnit"),
                                  QStringLiteral("temperatureUnit"), QStringLiteral("pressureUnit")};
    return keys;
}

qint64 unitDefault(const QString &key)
{
    // A value that cannot be read as a number gives unit 0.
    return UserDefaults::standard()->value(key).toLongLong();
}

QVariant numberAlignment()
{
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
}

} // namespace

ZMMasterViewContentController::ZMMasterViewContentController(QWidget *parent) : ZMMainWindowViewController(parent)
{
    connect(UserDefaults::standard(), &UserDefaults::valueChanged, this, &ZMMasterViewContentController::userDefaultChanged);
    m_tableLayoutSaveCall = new VKCoalescedCall([this] { saveTableLayout(); }, this);
    // The flag is read when the call runs, not when it is scheduled: before the first fit columns
    // may also shrink, afterwards they only grow.
    m_columnFitCall = new VKCoalescedCall([this] { fitColumnWidths(m_columnsFitted); }, this);
}

ZMMasterViewContentController::~ZMMasterViewContentController()
{
    // A change the user made just before the window closed is still kept.
    if (m_tableLayoutSaveCall->isPending()) {
        // The pending call is cancelled so that the layout is not written twice. The table is a
        // child widget and goes with the base class, so its header can still be read here.
        m_tableLayoutSaveCall->cancel();
        saveTableLayout();
    }
    // Some of these connections run lambdas that use this class's members, which are gone before
    // the QObject base drops its connections.
    for (const QMetaObject::Connection &connection : std::as_const(m_controllerConnections))
        disconnect(connection);
}

ZMMainWindowViewController *ZMMasterViewContentController::masterViewController() const
{
    return m_masterViewController;
}

void ZMMasterViewContentController::setMasterViewController(ZMMainWindowViewController *controller)
{
    m_masterViewController = controller;
}

void ZMMasterViewContentController::setMainWindowController(ZMProjectWindow *controller)
{
    // Compared before the base call, which stores the new window and would make the two equal.
    const bool changed = controller != mainWindowController();
    ZMMainWindowViewController::setMainWindowController(controller);
    // The same window still leads to a rebuild while there is no model, which is the case until
    // the view has loaded.
    if (changed || !m_model)
        rebuildModel();
}

ZMTableView *ZMMasterViewContentController::tableView()
{
    // Asking for the table builds the view. Code that must not cause that tests m_tableView
    // instead.
    loadViewIfNeeded();
    return m_tableView;
}

void ZMMasterViewContentController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ZMTableView *table = createTableView();
    table->setParent(this);
    if (table->objectName().isEmpty())
        table->setObjectName(QStringLiteral("listTable"));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->setShowGrid(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionsClickable(true);
    table->horizontalHeader()->setSortIndicatorShown(true);
    // Section -1 shows no arrow. The handler that sorts is connected further down, so this call
    // cannot reorder the list.
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table->setAcceptDrops(true);
    // A scroll area gets its drag events on the viewport, which is also where the event filter
    // below catches them.
    table->viewport()->setAcceptDrops(true);
    table->setDragDropMode(QAbstractItemView::DropOnly);
    table->viewport()->installEventFilter(this);
    layout->addWidget(table);
    m_tableView = table;

    // The text may have been set before the table existed; it is handed over now.
    table->setEmptyOverlayString(m_emptyOverlayString);

    connect(table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        // The arrow also moves when updateSortIndicator copies the model's order into the header;
        // sorting then would send that order straight back. A negative section means no sort
        // column.
        if (m_updatingSortIndicator || !m_model || section < 0)
            return;
        m_model->sort(section, order);
    });
    // What the user does to the columns is kept (moves, and resizes ended by a release).
    connect(table->horizontalHeader(), &QHeaderView::sectionMoved, this, [this] { scheduleTableLayoutSave(); });
    // A column the user drags to a width keeps it: the fitting stops.
    connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
        // Resizes also come from the code's own fitting and restoring, so one counts as the user's
        // while the left button is down and no layout is being applied.
        if (!m_applyingTableLayout && (QGuiApplication::mouseButtons() & Qt::LeftButton))
            m_userSizedColumns = true;
    });
    // A mouse release in the header ends a column drag; eventFilter answers it by saving the
    // layout.
    table->horizontalHeader()->viewport()->installEventFilter(this);
    // Comes last, since it puts the model into the table stored above and sets up its header.
    rebuildModel();
}

ZMTableView *ZMMasterViewContentController::createTableView()
{
    return new ZMTableView;
}

void ZMMasterViewContentController::rebuildModel()
{
    // The connections are kept in a list so that a rebuild drops the former controller's;
    // otherwise its changes would go on updating this pane, or one change would be handled twice.
    for (const QMetaObject::Connection &connection : std::as_const(m_controllerConnections))
        disconnect(connection);
    m_controllerConnections.clear();

    ArrayController *controller = arrayController();
    if (controller) {
        m_controllerConnections << connect(controller, &ArrayController::arrangedObjectsChanged, this,
                                           &ZMMasterViewContentController::updateHeaderTitle);
        m_controllerConnections << connect(controller, &ArrayController::arrangedObjectsChanged, this,
                                           &ZMMasterViewContentController::updateEmptyOverlayButtonBar);
        m_controllerConnections << connect(controller, &ArrayController::selectionChanged, this,
                                           &ZMMasterViewContentController::updateHeaderTitle);
        m_controllerConnections << connect(controller, &ArrayController::sortDescriptorsChanged, this,
                                           &ZMMasterViewContentController::updateSortIndicator);
        // The columns take the width of what they show once there is something to show, and
        // widen for what is read into the rows later.
        m_controllerConnections << connect(controller, &ArrayController::arrangedObjectsChanged, this, [this] {
            // The first rows get a full fit at once. Later changes go through the delayed call, so
            // reading values into many rows does not measure the table for each one.
            if (!m_columnsFitted)
                fitColumnWidths();
            else
                scheduleColumnFit();
        });
        m_controllerConnections << connect(controller, &ArrayController::arrangedObjectValueChanged, this,
                                           [this] { scheduleColumnFit(); });
    }

    if (m_tableView) {
        // setModel creates a new selection model and leaves the old one to the caller. Both old
        // objects are deleted only after the view has switched to the new ones; on the first run
        // they are null, which delete accepts.
        ArrayControllerModel *old = m_model;
        QItemSelectionModel *oldSelection = m_tableView->selectionModel();
        m_model = new ArrayControllerModel(controller, columns(), this);
        m_tableView->setModel(m_model);
        m_model->bindSelectionModel(m_tableView->selectionModel());
        delete oldSelection;
        delete old;
        updateSortIndicator();
        // Cleared before the layout is restored, because a new model needs a full fit again unless
        // a stored layout takes over.
        m_columnsFitted = false;
        // Must come before the fit: a restored layout sets m_restoredTableLayout, and
        // fitColumnWidths then leaves the widths alone.
        restoreTableLayout();
        // The pane's cells first (a badge takes room in its column), then the widths.
        tableModelDidChange();
        fitColumnWidths();
    }
    // These two also run without a table, so a pane has its title before its view is loaded.
    updateHeaderTitle();
    updateEmptyOverlayButtonBar();
}

void ZMMasterViewContentController::scheduleColumnFit()
{
    // A call already pending is left as it is rather than scheduled again, so a steady stream of
    // changes cannot keep pushing the fit back.
    if (m_userSizedColumns || m_restoredTableLayout || !fitsColumnWidths() || m_columnFitCall->isPending())
        return;
    m_columnFitCall->schedule(0.1);
}

void ZMMasterViewContentController::fitColumnWidths(bool growOnly)
{
    // A restored layout stops both kinds of fit, whereas widths dragged by the user stop the
    // growing kind tested next.
    if (!m_tableView || !m_model || !fitsColumnWidths() || m_restoredTableLayout)
        return;
    if (growOnly && m_userSizedColumns)
        return;
    // While this flag is set, resizes are neither saved nor taken for the user's. The former value
    // is put back instead of false, so a fit inside another layout change does not end that one's
    // protection, and the guard also covers the early return.
    const bool applying = m_applyingTableLayout;
    m_applyingTableLayout = true;
    const auto restore = qScopeGuard([this, applying] { m_applyingTableLayout = applying; });
    // An empty list has nothing to measure, so columns get the width of 14 digits: 98 pixels if a
    // digit takes 7. m_columnsFitted stays false, and the first rows to arrive cause a full fit.
    if (m_model->rowCount() == 0) {
        m_tableView->horizontalHeader()->setDefaultSectionSize(m_tableView->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 14);
        return;
    }
    // A little air between the columns. The stretched last column is sized by the others.
    QHeaderView *header = m_tableView->horizontalHeader();
    // The last column is found by its place on screen, since the user may have moved columns.
    const int last = header->logicalIndex(header->count() - 1);
    for (int column = 0; column < header->count(); ++column) {
        // A growing fit passes over the stretched column because its width is the space left over,
        // not a measure of its content.
        if (header->isSectionHidden(column) || (growOnly && header->stretchLastSection() && column == last))
            continue;
        // QTableView makes sizeHintForColumn protected, so it is called through the base class,
        // where it is public. The wider of cells and title wins: cells of 80 and a title of 64
        // give 92, and a growing fit leaves a column alone if it is already 100 wide.
        const int content = std::max(static_cast<QAbstractItemView *>(m_tableView)->sizeHintForColumn(column), header->sectionSizeHint(column)) + 12;
        if (!growOnly || content > header->sectionSize(column))
            header->resizeSection(column, content);
    }
    m_columnsFitted = true;
}

void ZMMasterViewContentController::applyDateFormatter()
{
    // The columns ask the pane's formatter each time they are drawn; a new style has a new width.
    if (m_tableView) {
        m_tableView->viewport()->update();
        // Before the first fit there are no fitted widths to renew; the arrival of rows takes care
        // of that.
        if (m_columnsFitted)
            fitColumnWidths();
    }
}

void ZMMasterViewContentController::userDefaultChanged(const QString &key)
{
    // Other defaults, such as a table layout stored under its autosave name, do not change what
    // the cells show.
    if (!unitDefaultsKeys().contains(key))
        return;
    if (m_tableView) {
        m_tableView->viewport()->update();
        // A new unit writes other texts (degrees, minutes and seconds are wider).
        if (m_columnsFitted)
            fitColumnWidths();
    }
    // Runs without a table too, so a subclass can react to a unit change before its view is
    // loaded.
    unitDefaultsDidChange();
}

ArrayControllerModel::Column ZMMasterViewContentController::textColumn(const QString &title, const QString &key)
{
    ArrayControllerModel::Column column;
    column.title = title;
    column.key = key;
    // The key is captured by value because the function is called long after this method has
    // returned. The tooltip repeats the text, which helps when a narrow column cuts it off.
    column.data = [key](ManagedObject *object, int role) -> QVariant {
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return {};
        return object->value(key);
    };
    return column;
}

ArrayControllerModel::Column ZMMasterViewContentController::dateColumn(const QString &title, const QString &key)
{
    ArrayControllerModel::Column column;
    column.title = title;
    column.key = key;
    // The formatter is fetched for each cell instead of being captured, so one replaced through
    // setDateFormatter is picked up at the next repaint and no stale pointer is kept.
    column.data = [this, key](ManagedObject *object, int role) -> QVariant {
        if (role != Qt::DisplayRole)
            return {};
        const QVariant value = object->value(key);
        // An unset date leaves the cell blank instead of formatting an invalid one.
        if (!value.isValid())
            return {};
        return dateFormatter()->stringFromDate(value.toDateTime());
    };
    return column;
}

ArrayControllerModel::Column ZMMasterViewContentController::formattedColumn(const QString &title, const QString &key,
                                                                            std::function<const Formatter *()> formatter)
{
    ArrayControllerModel::Column column;
    column.title = title;
    column.key = key;
    // The column holds a function that finds the formatter, not the formatter itself. A changed
    // unit therefore needs a repaint and a new width, but no new columns.
    column.data = [key, formatter](ManagedObject *object, int role) -> QVariant {
        if (role == Qt::TextAlignmentRole)
            return numberAlignment();
        if (role != Qt::DisplayRole)
            return {};
        const QVariant value = object->value(key);
        if (!value.isValid())
            return {};
        return formatter()->stringForObjectValue(value);
    };
    return column;
}

ArrayControllerModel::Column ZMMasterViewContentController::latitudeColumn(const QString &title, const QString &key)
{
    // The unit is read inside the lambda, at each drawing; read outside, it would be fixed when
    // the column is made.
    return formattedColumn(title, key, [] { return zm_latitudeFormatter(unitDefault(QStringLiteral("coordinateUnit"))); });
}

ArrayControllerModel::Column ZMMasterViewContentController::longitudeColumn(const QString &title, const QString &key)
{
    return formattedColumn(title, key, [] { return zm_longitudeFormatter(unitDefault(QStringLiteral("coordinateUnit"))); });
}

ArrayControllerModel::Column ZMMasterViewContentController::altitudeColumn(const QString &title, const QString &key)
{
    // Altitudes have no unit default of their own here and follow the one for distances.
    return formattedColumn(title, key, [] { return zm_altitudeFormatter(unitDefault(QStringLiteral("distanceUnit"))); });
}

void ZMMasterViewContentController::setHeaderString(const QString &header)
{
    // Qt treats a null string and an empty one as equal, so nullness is compared as well; a change
    // from one to the other is still announced.
    if (header == m_headerString && header.isNull() == m_headerString.isNull())
        return;
    m_headerString = header;
    emit headerStringChanged();
}

void ZMMasterViewContentController::setAccessoryView(QWidget *view)
{
    if (view == m_accessoryView)
        return;
    // The former view is neither hidden nor deleted here; its parent still owns it.
    m_accessoryView = view;
    emit accessoryViewChanged();
}

void ZMMasterViewContentController::setEmptyOverlayString(const QString &text)
{
    // Kept even without a table, as loadView passes it on later.
    m_emptyOverlayString = text;
    if (m_tableView)
        m_tableView->setEmptyOverlayString(text);
}

void ZMMasterViewContentController::updateHeaderTitle()
{
    ArrayController *controller = arrayController();
    const qsizetype selected = controller ? controller->selectedObjects().size() : 0;
    // A single selected row does not count as a selection worth naming: with 12 rows, selecting
    // one still shows the text for 12, and selecting two shows the text for 2 selected.
    if (selected >= 2)
        setHeaderString(selectedHeaderText(selected));
    else
        setHeaderString(headerText(controller ? controller->count() : 0));
}

void ZMMasterViewContentController::updateSortIndicator()
{
    if (!m_tableView || !m_model)
        return;
    // setSortIndicator emits the same signal as a click on the header. The flag makes the handler
    // in loadView ignore it.
    m_updatingSortIndicator = true;
    m_tableView->horizontalHeader()->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
    m_updatingSortIndicator = false;
}

QStringList ZMMasterViewContentController::filePathsFromMimeData(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return {};
    return FileName::localPaths(data->urls());
}

bool ZMMasterViewContentController::refuseUnnamableFiles(const QMimeData *data, QWidget *window)
{
    QList<QByteArray> unnamable;
    if (data && data->hasUrls())
        FileName::localPaths(data->urls(), &unnamable);
    if (unnamable.isEmpty())
        return false;
    // Without a window the method only answers whether there are such files. validateDrop relies
    // on this, as it runs for each drag movement and must not open a message.
    if (window)
        ZMAppServices::presentError(Error(QStringLiteral("NSCocoaErrorDomain"), 260,
                                          zm_localizedString("Some files were not loaded"), FileName::refusals(unnamable)),
                                    window);
    return true;
}

bool ZMMasterViewContentController::validateDrop(const QMimeData *data, QObject *source)
{
    // No drop is taken while a sheet is open on the window, nor before the pane has its master
    // view controller.
    if (!m_masterViewController || ZMProjectWindow::attachedSheet(window()))
        return false;
    // Drags that start in this table are refused, so rows cannot be dropped onto their own list.
    if (source && m_tableView && (source == m_tableView || source == m_tableView->viewport()))
        return false;
    const QStringList paths = filePathsFromMimeData(data);
    // Reached only when no file has a usable path. In a mixed drop the usable ones decide, and the
    // others are reported once the drop is made.
    if (paths.isEmpty())
        return refuseUnnamableFiles(data); // taken, to say why they are not loaded
    return validateFileDrop(paths);
}

bool ZMMasterViewContentController::acceptDrop(const QMimeData *data)
{
    if (!m_masterViewController)
        return false;
    // The message about files that cannot be named comes first, then the usable files are loaded.
    // The drop counts as taken if either happened.
    const bool refused = refuseUnnamableFiles(data, window());
    const QStringList paths = filePathsFromMimeData(data);
    if (paths.isEmpty())
        return refused;
    return acceptFileDrop(paths) || refused;
}

bool ZMMasterViewContentController::eventFilter(QObject *watched, QEvent *event)
{
    // The event's type first: the table's own destruction sends events, and its parts must not be
    // asked for then.
    const QEvent::Type type = event->type();
    // Saving waits for the release instead of following each resize of a drag. It is scheduled,
    // not done here, because the filter runs before the header has handled the release itself.
    if (type == QEvent::MouseButtonRelease && m_tableView && watched == m_tableView->horizontalHeader()->viewport())
        scheduleTableLayoutSave();
    const bool viewportEvent = type == QEvent::Resize || type == QEvent::DragEnter || type == QEvent::DragMove
                               || type == QEvent::DragLeave || type == QEvent::Drop;
    if (viewportEvent && m_tableView && watched == m_tableView->viewport()) {
        // The bar is placed by hand, not by a layout, so it has to be centred again when the
        // viewport changes size. The event then goes on to the base class.
        if (type == QEvent::Resize)
            placeEmptyOverlayButtonBar();
        if (type == QEvent::DragLeave)
            m_dropRow = -1;
        const bool drop = type == QEvent::Drop;
        // The position callback runs before the other two, so validateFileDrop and acceptFileDrop
        // can read the row under the pointer from m_dropRow. It is -1 below the last row, and is
        // reset only after a drop has been handled.
        if (handleLinkDragEvent(
                event, [this](const QMimeData *data, QObject *source) { return validateDrop(data, source); },
                [this](const QMimeData *data) { return acceptDrop(data); },
                [this](const QPoint &point) { m_dropRow = m_tableView->rowAt(point.y()); })) {
            if (drop)
                m_dropRow = -1;
            // Returning true keeps the event from the table, whose own drag handling would
            // otherwise judge it a second time.
            return true;
        }
    }
    return ZMMainWindowViewController::eventFilter(watched, event);
}

bool ZMMasterViewContentController::handleLinkDragEvent(QEvent *event,
                                                        const std::function<bool(const QMimeData *, QObject *)> &validate,
                                                        const std::function<bool(const QMimeData *)> &accept,
                                                        const std::function<void(const QPoint &)> &position)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases. The position
        // callback may be empty, but validate and accept must be set.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (position)
            position(drag->position().toPoint());
        if (validate(drag->mimeData(), drag->source())) {
            // The action is set outright instead of taking the proposed one: a source told that
            // its files were moved might delete them.
            drag->setDropAction(Qt::LinkAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (position)
            position(drop->position().toPoint());
        // Validated again at the drop, since things may have changed since the last movement, for
        // instance by a sheet opening.
        if (validate(drop->mimeData(), drop->source()) && accept(drop->mimeData())) {
            drop->setDropAction(Qt::LinkAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        // A refused event is handled too: true here means the event was a drag or drop, not that
        // it was accepted.
        return true;
    }
    default:
        return false;
    }
}

// ---- Sorting, column layout, empty-list bar ------------------------------------------------------

SortDescriptors ZMMasterViewContentController::sortDescriptorsForChoice(const SortDescriptor &chosen, const SortDescriptors &current)
{
    SortDescriptor first = chosen;
    // Choosing what already leads the order turns it round. Menu items carry an ascending
    // descriptor, so choosing one column repeatedly goes from ascending to descending and back.
    if (!current.isEmpty() && current.first() == chosen)
        first.ascending = !chosen.ascending;
    SortDescriptors result{first};
    // Earlier choices stay on as tie-breakers. With date, name, size in force, choosing name gives
    // name, date, size. Only the first four are looked at, so the result has at most five entries,
    // and the chosen key is not repeated.
    for (qsizetype i = 0; i < current.size() && i < 4; ++i)
        if (current.at(i).key != first.key)
            result << current.at(i);
    return result;
}

QMenu *ZMMasterViewContentController::buildSortMenu(const QByteArray &action, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    // Before the view is loaded there is no model, so the subclass's columns are asked for
    // directly.
    const QList<ArrayControllerModel::Column> columnList = m_model ? m_model->columns() : columns();
    for (const ArrayControllerModel::Column &column : columnList) {
        // A column without a key has nothing to sort by.
        if (column.key.isEmpty())
            continue;
        QAction *item = menu->addAction(zm_menuTitle(column.title));
        item->setCheckable(true);
        item->setData(QVariant::fromValue(SortDescriptor{column.key, true}));
        item->setProperty("action", action);
        connect(item, &QAction::triggered, this, [this, item] { sortColumnAction(item); });
    }
    // The order can also change by a click in the header, so the check marks are renewed each time
    // the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction *item : menu->actions())
            validateSortItem(item);
    });
    return menu;
}

void ZMMasterViewContentController::sortColumnAction(QObject *sender)
{
    auto *item = qobject_cast<QAction *>(sender);
    ArrayController *controller = arrayController();
    // The type of the data is checked because an item of another kind would yield a default
    // descriptor and replace the order with it.
    if (!item || !controller || item->data().metaType() != QMetaType::fromType<SortDescriptor>())
        return;
    controller->setSortDescriptors(sortDescriptorsForChoice(item->data().value<SortDescriptor>(), controller->sortDescriptors()));
}

void ZMMasterViewContentController::validateSortItem(QObject *object)
{
    auto *item = qobject_cast<QAction *>(object);
    if (!item || item->data().metaType() != QMetaType::fromType<SortDescriptor>())
        return;
    ArrayController *controller = arrayController();
    const SortDescriptors current = controller ? controller->sortDescriptors() : SortDescriptors();
    item->setCheckable(true);
    // Only the key is compared, so the leading column stays checked in either direction.
    item->setChecked(!current.isEmpty() && item->data().value<SortDescriptor>().key == current.first().key);
    item->setEnabled(true);
}

void ZMMasterViewContentController::removeSelectedObjects(const QString &undoActionName)
{
    ArrayController *controller = arrayController();
    // Returning before the group is opened avoids an undo step that does nothing.
    if (!controller || controller->selectedObjects().isEmpty())
        return;
    ManagedObjectContext *context = controller->managedObjectContext();
    UndoManager *undo = context ? context->undoManager() : nullptr;
    // The removal and whatever it causes in the context become one undo step. The name is given
    // while the group is still open, and each begin needs its end below. Without an undo manager
    // the objects are removed all the same.
    if (undo)
        undo->beginUndoGrouping();
    controller->removeObjects(controller->selectedObjects());
    if (undo) {
        undo->setActionName(undoActionName);
        undo->endUndoGrouping();
    }
}

void ZMMasterViewContentController::scrollSelectionToVisible()
{
    ArrayController *controller = arrayController();
    if (!m_tableView || !m_model || !controller)
        return;
    const QList<qsizetype> rows = controller->selectionIndexes();
    // Only the first selected row is brought into view. The range check covers a selection index
    // that the model has no row for.
    if (!rows.isEmpty() && rows.first() >= 0 && rows.first() < m_model->rowCount())
        m_tableView->scrollTo(m_model->index(int(rows.first()), 0));
}

QToolButton *ZMMasterViewContentController::makeSortControl(QMenu *menu, const QString &toolTip, QWidget *parent)
{
    auto *control = new QToolButton(parent);
    control->setObjectName(QStringLiteral("sortControl"));
    control->setText(zm_localizedString("Sort"));
    control->setToolTip(toolTip);
    control->setAutoRaise(true);
    control->setPopupMode(QToolButton::InstantPopup);
    control->setMenu(menu);
    return control;
}

QToolButton *ZMMasterViewContentController::installSortAccessoryView(const QString &objectName, QMenu *menu,
                                                                     const QString &toolTip)
{
    auto *accessory = new QWidget(this);
    accessory->setObjectName(objectName);
    auto *layout = new QHBoxLayout(accessory);
    layout->setContentsMargins(4, 2, 4, 2);
    QToolButton *control = makeSortControl(menu, toolTip, accessory);
    layout->addWidget(control);
    layout->addStretch();
    // The accessory is a child of the pane but not in its layout. Left unhidden, it would appear
    // over the table along with the pane; whoever takes it from accessoryView has to show it.
    accessory->hide();
    setAccessoryView(accessory);
    return control;
}

// ---- Columns ------------------------------------------------------------------------------------

int ZMMasterViewContentController::columnForIdentifier(const QString &identifier) const
{
    // -1 stands for no model, an empty identifier or an unknown one. Columns without a key thus
    // cannot be found by an empty string.
    if (!m_model || identifier.isEmpty())
        return -1;
    const QList<ArrayControllerModel::Column> &columnList = m_model->columns();
    for (int i = 0; i < columnList.size(); ++i)
        if (columnList.at(i).key == identifier)
            return i;
    return -1;
}

QString ZMMasterViewContentController::identifierForColumn(int column) const
{
    // value() gives a default column for an index out of range, so the answer is then an empty
    // string.
    return m_model ? m_model->columns().value(column).key : QString();
}

bool ZMMasterViewContentController::isColumnHideable(const QString &identifier) const
{
    // The name column always stays, so this base rule keeps the user from hiding the whole table.
    return identifier != QLatin1String("name");
}

bool ZMMasterViewContentController::isSeparatorColumn(const QString &) const
{
    return false;
}

int ZMMasterViewContentController::factoryColumnWidth(const QString &identifier) const
{
    const int width = fontMetrics().horizontalAdvance(QLatin1Char('0')) * 14;
    // With digits 7 pixels wide, names and timestamps get 147 pixels and the others 98.
    return identifier == QLatin1String("name") || identifier == QLatin1String("timestamp") ? width * 3 / 2 : width;
}

bool ZMMasterViewContentController::isColumnHidden(const QString &identifier)
{
    const int column = columnForIdentifier(identifier);
    // A column that does not exist counts as hidden.
    return column < 0 || tableView()->horizontalHeader()->isSectionHidden(column);
}

void ZMMasterViewContentController::setColumnHidden(const QString &identifier, bool hidden)
{
    const int column = columnForIdentifier(identifier);
    if (column < 0 || !isColumnHideable(identifier))
        return;
    tableView()->horizontalHeader()->setSectionHidden(column, hidden);
    // Showing or hiding a column changes the room for the rest, so the visible ones are sized
    // anew. This also schedules the save.
    autosizeColumns();
}

void ZMMasterViewContentController::autosizeColumns()
{
    ZMTableView *table = tableView();
    QHeaderView *header = table->horizontalHeader();
    setApplyingTableLayout(true);
    for (int column = 0; column < header->count(); ++column)
        if (!header->isSectionHidden(column))
            table->resizeColumnToContents(column);
    // The mark must be lifted before the save is scheduled, because scheduleTableLayoutSave does
    // nothing while a layout is being applied.
    setApplyingTableLayout(false);
    scheduleTableLayoutSave();
}

void ZMMasterViewContentController::applyColumnLayout(const QList<ColumnLayout> &layout)
{
    QHeaderView *header = tableView()->horizontalHeader();
    const bool applying = m_applyingTableLayout;
    m_applyingTableLayout = true;
    int position = 0;
    for (const ColumnLayout &entry : layout) {
        // Unknown identifiers are skipped without using up a position, so a layout naming a column
        // this table lacks leaves no gap.
        const int logical = columnForIdentifier(entry.identifier);
        if (logical < 0)
            continue;
        header->setSectionHidden(logical, entry.hidden);
        // The place is looked up afresh for each entry, as earlier moves shift it. With name,
        // date, size on screen and a layout of size, name, moving size to 0 already puts name at
        // 1, and date, which the layout does not list, ends up last.
        const int visual = header->visualIndex(logical);
        if (visual != position)
            header->moveSection(visual, position);
        ++position;
    }
    m_applyingTableLayout = applying;
}

void ZMMasterViewContentController::resetColumnLayout(const QList<ColumnLayout> &layout)
{
    applyColumnLayout(layout);
    QHeaderView *header = tableView()->horizontalHeader();
    setApplyingTableLayout(true);
    for (const ColumnLayout &entry : layout) {
        const int logical = columnForIdentifier(entry.identifier);
        // Widths are set after order and visibility, and only for columns the layout shows.
        if (logical >= 0 && !entry.hidden)
            header->resizeSection(logical, entry.width);
    }
    setApplyingTableLayout(false);
    scheduleTableLayoutSave();
}

QMenu *ZMMasterViewContentController::buildColumnsMenu(const QString &objectName, const QByteArray &resetAction,
                                                       const QByteArray &toggleAction)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(objectName);
    addActionItem(menu, zm_localizedString("Reset Columns"), resetAction);
    menu->addSeparator();
    const QList<ArrayControllerModel::Column> columnList = m_model ? m_model->columns() : columns();
    for (int i = 0; i < columnList.size(); ++i) {
        const QString identifier = m_model ? identifierForColumn(i) : columnList.at(i).key;
        // Such a column stands for a divider in the menu, not for something to show or hide.
        if (isSeparatorColumn(identifier)) {
            menu->addSeparator();
            continue;
        }
        QAction *item = menu->addAction(zm_menuTitle(columnList.at(i).title));
        item->setCheckable(true);
        item->setData(identifier);
        // The property holds the name of the method to call when the item is triggered, and it
        // also marks the item as one that updateMenuStates should check.
        item->setProperty("action", toggleAction);
        sendActionOnTrigger(item);
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { updateMenuStates(menu); });
    return menu;
}

QMenu *ZMMasterViewContentController::buildTableHeaderColumnsMenu(QMenu *columnsMenu, const QString &objectName)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(objectName);
    // The items are copied once, so the columns menu must be complete before this is called.
    for (QAction *item : columnsMenu->actions()) {
        if (item->isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction *copy = menu->addAction(item->text());
        copy->setCheckable(item->isCheckable());
        copy->setData(item->data());
        copy->setObjectName(item->objectName());
        // Without this property updateMenuStates would pass over the copy, and its state would
        // never be renewed.
        copy->setProperty("action", item->property("action"));
        // The copy triggers the original instead of calling the action itself, so the work is done
        // in one place and happens once.
        connect(copy, &QAction::triggered, item, &QAction::trigger);
    }
    QHeaderView *header = tableView()->horizontalHeader();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The states are renewed just before the menu pops up, as columns may have been shown or
    // hidden through the other menu.
    connect(header, &QWidget::customContextMenuRequested, this, [this, header, menu](const QPoint &point) {
        updateMenuStates(menu);
        menu->popup(header->mapToGlobal(point));
    });
    return menu;
}

void ZMMasterViewContentController::toggleColumnAction(QObject *sender)
{
    auto *item = qobject_cast<QAction *>(sender);
    if (!item)
        return;
    const QString identifier = item->data().toString();
    // The header is asked, not the item's check mark: Qt has already flipped that by the time
    // triggered is emitted.
    setColumnHidden(identifier, !isColumnHidden(identifier));
}

bool ZMMasterViewContentController::validateColumnItem(QObject *object)
{
    auto *item = qobject_cast<QAction *>(object);
    const QString identifier = item ? item->data().toString() : QString();
    // Validating also sets the check mark, while the return value says whether the item can be
    // used. An item for the name column is therefore checked but disabled.
    if (item)
        item->setChecked(!isColumnHidden(identifier));
    return isColumnHideable(identifier);
}

bool ZMMasterViewContentController::validateMenuItem(QObject *)
{
    return true;
}

QAction *ZMMasterViewContentController::addActionItem(QMenu *menu, const QString &title, const QByteArray &action)
{
    QAction *item = menu->addAction(title);
    item->setObjectName(QString::fromLatin1(action));
    item->setProperty("action", action);
    sendActionOnTrigger(item);
    return item;
}

void ZMMasterViewContentController::sendActionOnTrigger(QAction *item)
{
    connect(item, &QAction::triggered, this, [this, item] {
        // The method is found by name in the object's actual class, so a subclass can supply it.
        // It must be a slot or Q_INVOKABLE and take one QObject pointer; a name that does not
        // match is not caught at compile time, and the item then does nothing.
        QMetaObject::invokeMethod(this, item->property("action").toByteArray().constData(), Qt::DirectConnection,
                                  Q_ARG(QObject *, item));
    });
}

void ZMMasterViewContentController::updateMenuStates(QMenu *menu)
{
    if (!menu)
        return;
    // Items without an action, such as submenus added by a subclass, keep the state they have.
    for (QAction *item : menu->actions())
        if (!item->isSeparator() && item->property("action").isValid())
            item->setEnabled(validateMenuItem(item));
}

void ZMMasterViewContentController::setTableAutosaveName(const QString &name)
{
    m_tableAutosaveName = name;
    // Has no effect before the table and its model exist; rebuildModel restores again once they
    // do.
    restoreTableLayout();
}

void ZMMasterViewContentController::scheduleTableLayoutSave()
{
    // Changes made by the code itself are not saved as the user's, and without an autosave name
    // there is nowhere to save them.
    if (!m_tableAutosaveName.isEmpty() && !m_applyingTableLayout)
        m_tableLayoutSaveCall->schedule(0);
}

void ZMMasterViewContentController::restoreTableLayout()
{
    // Cleared first, so that each early return leaves the automatic fitting in force.
    m_restoredTableLayout = false;
    if (m_tableAutosaveName.isEmpty() || !m_tableView || !m_model)
        return;
    const QVariant stored = UserDefaults::standard()->value(m_tableAutosaveName);
    // Anything but a non-empty byte array cannot be a header state and is treated as no stored
    // layout.
    if (stored.metaType() != QMetaType::fromType<QByteArray>() || stored.toByteArray().isEmpty())
        return;
    QHeaderView *header = m_tableView->horizontalHeader();
    // Kept so that a state that turns out not to fit can be undone.
    const QByteArray before = header->saveState();
    // The stored sort indicator must not re-sort the list: the window's order holds.
    header->blockSignals(true);
    // A layout saved with another number of columns is rejected even if the header accepts it: one
    // stored for 6 columns does not fit a model with 7.
    m_restoredTableLayout = header->restoreState(stored.toByteArray()) && header->count() == m_model->columnCount();
    if (!m_restoredTableLayout)
        header->restoreState(before);
    header->blockSignals(false);
    // The table heard nothing while the header's signals were blocked, so it has to be told about
    // the hidden columns now.
    if (m_restoredTableLayout)
        relayHiddenColumns();
    // The stored state brings its own sort arrow; this puts back the one for the order really in
    // force.
    updateSortIndicator();
    // updateGeometries is a protected slot of the view, so it is called by name. It makes up for
    // the header's blocked signals by laying out the table again.
    QMetaObject::invokeMethod(m_tableView, "updateGeometries");
    m_tableView->viewport()->update();
}

void ZMMasterViewContentController::relayHiddenColumns()
{
    if (!m_tableView)
        return;
    QHeaderView *header = m_tableView->horizontalHeader();
    const bool applying = m_applyingTableLayout;
    m_applyingTableLayout = true;
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column)) {
            // Hiding a section that is already hidden does nothing. Showing it first makes the
            // header announce the change again, this time with its signals on.
            header->setSectionHidden(column, false);
            header->setSectionHidden(column, true);
        }
    }
    m_applyingTableLayout = applying;
}

void ZMMasterViewContentController::saveTableLayout()
{
    if (m_tableAutosaveName.isEmpty() || !m_tableView || !m_model)
        return;
    QHeaderView *header = m_tableView->horizontalHeader();
    // Saved only when header and model agree on the columns, as restoreTableLayout would reject
    // the state otherwise.
    if (header->count() == m_model->columnCount())
        UserDefaults::standard()->setValue(m_tableAutosaveName, header->saveState());
}

void ZMMasterViewContentController::setEmptyOverlayButtonBar(QWidget *bar)
{
    // The pane disposes of the bar it replaces. Passing the same bar again keeps it.
    if (m_emptyOverlayButtonBar && m_emptyOverlayButtonBar != bar)
        m_emptyOverlayButtonBar->deleteLater();
    m_emptyOverlayButtonBar = bar;
    // tableView() loads the view if necessary, so the viewport exists when the bar is moved into
    // it.
    if (bar && tableView())
        bar->setParent(m_tableView->viewport());
    // Changing a widget's parent hides it, so visibility is decided only after that.
    updateEmptyOverlayButtonBar();
}

void ZMMasterViewContentController::updateEmptyOverlayButtonBar()
{
    if (!m_emptyOverlayButtonBar)
        return;
    ArrayController *controller = arrayController();
    // A pane without a controller counts as empty and shows the bar too.
    m_emptyOverlayButtonBar->setVisible(!controller || controller->count() == 0);
    placeEmptyOverlayButtonBar();
}

void ZMMasterViewContentController::placeEmptyOverlayButtonBar()
{
    if (!m_emptyOverlayButtonBar || !m_tableView)
        return;
    // Centred under the hint text.
    m_emptyOverlayButtonBar->adjustSize();
    const QRect hint = m_tableView->emptyOverlayRect();
    // If the hint has no valid area the bar starts at the overlay's usual top margin. With a hint
    // ending at 80 it starts at 92, and a bar 120 wide in a viewport of 400 begins at 140.
    const int top = hint.isValid() ? hint.bottom() + 12 : ZMTableView::EmptyOverlayTopMargin;
    const QSize size = m_emptyOverlayButtonBar->sizeHint();
    m_emptyOverlayButtonBar->setGeometry((m_tableView->viewport()->width() - size.width()) / 2, top, size.width(), size.height());
    m_emptyOverlayButtonBar->raise();
}
