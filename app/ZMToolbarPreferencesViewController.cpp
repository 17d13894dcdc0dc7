/*
 * Shows a table of toolbar items with check boxes and saves each change to the user defaults. Rows
 * are built from a fixed identifier list combined with the stored dictionary, and the table is
 * then filled from those rows. A click travels back through itemChanged to toggleEnabledAction,
 * which updates both the row and the dictionary. The rows are read again on every show, so choices
 * changed elsewhere appear.
 */
#include "app/ZMToolbarPreferencesViewController.h"

#include "app/ZMMainViewController.h"
#include "platform/UserDefaults.h"
#include "platform/VariantNumbers.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// The final dot matters: "toolbar.group.load" is a heading, while "toolbar.groups" lacks the
// prefix and stays an ordinary item with a check box.
const QString GroupPrefix = QStringLiteral("toolbar.group.");
const QString IdentifierKey = QStringLiteral("identifier");
const QString TitleKey = QStringLiteral("title");
const QString EnabledKey = QStringLiteral("enabled");
const QString GroupKey = QStringLiteral("group");
} // namespace

ZMToolbarPreferencesViewController::ZMToolbarPreferencesViewController(QWidget *parent) : ZMViewController(parent) {}

ZMToolbarPreferencesViewController::~ZMToolbarPreferencesViewController() = default;

const QStringList &ZMToolbarPreferencesViewController::toolbarItemIdentifiers()
{
    // The order here is the row order, so each heading must stand directly before its items. The
    // identifiers are also the keys of the saved choices: renaming one loses the choice stored
    // under the old name.
    static const QStringList identifiers = {
        QStringLiteral("toolbar.group.groups"),   QStringLiteral("toolbar.groups"),
        QStringLiteral("toolbar.group.load"),     QStringLiteral("toolbar.media-browser"),
        QStringLiteral("toolbar.folder-import"),  QStringLiteral("toolbar.camera-setup"),
        QStringLiteral("toolbar.gpx-import"),     QStringLiteral("toolbar.group.process"),
        QStringLiteral("toolbar.gpx-geocode"),    QStringLiteral("toolbar.gap-geocode"),
        QStringLiteral("toolbar.great-circle-geocode"), QStringLiteral("toolbar.earth-geocode"),
        QStringLiteral("toolbar.scuba-enhance"),  QStringLiteral("toolbar.weather-enhance"),
        QStringLiteral("toolbar.reverse-geocode"), QStringLiteral("toolbar.altitude-lookup"),
        QStringLiteral("toolbar.group.output"),   QStringLiteral("toolbar.exif-export"),
        QStringLiteral("toolbar.library-export"), QStringLiteral("toolbar.earth-export"),
        QStringLiteral("toolbar.csv-export"),     QStringLiteral("toolbar.gpx-export"),
    };
    return identifiers;
}

QVariantList ZMToolbarPreferencesViewController::toolbarItemArray()
{
    const QVariantMap choice = UserDefaults::standard()->dictionaryForKey(ZMMainViewController::ToolbarItemsKey);
    QVariantList rows;
    for (const QString &identifier : toolbarItemIdentifiers()) {
        // An item without a usable stored number counts as enabled, so a new identifier starts out
        // checked; a stored 0 gives an unchecked row.
        const QVariant stored = choice.value(identifier);
        rows.append(QVariantMap{
            {IdentifierKey, identifier},
            {TitleKey, ZMMainViewController::localizedToolbarItemLabel(identifier)},
            {EnabledKey, zmVariantHoldsNumber(stored) ? stored.toBool() : true},
            {GroupKey, identifier.startsWith(GroupPrefix)},
        });
    }
    return rows;
}

void ZMToolbarPreferencesViewController::loadPreferences()
{
    m_items = toolbarItemArray();
    reloadTable();
}

QVariantMap ZMToolbarPreferencesViewController::itemAtRow(int row) const
{
    // A row outside the list gives an empty map.
    return row >= 0 && row < m_items.size() ? m_items.at(row).toMap() : QVariantMap();
}

void ZMToolbarPreferencesViewController::toggleEnabledAction(int row, bool enabled)
{
    if (row < 0 || row >= m_items.size())
        return;
    QVariantMap item = m_items.at(row).toMap();
    const QVariant identifier = item.value(IdentifierKey);
    // The identifier becomes the dictionary key, so a row without a text identifier cannot be
    // saved.
    if (identifier.typeId() != QMetaType::QString)
        return;
    item.insert(EnabledKey, enabled);
    m_items[row] = item;
    UserDefaults *defaults = UserDefaults::standard();
    // The dictionary is read afresh and only one entry replaced, which keeps the choices of the
    // other items, including keys that are not in the list.
    QVariantMap choice = defaults->dictionaryForKey(ZMMainViewController::ToolbarItemsKey);
    choice.insert(identifier.toString(), enabled);
    defaults->setValue(ZMMainViewController::ToolbarItemsKey, choice);
}

QTableWidget *ZMToolbarPreferencesViewController::tableView()
{
    loadViewIfNeeded();
    return m_tableView;
}

void ZMToolbarPreferencesViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(tr("Items shown in the toolbar of project windows:"), this));

    m_tableView = new QTableWidget(0, 1, this);
    m_tableView->setObjectName(QStringLiteral("toolbarItemsTable"));
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setShowGrid(false);
    // No scroll bar is needed because reloadTable makes the table as tall as its rows.
    m_tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_tableView);
    setMinimumWidth(460);

    connect(m_tableView, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *cell) {
        // The signal reports any change to a cell, not just clicks, so changes made while filling
        // the table and cells without a check box are ignored.
        if (m_reloading || !(cell->flags() & Qt::ItemIsUserCheckable))
            return;
        toggleEnabledAction(cell->row(), cell->checkState() == Qt::Checked);
    });
    loadPreferences();
}

void ZMToolbarPreferencesViewController::showEvent(QShowEvent *event)
{
    // The table must exist first, since reloadTable does nothing without it.
    loadViewIfNeeded();
    loadPreferences();
    ZMViewController::showEvent(event);
}

void ZMToolbarPreferencesViewController::reloadTable()
{
    if (!m_tableView)
        return;
    // Filling the table can emit itemChanged for cells with check boxes. Without this flag, a mere
    // reload would write default values into the user defaults as if the user had chosen them.
    m_reloading = true;
    m_tableView->setRowCount(int(m_items.size()));
    QFont groupFont = m_tableView->font();
    groupFont.setBold(true);
    int height = 0;
    for (int row = 0; row < m_items.size(); ++row) {
        const QVariantMap item = m_items.at(row).toMap();
        auto *cell = new QTableWidgetItem(item.value(TitleKey).toString());
        if (item.value(GroupKey).toBool()) {
            // A group heading: bold, without a check box.
            cell->setFlags(Qt::ItemIsEnabled);
            cell->setFont(groupFont);
        } else {
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            cell->setCheckState(item.value(EnabledKey).toBool() ? Qt::Checked : Qt::Unchecked);
            cell->setData(Qt::UserRole, item.value(IdentifierKey));
        }
        // The table takes ownership of the cell and deletes the one it replaces.
        m_tableView->setItem(row, 0, cell);
        // Adds up the real row heights: 22 rows of 30 pixels with a frame of 1 would give 660 + 2
        // = 662.
        height += m_tableView->rowHeight(row);
    }
    // Every row is visible: the pane is as tall as the list.
    m_tableView->setFixedHeight(height + 2 * m_tableView->frameWidth());
    m_reloading = false;
}
