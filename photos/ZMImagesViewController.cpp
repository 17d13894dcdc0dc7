/*
 * Shows a project's photos in two tabs, a grid and a table, which share one action menu and an
 * accessory bar with the tab buttons, the sort control and the grid's zoom slider. A static list
 * of column specs drives the table: the model's columns, delegates, sort menus and factory layout
 * are built from it, and a spec's position is the column's logical index. loadView builds the
 * widgets and sets the first tab from the user defaults; viewWillAppear then lets the project's
 * own setting replace it. Tab changes go through tabDidChange, which keeps stack, buttons, slider
 * and grid in step and stores the choice only when asked.
 */
#include "photos/ZMImagesViewController.h"

#include "imaging/ZMImageFiles.h"
#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "model/TrackLog.h"
#include "photos/ZMImagesCollectionView.h"
#include "photos/ZMImagesCollectionViewController.h"
#include "photos/ZMImagesTableView.h"
#include "photos/ZMInspectorAutocompletionHelper.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMAutoCompletingTextFieldCell.h"
#include "ui/ZMBadgedTextFieldCell.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMResponder.h"
#include "ui/ZMTimeZoneBadgeImage.h"
#include "ui/ZMWheelPolicy.h"
#include "ui/ZoomSlider.h"
#include "util/Formatter.h"
#include "util/VKStringAdditions.h"
#include "util/ZMAltitudeFormatter.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMDirectionFormatter.h"
#include "util/ZMDirectionOffsetFormatter.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMHumidityFormatter.h"
#include "util/ZMPressureFormatter.h"
#include "util/ZMSpeedFormatter.h"
#include "util/ZMTemperatureFormatter.h"
#include "ui/ZMMenuTitle.h"

#include <QAction>
#include <QButtonGroup>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

// The place-name columns (location, city, province, country): while a cell is edited, the values
// of the same attribute among the project's photos and up to 10 saved places drop down, as in the
// inspector's fields (the same completion).
class PlaceNameCell : public ZMAutoCompletingTextFieldCell
{
public:
    using ContextProvider = ZMInspectorAutocompletionHelper::ContextProvider;
    using KeyProvider = std::function<QString(const QModelIndex &index)>;

    // The key function is asked for each edited cell, so one delegate can serve several columns;
    // an empty key means that the cell gets no completion.
    PlaceNameCell(KeyProvider key, ContextProvider context, QObject *parent)
        : ZMAutoCompletingTextFieldCell(parent), m_key(std::move(key)), m_context(std::move(context))
    {
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *editor = ZMAutoCompletingTextFieldCell::createEditor(parent, option, index);
        const QString key = m_key(index);
        // Completion needs a line edit to attach to. With another kind of editor, or an empty key,
        // the editor is returned as the base class made it.
        if (auto *field = qobject_cast<QLineEdit *>(editor); field && !key.isEmpty())
            new ZMInspectorAutocompletionHelper(field, key, key, m_context, field);
        return editor;
    }

private:
    KeyProvider m_key;
    ContextProvider m_context;
};

// The identifiers are also the attribute keys that PlaceNameCell completes, so a name added here
// must be both a column in columnSpecs() and an attribute that can be completed.
const QStringList &placeNameColumns()
{
    static const QStringList identifiers{QStringLiteral("location"), QStringLiteral("city"), QStringLiteral("province"),
                                         QStringLiteral("country")};
    return identifiers;
}

// Selects the branch in columns() that builds the column's data and parse functions. Unit also
// makes tableModelDidChange give the column a formatter for checking what is typed.
enum class Kind { Text, Name, Date, Unit, Keywords, Separator };

struct ColumnSpec
{
    // Serves as the column's name in layouts and menus and as the key passed to value(). A leading
    // '-' marks a separator.
    const char *identifier;
    // The untranslated title; columns() looks up the translation when it builds the column.
    const char *title;
    Kind kind;
    // Used only for the factory layout, so changing it does not affect a layout that has been
    // restored from a saved one.
    bool hidden;
    // For text columns this also decides whether the value is passed through vk_writtenText before
    // it is shown.
    bool editable;
};

// The factory columns, in their order. The first five are shown at first.
const QList<ColumnSpec> &columnSpecs()
{
    // Order matters: "name" is logical column 0, "timestamp" 1, "-values" 5 and "heading" 6, so a
    // row put in the middle moves the index of those after it. A separator needs both
    // Kind::Separator, which columns() goes by, and the leading '-', which the menus and the
    // hiding go by.
    static const QList<ColumnSpec> specs{
        {"name", "Name", Kind::Name, false, true},
        {"timestamp", "Date & Time", Kind::Date, false, false},
        {"latitude", "Latitude", Kind::Unit, false, true},
        {"longitude", "Longitude", Kind::Unit, false, true},
        {"altitude", "Altitude", Kind::Unit, false, true},
        {"-values", "", Kind::Separator, true, false},
        {"heading", "Direction", Kind::Unit, true, true},
        {"viewingDirectionOffset", "View Offset", Kind::Unit, true, true},
        {"speed", "Speed", Kind::Unit, true, true},
        {"waterDepth", "Water Depth", Kind::Unit, true, true},
        {"ambientTemperature", "Temperature", Kind::Unit, true, true},
        {"ambientHumidity", "Humidity", Kind::Unit, true, true},
        {"ambientPressure", "Pressure", Kind::Unit, true, true},
        {"-places", "", Kind::Separator, true, false},
        {"label", "Title", Kind::Text, true, true},
        {"longLabel", "Description", Kind::Text, true, true},
        {"location", "Location", Kind::Text, true, true},
        {"city", "City", Kind::Text, true, true},
        {"province", "Province/State", Kind::Text, true, true},
        {"country", "Country", Kind::Text, true, true},
        {"countryCode", "Country Code", Kind::Text, true, true},
        {"keywordsSortString", "Keywords", Kind::Keywords, true, false},
        {"-files", "", Kind::Separator, true, false},
        {"artist", "Artist", Kind::Text, true, true},
        {"copyright", "Copyright", Kind::Text, true, true},
        {"masterPath", "Path", Kind::Text, true, false},
    };
    return specs;
}

// Only the description keeps several lines. Display and parsing both ask here, so a text is shown
// by the same rule by which it is stored.
VKTextLines textLines(const QString &key)
{
    return key == QLatin1String("longLabel") ? VKTextLines::Multiple : VKTextLines::Single;
}

bool isSeparatorIdentifier(const QString &identifier)
{
    return identifier.startsWith(QLatin1Char('-'));
}

// Reads the setting at each call and keeps no copy, so a changed unit holds from the next cell
// drawn or parsed.
qint64 unitDefault(const char *key)
{
    return UserDefaults::standard()->integerForKey(QString::fromLatin1(key));
}

QVariant numberAlignment()
{
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
}

// The system red of names without a position.
QColor ungeocodedColor()
{
    return QColor(255, 59, 48);
}

} // namespace

// Gives the formatter for a unit column in the user's current units, or null for any other key,
// which callers have to check. Water depth shares the altitude formatter and with it the distance
// unit. Since the lookup is repeated for each use, the result should not be kept across a change
// of units.
const Formatter *zm_imagesUnitFormatter(const QString &key)
{
    if (key == QLatin1String("latitude"))
        return zm_latitudeFormatter(unitDefault("coordinateUnit"));
    if (key == QLatin1String("longitude"))
        return zm_longitudeFormatter(unitDefault("coordinateUnit"));
    if (key == QLatin1String("altitude") || key == QLatin1String("waterDepth"))
        return zm_altitudeFormatter(unitDefault("distanceUnit"));
    if (key == QLatin1String("heading"))
        return zm_directionFormatter();
    if (key == QLatin1String("viewingDirectionOffset"))
        return zm_directionOffsetFormatter();
    if (key == QLatin1String("speed"))
        return zm_speedFormatter(unitDefault("speedUnit"));
    if (key == QLatin1String("ambientTemperature"))
        return zm_temperatureFormatter(unitDefault("temperatureUnit"));
    if (key == QLatin1String("ambientHumidity"))
        return zm_humidityFormatter();
    if (key == QLatin1String("ambientPressure"))
        return zm_pressureFormatter(unitDefault("pressureUnit"));
    return nullptr;
}

ZMImagesViewController::ZMImagesViewController(QWidget *parent) : ZMMasterViewContentController(parent)
{
    setEmptyOverlayString(zm_localizedString("Drop photos and videos here"));
    setTableAutosaveName(TableAutosaveName);
}

ZMImagesViewController::~ZMImagesViewController() = default;

// viewWillAppear runs here as well as from showEvent, so the project's tab and the header are also
// brought up to date when the window controller is set after the view was loaded. Before loading,
// that call returns at once.
void ZMImagesViewController::setMainWindowController(ZMProjectWindow *controller)
{
    ZMMasterViewContentController::setMainWindowController(controller);
    if (controller)
        viewWillAppear();
}

// Keeps the array controller's order. Objects that are not images are left out, and without a
// controller the list is empty.
QList<Image *> ZMImagesViewController::arrangedImages() const
{
    QList<Image *> images;
    if (ArrayController *controller = arrayController()) {
        const ManagedObjectList objects = controller->arrangedObjects();
        images.reserve(objects.size());
        for (ManagedObject *object : objects)
            if (auto *image = dynamic_cast<Image *>(object))
                images.append(image);
    }
    return images;
}

// Works like arrangedImages() but on the selection; the table's drag handler takes its photos from
// here.
QList<Image *> ZMImagesViewController::selectedImages() const
{
    QList<Image *> images;
    if (ArrayController *controller = arrayController()) {
        const ManagedObjectList objects = controller->selectedObjects();
        images.reserve(objects.size());
        for (ManagedObject *object : objects)
            if (auto *image = dynamic_cast<Image *>(object))
                images.append(image);
    }
    return images;
}

// ---- Columns ----------------------------------------------------------------------------------

QStringList ZMImagesViewController::columnIdentifiers()
{
    // Separators are included on purpose: leaving them out would shift the positions that
    // columnForIdentifier() returns away from the model's columns.
    QStringList identifiers;
    for (const ColumnSpec &spec : columnSpecs())
        identifiers << QString::fromLatin1(spec.identifier);
    return identifiers;
}

// Builds one model column for each spec, separators included, so that model indexes and spec
// positions agree. The functions stored in the columns outlive this call and therefore capture the
// key by value.
QList<ArrayControllerModel::Column> ZMImagesViewController::columns()
{
    QList<ArrayControllerModel::Column> list;
    for (const ColumnSpec &spec : columnSpecs()) {
        const QString key = QString::fromLatin1(spec.identifier);
        const QString title = spec.kind == Kind::Separator ? QString() : zm_localizedString(spec.title);
        ArrayControllerModel::Column column;
        switch (spec.kind) {
        case Kind::Separator:
            column.title = title;
            // A separator has no value for any role. It takes up a column index, but
            // ensureFixedColumnStates() keeps it hidden.
            column.data = [](ManagedObject *, int) { return QVariant(); };
            break;
        case Kind::Text:
        case Kind::Name:
            column = textColumn(title, key);
            // A text is shown and stored as it is written: one line, the description with its lines.
            column.data = [key, name = spec.kind == Kind::Name, typed = spec.editable](ManagedObject *object, int role) -> QVariant {
                switch (role) {
                case Qt::DisplayRole:
                case Qt::ToolTipRole:
                case Qt::EditRole: {
                    const QVariant value = object->value(key);
                    // Columns that cannot be edited, such as the path, and values that are not
                    // strings are passed on unchanged; only editable strings are normalised.
                    if (!typed || value.typeId() != QMetaType::QString)
                        return value;
                    return vk_writtenText(value.toString(), textLines(key));
                }
                case Qt::ForegroundRole:
                    // Only the name column is coloured. The cast is unchecked, so it relies on the
                    // rows of this table being Image objects.
                    if (name && !static_cast<Image *>(object)->isGeocoded())
                        return ungeocodedColor();
                    return {};
                case Qt::CheckStateRole:
                    // Returning an invalid value, not Unchecked, keeps Qt from drawing a check box
                    // in the other text columns. In the name column the check state carries the
                    // flag.
                    if (!name)
                        return {};
                    return object->value(QStringLiteral("coordinatesNeedExport")).toBool() ? Qt::Checked : Qt::Unchecked;
                default:
                    return {};
                }
            };
            column.parse = [key](ManagedObject *, const QVariant &edited, QVariant *value) {
                // Text that is empty after vk_writtenText becomes an invalid QVariant, so emptying
                // a cell clears the attribute instead of storing an empty string. No text is
                // refused here.
                const QString text = vk_writtenText(edited.toString(), textLines(key));
                *value = text.isEmpty() ? QVariant() : QVariant(text);
                return true;
            };
            if (spec.kind == Kind::Name)
                column.undoActionName = zm_localizedString("Rename");
            break;
        // The shown text and the key differ: the cell joins the keyword list, so "Boat" and "Sea"
        // read "Boat, Sea", while the key keywordsSortString is what the sort menu uses.
        case Kind::Keywords:
            column.title = title;
            column.key = key;
            column.data = [](ManagedObject *object, int role) -> QVariant {
                if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
                    return {};
                return static_cast<Image *>(object)->keywordStrings().join(QStringLiteral(", "));
            };
            break;
        case Kind::Date: {
            column = dateColumn(title, key);
            // The function made by dateColumn has to be copied before column.data is replaced. The
            // new one answers the badge role itself and hands the other roles to this copy.
            auto shown = column.data;
            column.data = [shown](ManagedObject *object, int role) -> QVariant {
                if (role == ZMBadgedTextFieldCell::BadgeImageRole)
                    return zm_timeZoneBadgePixmap(static_cast<Image *>(object)->timeZoneBadge());
                return shown(object, role);
            };
            break;
        }
        case Kind::Unit:
            column.title = title;
            column.key = key;
            // Formats the stored value with the formatter for the units in force at that moment,
            // so the columns need not be rebuilt when a unit changes.
            column.data = [key](ManagedObject *object, int role) -> QVariant {
                if (role == Qt::TextAlignmentRole)
                    return numberAlignment();
                // Roles other than these get an invalid value, so that a number is not handed to
                // Qt as a colour, font or check state.
                if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
                    return {};
                const QVariant value = object->value(key);
                // A missing value gives the editor an empty string to start from, while display
                // and tooltip get an invalid value and stay blank.
                if (!value.isValid())
                    return role == Qt::EditRole ? QVariant(QString()) : QVariant();
                const Formatter *formatter = zm_imagesUnitFormatter(key);
                return formatter ? formatter->stringForObjectValue(value) : value.toString();
            };
            // Turns typed text back into a stored value with the same formatter that displays it,
            // so a number is read in the unit the user sees. Surrounding spaces are dropped first.
            // False means that the text could not be read; the error text is not passed on from
            // here.
            column.parse = [key](ManagedObject *, const QVariant &edited, QVariant *value) {
                const Formatter *formatter = zm_imagesUnitFormatter(key);
                if (!formatter)
                    return false;
                QString error;
                return formatter->getObjectValue(value, edited.toString().trimmed(), &error);
            };
            break;
        }
        // Set after the switch because textColumn and dateColumn replace the whole column, which
        // would overwrite a value set earlier.
        column.editable = spec.editable;
        list << column;
    }
    return list;
}

// Returns the logical index, which stays the same when the user drags columns about, or -1 for an
// unknown identifier.
int ZMImagesViewController::columnForIdentifier(const QString &identifier) const
{
    return int(columnIdentifiers().indexOf(identifier));
}

// An index outside the list, such as -1, gives an empty string, so callers need no range check.
QString ZMImagesViewController::identifierForColumn(int column) const
{
    return columnIdentifiers().value(column);
}

// The static casts to ZMImagesTableView in this class rely on this type being created here.
ZMTableView *ZMImagesViewController::createTableView()
{
    return new ZMImagesTableView;
}

// Gives the table its delegates, formatters and column layout for a new model. It can run more
// than once: the delegates are made the first time and then reused, while their assignment to
// columns and the layout are done again at each call.
void ZMImagesViewController::tableModelDidChange()
{
    auto *table = static_cast<ZMImagesTableView *>(ZMMasterViewContentController::tableView());
    if (!table)
        return;
    // The three delegates are made together, so testing one of them is enough. They belong to this
    // controller, since a Qt item view does not take ownership of its delegates.
    if (!m_nameCell) {
        m_nameCell = new ZMImagesTableViewNameTextFieldCell(this);
        // The table row is used as the index into the array controller. If the object there is not
        // an image, the cast gives null and toggleFlagOfImage() does nothing.
        m_nameCell->setFlagClickHandler([this](const QModelIndex &index) {
            if (ArrayController *controller = arrayController())
                toggleFlagOfImage(dynamic_cast<Image *>(controller->objectAt(index.row())));
        });
        m_nameCell->setDisplayHandler([this](const QModelIndex &index) { rowWillDisplay(index.row()); });
        m_badgedCell = new ZMBadgedTextFieldCell(this);
        m_badgedCell->setBadgeTarget(this);
        m_badgedCell->setBadgeAction("timeZoneBadgeAction");
        // The array controller is looked up inside the functions and not captured, so the delegate
        // follows a controller that is replaced later.
        m_placeNameCell = new PlaceNameCell(
            [this](const QModelIndex &index) {
                const QString identifier = identifierForColumn(index.column());
                return placeNameColumns().contains(identifier) ? identifier : QString();
            },
            [this]() -> ManagedObjectContext * {
                ArrayController *controller = arrayController();
                return controller ? controller->managedObjectContext() : nullptr;
            },
            this);
    }
    table->setItemDelegateForColumn(columnForIdentifier(QStringLiteral("name")), m_nameCell);
    table->setItemDelegateForColumn(columnForIdentifier(QStringLiteral("timestamp")), m_badgedCell);
    for (const QString &identifier : placeNameColumns())
        table->setItemDelegateForColumn(columnForIdentifier(identifier), m_placeNameCell);
    // A number cell that does not read is refused with the formatter's note and stays open; it
    // used to close without a word, the value unchanged.
    for (const ColumnSpec &spec : columnSpecs()) {
        if (spec.kind != Kind::Unit)
            continue;
        const QString key = QString::fromLatin1(spec.identifier);
        // The function captures only the key and asks for the formatter when called, so a cell
        // edited after a unit change is checked in the new unit.
        table->setColumnFormatter(columnForIdentifier(key), [key] { return zm_imagesUnitFormatter(key); });
    }
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // Must come before the branch below, because applyFactoryColumnLayout() reads the list that is
    // filled here.
    recordFactoryColumnLayout();
    // A saved layout takes precedence over the factory one. It still passes through
    // ensureFixedColumnStates(), since what was saved could show a separator or hide the name.
    if (restoredTableLayout())
        ensureFixedColumnStates();
    else
        applyFactoryColumnLayout();
}

// One list shared by all controllers of this class, empty until recordFactoryColumnLayout() first
// fills it.
QList<ZMImagesViewController::ColumnLayout> &ZMImagesViewController::factoryColumnLayout()
{
    static QList<ColumnLayout> layout;
    return layout;
}

void ZMImagesViewController::recordFactoryColumnLayout()
{
    QList<ColumnLayout> &layout = factoryColumnLayout();
    // Recorded once per run of the program; later calls keep the first widths, so a reset leads
    // back to the same layout.
    if (!layout.isEmpty())
        return;
    for (const ColumnSpec &spec : columnSpecs()) {
        const QString identifier = QString::fromLatin1(spec.identifier);
        layout << ColumnLayout{identifier, spec.hidden, factoryColumnWidth(identifier)};
    }
}

void ZMImagesViewController::applyFactoryColumnLayout()
{
    applyColumnLayout(factoryColumnLayout());
    ensureFixedColumnStates();
}

// Enforces two rules over whatever layout was applied: separators are hidden and the name column
// is visible. It therefore has to run after the layout and not before.
void ZMImagesViewController::ensureFixedColumnStates()
{
    QHeaderView *header = ZMMasterViewContentController::tableView()->horizontalHeader();
    const QStringList identifiers = columnIdentifiers();
    for (int i = 0; i < identifiers.size(); ++i) {
        if (isSeparatorIdentifier(identifiers.at(i)))
            header->setSectionHidden(i, true);
    }
    header->setSectionHidden(columnForIdentifier(QStringLiteral("name")), false);
}

// Separators are refused here before the base class is asked, so they cannot be switched on as
// columns.
bool ZMImagesViewController::isColumnHideable(const QString &identifier) const
{
    return !isSeparatorIdentifier(identifier) && ZMMasterViewContentController::isColumnHideable(identifier);
}

bool ZMImagesViewController::isSeparatorColumn(const QString &identifier) const
{
    return isSeparatorIdentifier(identifier);
}

void ZMImagesViewController::resetColumns()
{
    resetColumnLayout(factoryColumnLayout());
    ensureFixedColumnStates();
}

void ZMImagesViewController::unitDefaultsDidChange()
{
    // The grid is handed its formatters anew, whereas the table only needs repainting. The grid
    // controller is null until near the end of loadView.
    if (m_collectionViewController)
        m_collectionViewController->applyUnitFormatters();
    // The cells ask their formatter each time they are drawn; the widths follow the new texts.
    if (ZMTableView *table = ZMMasterViewContentController::tableView())
        table->viewport()->update();
}

// ---- View ---------------------------------------------------------------------------------------

ZMImagesTableView *ZMImagesViewController::imagesTableView()
{
    return static_cast<ZMImagesTableView *>(ZMMasterViewContentController::tableView());
}

QStackedWidget *ZMImagesViewController::tabView()
{
    // Like the accessors below, this builds the view on demand, so that a caller asking early does
    // not get the null that the member holds before loadView.
    loadViewIfNeeded();
    return m_tabView;
}

QWidget *ZMImagesViewController::gridContainerView()
{
    loadViewIfNeeded();
    return m_gridContainer;
}

QWidget *ZMImagesViewController::viewSegmentedControl()
{
    loadViewIfNeeded();
    return m_viewSegmentedControl;
}

QAbstractButton *ZMImagesViewController::viewSegment(int index)
{
    loadViewIfNeeded();
    // The buttons' ids are the tab indexes; for any other id the group returns null.
    return m_viewSegments ? m_viewSegments->button(index) : nullptr;
}

QToolButton *ZMImagesViewController::sortControl()
{
    loadViewIfNeeded();
    return m_sortControl;
}

ZoomSlider *ZMImagesViewController::gridZoomSlider()
{
    loadViewIfNeeded();
    return m_gridZoomSlider;
}

ZMImagesCollectionViewController *ZMImagesViewController::imagesCollectionViewController()
{
    loadViewIfNeeded();
    return m_collectionViewController;
}

// Offers an action to the grid first, but only while the grid is the selected tab and responds to
// it. In the table tab the same action goes to the base class.
QObject *ZMImagesViewController::supplementalTargetForAction(const QByteArray &action, QObject *sender)
{
    if (m_collectionViewController && selectedTabIndex() == GridTab && ZMResponder::respondsToAction(m_collectionViewController, action))
        return m_collectionViewController;
    return ZMMasterViewContentController::supplementalTargetForAction(action, sender);
}

void ZMImagesViewController::applyDateFormatter()
{
    ZMMasterViewContentController::applyDateFormatter();
    if (m_collectionViewController)
        m_collectionViewController->applyDateFormatter();
}

QMenu *ZMImagesViewController::columnsMenu()
{
    loadViewIfNeeded();
    return m_columnsMenu;
}

QMenu *ZMImagesViewController::tableHeaderColumnsMenu()
{
    loadViewIfNeeded();
    return m_tableHeaderColumnsMenu;
}

QMenu *ZMImagesViewController::sortByMenu()
{
    loadViewIfNeeded();
    return m_sortByMenu;
}

QMenu *ZMImagesViewController::sortControlMenu()
{
    loadViewIfNeeded();
    return m_sortControlMenu;
}

// Extends the base view, whose table and layout must exist first. The order below matters: the
// menus are built before table and grid take them, and the first tab is set last, when the widgets
// that depend on it are in place.
void ZMImagesViewController::loadView()
{
    ZMMasterViewContentController::loadView();
    ZMTableView *table = ZMMasterViewContentController::tableView();
    auto *layout = qobject_cast<QVBoxLayout *>(this->layout());

    // The two tabs: the grid's container and the table.
    m_tabView = new QStackedWidget(this);
    m_tabView->setObjectName(QStringLiteral("imagesTabView"));
    m_gridContainer = new QWidget(m_tabView);
    m_gridContainer->setObjectName(QStringLiteral("imagesGridContainer"));
    auto *gridLayout = new QVBoxLayout(m_gridContainer);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    // The table leaves the base layout before the stack takes it over; the stack then fills its
    // place in that layout.
    layout->removeWidget(table);
    // The page order has to match GridTab and TableTab, because tabDidChange() uses the tab index
    // directly as the stack index.
    m_tabView->addWidget(m_gridContainer);
    m_tabView->addWidget(table);
    layout->addWidget(m_tabView);

    QHeaderView *header = table->horizontalHeader();
    // Once the user moves sections, visual and logical positions differ. The column numbers in
    // this class are logical ones.
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    relayHiddenColumns();
    // What the user does to the columns is kept (the widths fitted to the content are not).
    connect(header, &QHeaderView::sectionHandleDoubleClicked, this, [this] { scheduleTableLayoutSave(); });

    // The action name given here is the string that validateMenuItem() compares with, so the two
    // must be changed together.
    m_columnsMenu = buildColumnsMenu(QStringLiteral("imagesColumnsMenu"), "resetImagesColumns", "toggleImagesColumnAction");
    m_tableHeaderColumnsMenu = buildTableHeaderColumnsMenu(m_columnsMenu, QStringLiteral("imagesTableHeaderColumnsMenu"));

    buildAccessoryView();
    // Has to precede the setMenu calls below, as the table and the grid are both given
    // m_actionMenu.
    buildActionMenu();
    table->setMenu(m_actionMenu);

    // Drags of photos out of the table: the selected photos, by their IDs.
    auto *images = static_cast<ZMImagesTableView *>(table);
    images->setDragHandlers({[this] { return selectedImages(); },
                             [](const QList<Image *> &list) { return dragMimeData(list); },
                             [this](const QList<Image *> &list) { return imagesDragPixmap(list); }});
    table->setDragEnabled(true);
    table->setDragDropMode(QAbstractItemView::DragDrop);

    m_collectionViewController = new ZMImagesCollectionViewController(this);
    m_collectionViewController->imagesCollectionView()->setMenu(m_actionMenu);

    // Passing false keeps this start-up choice from being written back to the defaults or into the
    // project.
    tabDidChange(tabIndexForDefault(UserDefaults::standard()->value(ViewModeKey)), false);
}

// Makes a new menu at each call, filled from the column list plus two entries that have no column
// of their own. The check marks are refreshed when the menu is about to open, so they need not be
// kept current in between.
QMenu *ZMImagesViewController::buildSortByMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    // Without a table model the columns are built afresh. Both sources follow the order of the
    // specs, so index i below means the same column in columnList and identifiers.
    const QList<ArrayControllerModel::Column> columnList = tableModel() ? tableModel()->columns() : columns();
    const QStringList identifiers = columnIdentifiers();
    // The item carries its sort descriptor as data and its action name as a property:
    // validateMenuItem() picks its branch by that name.
    auto add = [this, menu](const QString &title, const SortDescriptor &descriptor) {
        QAction *item = menu->addAction(zm_menuTitle(title));
        item->setCheckable(true);
        item->setData(QVariant::fromValue(descriptor));
        item->setProperty("action", QByteArrayLiteral("sortImagesColumnAction"));
        connect(item, &QAction::triggered, this, [this, item] { sortImagesColumnAction(item); });
    };
    for (int i = 0; i < identifiers.size(); ++i) {
        const QString &identifier = identifiers.at(i);
        if (isSeparatorIdentifier(identifier)) {
            menu->addSeparator();
            continue;
        }
        // The flag is drawn inside the name cell and has no column, so its sort entry is added by
        // hand just before Name. Time Zone likewise follows the date.
        if (identifier == QLatin1String("name"))
            add(zm_localizedString("Flagged"), SortDescriptor{QStringLiteral("coordinatesNeedExport"), true});
        const QString key = columnList.value(i).key;
        // A column without a key has nothing to sort by and gets no item.
        if (!key.isEmpty())
            add(columnList.value(i).title, SortDescriptor{key, true});
        if (identifier == QLatin1String("timestamp"))
            add(zm_localizedString("Time Zone"), SortDescriptor{QStringLiteral("timeZoneState"), true});
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { updateMenuStates(menu); });
    return menu;
}

void ZMImagesViewController::buildAccessoryView()
{
    m_accessory = new QWidget(this);
    m_accessory->setObjectName(QStringLiteral("imagesAccessoryView"));
    auto *layout = new QHBoxLayout(m_accessory);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(6);

    m_viewSegmentedControl = new QWidget(m_accessory);
    m_viewSegmentedControl->setObjectName(QStringLiteral("viewSegmentedControl"));
    auto *segments = new QHBoxLayout(m_viewSegmentedControl);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_viewSegments = new QButtonGroup(m_viewSegmentedControl);
    // Because the group is exclusive, tabDidChange() only has to check the new button; the old one
    // is released by Qt.
    m_viewSegments->setExclusive(true);
    const QString titles[TabCount] = {zm_localizedString("Grid"), zm_localizedString("List")};
    for (int i = 0; i < TabCount; ++i) {
        auto *button = new QToolButton(m_viewSegmentedControl);
        button->setText(titles[i]);
        button->setToolTip(i == GridTab ? zm_localizedString("Show the photos as a grid") : zm_localizedString("Show the photos as a list"));
        button->setCheckable(true);
        button->setAutoRaise(true);
        // The button's id is the tab index, so idClicked and checkedId() give values that
        // selectTabAtIndex() can take as they are.
        m_viewSegments->addButton(button, i);
        segments->addWidget(button);
    }
    // idClicked comes from clicks and not from setChecked(), so the button that tabDidChange()
    // checks does not lead back here. A click is a user's choice and is therefore stored.
    connect(m_viewSegments, &QButtonGroup::idClicked, this, [this](int index) { selectTabAtIndex(index); });
    layout->addWidget(m_viewSegmentedControl);

    // Two separate menus with the same content: this one is attached as a submenu by
    // validateMenuItem(), the other belongs to the sort control.
    m_sortByMenu = buildSortByMenu(this);
    m_sortByMenu->setObjectName(QStringLiteral("imagesSortByMenu"));
    m_sortControlMenu = buildSortByMenu(this);
    m_sortControlMenu->setObjectName(QStringLiteral("imagesSortControlMenu"));
    m_sortControl = makeSortControl(m_sortControlMenu, zm_localizedString("Sort the photos"), m_accessory);
    layout->addWidget(m_sortControl);
    layout->addStretch();

    m_gridZoomSlider = new ZoomSlider(m_accessory);
    m_gridZoomSlider->setObjectName(QStringLiteral("gridZoomSlider"));
    m_gridZoomSlider->setOrientation(Qt::Horizontal);
    m_gridZoomSlider->setRange(0, 100);
    m_gridZoomSlider->setFixedWidth(100);
    // The thumbnail size is a way of looking, not a value of the project: the wheel may move it.
    ZMWheelPolicy::letWheelAdjustView(m_gridZoomSlider);
    layout->addWidget(m_gridZoomSlider);

    setAccessoryView(m_accessory);
}

// ---- Tabs ---------------------------------------------------------------------------------------

int ZMImagesViewController::tabIndexForDefault(const QVariant &value)
{
    // Anything but a number (a damaged or hand-edited setting) shows the table.
    if (!zm_variantIsNumber(value))
        return TableTab;
    // Numbers out of range are clamped to the nearest tab: with two tabs, 7 becomes 1 and -3
    // becomes 0. The project's setting is treated differently, since there a bad value counts as
    // none.
    return int(qBound<qint64>(0, value.toLongLong(), qint64(TabCount - 1)));
}

// Reads back what projectSettingForTabIndex() wrote: a qint64 in the machine's own byte order. Any
// other length, or an index outside the tabs, gives -1, which viewWillAppear() takes as no
// setting. Eight bytes holding 1 give tab 1; eight bytes holding 5, or four bytes of anything,
// give -1.
int ZMImagesViewController::tabIndexForProjectSetting(const QByteArray &data)
{
    if (data.size() != int(sizeof(qint64)))
        return -1;
    qint64 index = 0;
    // Copied and not cast, because the bytes of a QByteArray need not be aligned for a qint64.
    std::memcpy(&index, data.constData(), sizeof index);
    return index >= 0 && index < TabCount ? int(index) : -1;
}

QByteArray ZMImagesViewController::projectSettingForTabIndex(int index)
{
    const qint64 value = index;
    // This constructor copies the bytes, so the result does not refer to the local variable after
    // the return.
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
}

// Before the view is loaded this is -1, which equals no tab, so comparisons with GridTab are
// false.
int ZMImagesViewController::selectedTabIndex() const
{
    return m_tabView ? m_tabView->currentIndex() : -1;
}

// The way in for choices by button or menu: it checks the range, loads the view and stores the
// result. Restored tabs call tabDidChange() directly without storing.
void ZMImagesViewController::selectTabAtIndex(int index)
{
    if (index < 0 || index >= TabCount)
        return;
    loadViewIfNeeded();
    tabDidChange(index, true);
}

// Brings everything that depends on the tab into line with the index, then stores it if asked. It
// does no range check, so callers must pass a valid tab. Widgets are tested one by one because
// they may not exist yet.
void ZMImagesViewController::tabDidChange(int index, bool store)
{
    if (!m_tabView)
        return;
    m_tabView->setCurrentIndex(index);
    if (m_viewSegments)
        if (QAbstractButton *button = m_viewSegments->button(index))
            button->setChecked(true);
    if (m_gridZoomSlider)
        m_gridZoomSlider->setVisible(index == GridTab);
    if (m_collectionViewController)
        m_collectionViewController->setGridShown(index == GridTab);
    // The selection may have changed while the table was out of sight, so a selected row is
    // scrolled into view. With nothing selected, value(0) gives an invalid index and the table
    // keeps its position.
    if (index == TableTab) {
        ZMTableView *table = ZMMasterViewContentController::tableView();
        const QModelIndex current = table->selectionModel() ? table->selectionModel()->selectedRows().value(0) : QModelIndex();
        if (current.isValid())
            table->scrollTo(current);
    }
    if (!store)
        return;
    // The choice is kept twice: as a number in the user defaults, for projects without a setting
    // of their own, and as eight bytes in the project, which viewWillAppear() prefers.
    UserDefaults::standard()->setValue(ViewModeKey, qint64(index));
    ManagedObjectContext *context = document() ? document()->managedObjectContext() : nullptr;
    if (context) {
        // A setting of the view, not an edit of the project: it does not go on the undo stack.
        UndoManager *undo = context->undoManager();
        // Must be matched by the enable call below; an early return added between the two would
        // leave undo switched off for the edits that follow.
        if (undo)
            undo->disableUndoRegistration();
        MetaAttribute::setAttributeData(projectSettingForTabIndex(index), ViewModeKey, context);
        if (undo)
            undo->enableUndoRegistration();
    }
}

// Runs at each show event and when the window controller is set, so it must bear repetition: it
// only restores and refreshes, and stores nothing.
void ZMImagesViewController::viewWillAppear()
{
    if (!isViewLoaded())
        return;
    ManagedObjectContext *context = document() ? document()->managedObjectContext() : nullptr;
    if (context) {
        MetaAttribute *setting = MetaAttribute::metaAttributeWithKey(ViewModeKey, context, false);
        // A missing or unusable setting gives -1 and leaves the tab that is already showing, such
        // as the one loadView took from the defaults.
        const int index = setting ? tabIndexForProjectSetting(setting->attributeValue()) : -1;
        if (index >= 0)
            tabDidChange(index, false);
    }
    // Repeated here because the call above is skipped when the project has no setting, and the
    // grid still has to learn whether it is shown.
    if (m_collectionViewController)
        m_collectionViewController->setGridShown(selectedTabIndex() == GridTab);
    updateHeaderTitle();
}

void ZMImagesViewController::showEvent(QShowEvent *event)
{
    // Done before the base class handles the event, so the project's tab is already in place by
    // then.
    viewWillAppear();
    ZMMasterViewContentController::showEvent(event);
}

// ---- Actions ------------------------------------------------------------------------------------

void ZMImagesViewController::selectImagesTab(QObject *sender)
{
    // Menu items name their tab in the "tag" property or, if that is not set, in their data. A
    // value outside the tabs is ignored by selectTabAtIndex().
    if (auto *item = qobject_cast<QAction *>(sender)) {
        selectTabAtIndex(item->property("tag").isValid() ? item->property("tag").toInt() : item->data().toInt());
        return;
    }
    if (sender && sender == m_viewSegmentedControl && m_viewSegments) {
        // checkedId() is -1 when no button is checked, and selectTabAtIndex() turns that away.
        selectTabAtIndex(m_viewSegments->checkedId());
    }
}

void ZMImagesViewController::toggleImagesColumnAction(QObject *sender)
{
    toggleColumnAction(sender);
}

void ZMImagesViewController::sortImagesColumnAction(QObject *sender)
{
    sortColumnAction(sender);
}

void ZMImagesViewController::resetImagesColumns(QObject *)
{
    resetColumns();
}

void ZMImagesViewController::autosizeImagesColumns(QObject *)
{
    autosizeColumns();
}

// Triggering does nothing: the name only marks the menu item to which validateMenuItem() attaches
// the columns menu. The sort action below works the same way.
void ZMImagesViewController::toggleImagesColumnDummyAction(QObject *) {}

void ZMImagesViewController::sortImagesColumnDummyAction(QObject *) {}

// Prepares a menu item by the name in its "action" property: sets check marks, attaches submenus
// or asks the base class. Senders that are not actions, and names not listed here, get true.
bool ZMImagesViewController::validateMenuItem(QObject *object)
{
    auto *item = qobject_cast<QAction *>(object);
    if (!item)
        return true;
    const QByteArray action = item->property("action").toByteArray();
    if (action == "selectImagesTab") {
        item->setCheckable(true);
        // The check mark is worked out from the current tab at each validation, so the menu need
        // not be told when the tab changes by other means.
        item->setChecked(item->property("tag").toInt() == selectedTabIndex());
        return true;
    }
    if (action == "toggleImagesColumnDummyAction") {
        // columnsMenu() loads the view if necessary, so the submenu is there even when the menu
        // opens before the photos were shown.
        item->setMenu(columnsMenu());
        return true;
    }
    if (action == "sortImagesColumnDummyAction") {
        item->setMenu(sortByMenu());
        return true;
    }
    if (action == "toggleImagesColumnAction")
        return validateColumnItem(item);
    if (action == "sortImagesColumnAction") {
        validateSortItem(item);
        return true;
    }
    return true;
}

// Flips the flag as a single named undo step. A null image is accepted, which the click handler of
// the name cell relies on, and without an undo manager the flag still changes.
void ZMImagesViewController::toggleFlagOfImage(Image *image)
{
    if (!image)
        return;
    ManagedObjectContext *context = image->managedObjectContext();
    UndoManager *undo = context ? context->undoManager() : nullptr;
    if (undo)
        undo->beginUndoGrouping();
    image->setCoordinatesNeedExportValue(!image->coordinatesNeedExportValue());
    if (undo) {
        // The name is set while the group is still open, so that it belongs to this step.
        undo->setActionName(zm_localizedString("Flag"));
        undo->endUndoGrouping();
    }
}

// ---- Header and drops -----------------------------------------------------------------------------

QString ZMImagesViewController::headerText(qint64 count) const
{
    return zm_localizedCountString(count, "%1 photo", "%1 photos");
}

QString ZMImagesViewController::selectedHeaderText(qint64 count) const
{
    return zm_localizedCountString(count, "%1 photo selected", "%1 photos selected");
}

// Judges a whole drop by its contents: one folder or one file that passes vk_isReadableFile is
// enough to accept it, whatever else it holds. Without an import sheet maker every drop is
// refused.
bool ZMImagesViewController::validateFileDrop(const QStringList &paths)
{
    if (!ZMImportSheetFactory::hasImageImportSheetMaker())
        return false;
    if (std::any_of(paths.begin(), paths.end(), [](const QString &path) {
            return QFileInfo(path).isDir() || vk_isReadableFile(path);
        }))
        return true;
    // Reached only when no path was a folder or passed the first test, so a drop mixing photos and
    // track logs stays with the photos.
    if (std::any_of(paths.begin(), paths.end(), [](const QString &path) { return TrackLog::isReadableFile(path); })) {
        if (ZMProjectWindow *window = mainWindowController())
            window->showList(1);
        return true;
    }
    return false;
}

// Hands over the full list of paths, including those that did not count in validateFileDrop(), so
// sorting them out is left to the window.
bool ZMImagesViewController::acceptFileDrop(const QStringList &paths)
{
    if (ZMProjectWindow *window = mainWindowController())
        window->loadImagesFromPaths(paths);
    return true;
}
