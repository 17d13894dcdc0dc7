/*
 * Ties a table to the array controller that the derived pane names. loadView builds the table, and
 * rebuildModel connects the controller and puts a new model under the table, both then and when
 * the window controller changes. From there the controller's signals drive the header text, sort
 * indicator and first column fit, while clicks on the header go back through the model's sort.
 * Formatters are looked up at each draw, so a changed unit or date style needs only a repaint.
 * File drags are caught on the table's viewport and handed to the derived pane's drop rules.
 */
#include "shell/ZMMasterViewContentController.h"

#include "platform/UserDefaults.h"
#include "shell/ZMMasterViewController.h"
#include "util/Formatter.h"
#include "util/ZMAltitudeFormatter.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMDateFormatter.h"
#include "util/ZMFormatterFactory.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The unit defaults the formatted columns follow.
const QStringList &unitDefaultsKeys()
{
    // The latitude, longitude and altitude columns read only coordinateUnit and distanceUnit; a
    // change to one of the others still repaints the table and reaches unitDefaultsDidChange.
    static const QStringList keys{QStringLiteral("coordinateUnit"), QStringLiteral("distanceUnit"), QStringLiteral("speedUnit"),
                                  QStringLiteral("temperatureUnit"), QStringLiteral("pressureUnit")};
    return keys;
}

// A value that does not convert to a number reads as 0, and that 0 goes to the formatter lookup as
// the unit.
qint64 unitDefault(const QString &key)
{
    return UserDefaults::standard()->value(key).toLongLong();
}

QVariant numberAlignment()
{
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
}

} // namespace

// No model is built here, because arrayController() and columns() are pure virtual and cannot be
// called until the derived pane is constructed.
ZMMasterViewContentController::ZMMasterViewContentController(QWidget *parent) : ZMMainWindowViewController(parent)
{
    connect(UserDefaults::standard(), &UserDefaults::valueChanged, this, &ZMMasterViewContentController::userDefaultChanged);
}

ZMMasterViewContentController::~ZMMasterViewContentController()
{
    // QObject drops its connections only in its own destructor, after this class's members are
    // gone. Cutting them here keeps a late controller signal from reaching a half-destroyed pane.
    for (const QMetaObject::Connection &connection : std::as_const(m_controllerConnections))
        disconnect(connection);
}

ZMMasterViewController *ZMMasterViewContentController::masterViewController() const
{
    return m_masterViewController;
}

void ZMMasterViewContentController::setMasterViewController(ZMMasterViewController *controller)
{
    m_masterViewController = controller;
}

void ZMMasterViewContentController::setMainWindowController(ZMMainWindowController *controller)
{
    // Compared before the base call, which overwrites the stored controller.
    const bool changed = controller != mainWindowController();
    ZMMainWindowViewController::setMainWindowController(controller);
    // Until the table exists m_model stays null, so each call reconnects the controller; that
    // keeps the header text current for a pane whose view is not loaded yet.
    if (changed || !m_model)
        rebuildModel();
}

// Asking for the table builds the view if needed, so the first call can run loadView and
// rebuildModel.
ZMTableView *ZMMasterViewContentController::tableView()
{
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
    // Section -1 means no sort arrow. It is set before sortIndicatorChanged is connected below, so
    // it cannot start a sort.
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table->setAcceptDrops(true);
    table->viewport()->setAcceptDrops(true);
    table->setDragDropMode(QAbstractItemView::DropOnly);
    // Qt delivers a scroll area's drag events to its viewport, so the filter goes there and not on
    // the table itself.
    table->viewport()->installEventFilter(this);
    layout->addWidget(table);
    m_tableView = table;

    // The hint may have been set before the table existed; setEmptyOverlayString only stored it
    // then.
    table->setEmptyOverlayString(m_emptyOverlayString);

    // Handles header clicks. Changes made by updateSortIndicator are skipped through
    // m_updatingSortIndicator, or showing the controller's order would sort it again; a negative
    // section means that no column is sorted.
    connect(table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        if (m_updatingSortIndicator || !m_model || section < 0)
            return;
        m_model->sort(section, order);
    });
    rebuildModel();
}

ZMTableView *ZMMasterViewContentController::createTableView()
{
    return new ZMTableView;
}

// Works with or without a table: the connections and header text are always renewed, the model
// only once loadView has made the table.
void ZMMasterViewContentController::rebuildModel()
{
    // The previous controller may live on, so its signals must be cut before the new ones are
    // connected, or both would drive this pane.
    for (const QMetaObject::Connection &connection : std::as_const(m_controllerConnections))
        disconnect(connection);
    m_controllerConnections.clear();

    ArrayController *controller = arrayController();
    if (controller) {
        m_controllerConnections << connect(controller, &ArrayController::arrangedObjectsChanged, this,
                                           &ZMMasterViewContentController::updateHeaderTitle);
        m_controllerConnections << connect(controller, &ArrayController::selectionChanged, this,
                                           &ZMMasterViewContentController::updateHeaderTitle);
        m_controllerConnections << connect(controller, &ArrayController::sortDescriptorsChanged, this,
                                           &ZMMasterViewContentController::updateSortIndicator);
        // The columns take the width of what they show once there is something to show.
        m_controllerConnections << connect(controller, &ArrayController::arrangedObjectsChanged, this, [this] {
            if (!m_columnsFitted)
                fitColumnWidths();
        });
    }

    if (m_tableView) {
        // The old model and selection model are held until the table has switched over. setModel
        // gives the view a new selection model without deleting the old one, so both are deleted
        // here, the selection model before the model it refers to.
        ArrayControllerModel *old = m_model;
        QItemSelectionModel *oldSelection = m_tableView->selectionModel();
        m_model = new ArrayControllerModel(controller, columns(), this);
        m_tableView->setModel(m_model);
        // Must follow setModel, since only then does the table have the selection model made for
        // the new model.
        m_model->bindSelectionModel(m_tableView->selectionModel());
        delete oldSelection;
        delete old;
        updateSortIndicator();
        // A new model may bring other columns, so earlier widths no longer count as fitted.
        m_columnsFitted = false;
        fitColumnWidths();
        tableModelDidChange();
    }
    updateHeaderTitle();
}

// Replaces the current widths, including ones the user dragged. With rows present, a column whose
// contents need 80 pixels ends at 92.
void ZMMasterViewContentController::fitColumnWidths()
{
    if (!m_tableView || !m_model || !fitsColumnWidths())
        return;
    // There is nothing to measure yet, so columns get a width of 14 digits; with 8-pixel digits
    // that is 112. m_columnsFitted stays false, which lets the next arrangedObjectsChanged try
    // again.
    if (m_model->rowCount() == 0) {
        m_tableView->horizontalHeader()->setDefaultSectionSize(m_tableView->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 14);
        return;
    }
    m_tableView->resizeColumnsToContents();
    // A little air between the columns.
    QHeaderView *header = m_tableView->horizontalHeader();
    for (int column = 0; column < header->count(); ++column)
        header->resizeSection(column, header->sectionSize(column) + 12);
    m_columnsFitted = true;
}

void ZMMasterViewContentController::applyDateFormatter()
{
    // The columns ask the pane's formatter each time they are drawn; a new style has a new width.
    if (m_tableView) {
        m_tableView->viewport()->update();
        // Before the first fit there are no fitted widths to renew; that fit will measure the new
        // style anyway.
        if (m_columnsFitted)
            fitColumnWidths();
    }
}

// The repaint is enough to show new units because the unit columns fetch their formatter at each
// draw. It is requested before the derived pane's hook runs.
void ZMMasterViewContentController::userDefaultChanged(const QString &key)
{
    if (!unitDefaultsKeys().contains(key))
        return;
    if (m_tableView)
        m_tableView->viewport()->update();
    unitDefaultsDidChange();
}

ArrayControllerModel::Column ZMMasterViewContentController::textColumn(const QString &title, const QString &key)
{
    ArrayControllerModel::Column column;
    column.title = title;
    column.key = key;
    // The key is captured by value, since the function outlives this call. The tooltip carries the
    // same text, which helps when a narrow column cuts it off.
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
    // Captures the pane, not its formatter, because setDateFormatter may destroy the formatter
    // between two draws. A missing date leaves the cell blank.
    column.data = [this, key](ManagedObject *object, int role) -> QVariant {
        if (role != Qt::DisplayRole)
            return {};
        const QVariant value = object->value(key);
        if (!value.isValid())
            return {};
        return dateFormatter()->stringFromDate(value.toDateTime());
    };
    return column;
}

namespace {

ArrayControllerModel::Column unitColumn(const QString &title, const QString &key,
                                        std::function<const Formatter *()> formatter)
{
    ArrayControllerModel::Column column;
    column.title = title;
    column.key = key;
    // The formatter function runs for each displayed value and its result is used unchecked, so it
    // must not return null. Alignment is answered before the value is read, so empty cells have it
    // too.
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

} // namespace

ArrayControllerModel::Column ZMMasterViewContentController::latitudeColumn(const QString &title, const QString &key)
{
    return unitColumn(title, key, [] { return zm_latitudeFormatter(unitDefault(QStringLiteral("coordinateUnit"))); });
}

ArrayControllerModel::Column ZMMasterViewContentController::longitudeColumn(const QString &title, const QString &key)
{
    return unitColumn(title, key, [] { return zm_longitudeFormatter(unitDefault(QStringLiteral("coordinateUnit"))); });
}

ArrayControllerModel::Column ZMMasterViewContentController::altitudeColumn(const QString &title, const QString &key)
{
    return unitColumn(title, key, [] { return zm_altitudeFormatter(unitDefault(QStringLiteral("distanceUnit"))); });
}

void ZMMasterViewContentController::setHeaderString(const QString &header)
{
    // QString treats null and empty as equal, so isNull is compared as well; going from null to an
    // empty string still emits the signal.
    if (header == m_headerString && header.isNull() == m_headerString.isNull())
        return;
    m_headerString = header;
    emit headerStringChanged();
}

void ZMMasterViewContentController::setAccessoryView(QWidget *view)
{
    if (view == m_accessoryView)
        return;
    m_accessoryView = view;
    emit accessoryViewChanged();
}

void ZMMasterViewContentController::setEmptyOverlayString(const QString &text)
{
    m_emptyOverlayString = text;
    if (m_tableView)
        m_tableView->setEmptyOverlayString(text);
}

// A single selected row keeps the total: with 12 listed, selecting 1 still puts 12 into
// headerFormat, while selecting 3 puts 3 into selectedHeaderFormat. Without a controller the count
// is 0.
void ZMMasterViewContentController::updateHeaderTitle()
{
    ArrayController *controller = arrayController();
    const qsizetype selected = controller ? controller->selectedObjects().size() : 0;
    if (selected >= 2)
        setHeaderString(selectedHeaderFormat().arg(selected));
    else
        setHeaderString(headerFormat().arg(controller ? controller->count() : 0));
}

void ZMMasterViewContentController::updateSortIndicator()
{
    if (!m_tableView || !m_model)
        return;
    // setSortIndicator emits sortIndicatorChanged synchronously, so the flag needs to cover just
    // this one call.
    m_updatingSortIndicator = true;
    m_tableView->horizontalHeader()->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
    m_updatingSortIndicator = false;
}

// URLs that are not local files are skipped, so two files and one web address give two paths. Null
// data gives an empty list.
QStringList ZMMasterViewContentController::filePathsFromMimeData(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

bool ZMMasterViewContentController::validateDrop(const QMimeData *data, QObject *source)
{
    if (!m_masterViewController || ZMMasterViewController::attachedSheet(window()))
        return false;
    // The source is null for drags from other applications; inside this one it may be the table or
    // its viewport, and either means the list is being dropped on itself.
    if (source && m_tableView && (source == m_tableView || source == m_tableView->viewport()))
        return false;
    const QStringList paths = filePathsFromMimeData(data);
    if (paths.isEmpty())
        return false;
    return validateFileDrop(paths);
}

bool ZMMasterViewContentController::acceptDrop(const QMimeData *data)
{
    const QStringList paths = filePathsFromMimeData(data);
    if (paths.isEmpty() || !m_masterViewController)
        return false;
    return acceptFileDrop(paths);
}

bool ZMMasterViewContentController::eventFilter(QObject *watched, QEvent *event)
{
    if (m_tableView && watched == m_tableView->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (validateDrop(drag->mimeData(), drag->source())) {
                // A link tells the source that its files were not moved, so it has no cause to
                // remove them. accept() keeps this action, where acceptProposedAction() would put
                // the proposed one back.
                drag->setDropAction(Qt::LinkAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            // Checked again at the drop, since a sheet may have opened after the last move;
            // acceptDrop runs only if that passes.
            if (validateDrop(drop->mimeData(), drop->source()) && acceptDrop(drop->mimeData())) {
                drop->setDropAction(Qt::LinkAction);
                drop->accept();
            } else {
                drop->ignore();
            }
            // Returning true for accepted and refused drags alike keeps the table's own drop
            // handling out.
            return true;
        }
        default:
            break;
        }
    }
    return ZMMainWindowViewController::eventFilter(watched, event);
}
