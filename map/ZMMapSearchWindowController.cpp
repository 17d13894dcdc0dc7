/*
 * Runs a map's search field and the drop-down list under it. Each user edit takes a snapshot of
 * the text, queries the saved places at once and starts a timer for the geocoder; both answers
 * land in shared member lists, and a zero-delay timer then rebuilds the rows from them. The list
 * opens only while a "should show" flag is set and the field has the focus. Keys, clicks and focus
 * changes arrive through an event filter on the field, selection changes write a preview into the
 * field, and the final choice goes to the delegate.
 */
#include "map/ZMMapSearchWindowController.h"

#include "map/ZMMapViewController.h"
#include "model/Place.h"
#include "model/Placemark.h"
#include "model/ZMGeocodingCredentials.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "reversegeocode/VKForwardGeocoder.h"
#include "util/Formatter.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Holds the row's RowKind as an int. An item without it reads as 0, which is RowKind::Header.
constexpr int kKindRole = Qt::UserRole + 1;
// Position in m_places or m_suggestions, depending on the row's kind. Header and error rows do not
// set it.
constexpr int kIndexRole = Qt::UserRole + 2;
// A row's second line: its description, which is also what assistive tools read out.
constexpr int kSecondaryTextRole = Qt::AccessibleDescriptionRole;
// RowDelegate draws with these two heights and showResults adds them up to size the window, so
// both must use the same values.
constexpr int kHeaderHeight = 22;
constexpr int kRowHeight = 34;

// One search function shared by every controller. As a function-local static it is built on first
// use, so it can be installed at any point of start-up.
ZMMapSearchWindowController::PlacesSearch &placesSearch()
{
    static ZMMapSearchWindowController::PlacesSearch search;
    return search;
}

// Rows of 22 points for headers and 34 for the others. A row with a second line (kSecondaryTextRole)
// shows its name above it in the list's font and the second line below in a smaller, dimmer one.
// The window never becomes active, so the selection is always drawn in the active colours.
class RowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const auto kind = ZMMapSearchWindowController::RowKind(index.data(kKindRole).toInt());
        size.setHeight(kind == ZMMapSearchWindowController::RowKind::Header ? kHeaderHeight : kRowHeight);
        return size;
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The option is const, so the changes are made on a copy.
        QStyleOptionViewItem row(option);
        row.state |= QStyle::State_Active;
        const QString secondary = index.data(kSecondaryTextRole).toString();
        if (secondary.isEmpty()) {
            QStyledItemDelegate::paint(painter, row, index);
            return;
        }
        // Fills in the item's text and font. The text is then taken out, so that the style draws
        // the background and selection only and the two lines can be painted over them.
        initStyleOption(&row, index);
        const QString primary = row.text;
        row.text.clear();
        QStyle *style = row.widget ? row.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &row, painter, row.widget);
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &row, row.widget).adjusted(2, 0, -2, 0);
        const bool selected = row.state & QStyle::State_Selected;
        const QColor primaryColour = row.palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text);
        // The dimmer placeholder colour is meant for the normal background, so on a selected row
        // both lines use the highlighted text colour.
        const QColor secondaryColour = selected ? primaryColour : row.palette.color(QPalette::Active, QPalette::PlaceholderText);
        QFont secondaryFont = row.font;
        // A list font of 13 points gives 11.05; one of 8 would give 6.8 and is raised to 7. A font
        // sized in pixels reports -1 points and also ends up at 7.
        secondaryFont.setPointSizeF(std::max(7.0, row.font.pointSizeF() * 0.85));
        const QFontMetrics primaryMetrics(row.font);
        const QFontMetrics secondaryMetrics(secondaryFont);
        // Centres both lines as one block: in a rectangle 34 high with lines of 16 and 13, the
        // remaining 5 is halved to 2 above the name.
        int y = text.top() + (text.height() - primaryMetrics.height() - secondaryMetrics.height()) / 2;
        // The view paints its other rows with the same painter, so font and pen must be put back
        // afterwards.
        painter->save();
        painter->setFont(row.font);
        painter->setPen(primaryColour);
        painter->drawText(QRect(text.left(), y, text.width(), primaryMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          primaryMetrics.elidedText(primary, Qt::ElideRight, text.width()));
        y += primaryMetrics.height();
        painter->setFont(secondaryFont);
        painter->setPen(secondaryColour);
        painter->drawText(QRect(text.left(), y, text.width(), secondaryMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          secondaryMetrics.elidedText(secondary, Qt::ElideRight, text.width()));
        painter->restore();
    }
};

// The search field's results list: the pointer selects the row under it.
class ResultsView : public QTreeWidget
{
public:
    using QTreeWidget::QTreeWidget;
    // Called after a click on a selectable row; may be empty. It takes no row, because the
    // controller reads the selection itself.
    std::function<void()> choose;

protected:
    // Needs mouse tracking, or moves arrive only with a button held down. Headers and the error
    // row are not selectable, so passing over them keeps the previous selection.
    void mouseMoveEvent(QMouseEvent *event) override
    {
        QTreeWidgetItem *item = itemAt(event->position().toPoint());
        if (item && (item->flags() & Qt::ItemIsSelectable))
            setCurrentItem(item);
        QTreeWidget::mouseMoveEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        // The cleared selection reaches previewSelection, which puts the typed text back into the
        // field.
        clearSelection();
        QTreeWidget::leaveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QTreeWidgetItem *item = itemAt(event->position().toPoint());
        // The base class finishes with the release first, because choose hides this window.
        QTreeWidget::mouseReleaseEvent(event);
        if (item && (item->flags() & Qt::ItemIsSelectable) && choose)
            choose();
    }
};

// Joins the parts that are not empty and not yet listed: "Berlin", "Berlin", "Germany" becomes
// "Berlin, Germany". Returns an empty string when there are none.
QString secondLine(const VKPlacemark &placemark)
{
    QStringList parts;
    for (const QString &part : {placemark.locality(), placemark.administrativeArea(), placemark.country()})
        if (!part.isEmpty() && !parts.contains(part))
            parts << part;
    return parts.join(QStringLiteral(", "));
}

QString nameOf(const VKPlacemark &placemark)
{
    const QString name = placemark.extendedInfo().value(QStringLiteral("name")).toString();
    return name.isEmpty() ? placemark.locality() : name;
}

} // namespace

// ---- Field -------------------------------------------------------------------------------------------

void ZMMapSearchField::focusInEvent(QFocusEvent *event)
{
    // The focus is tested after the base handler, so the signal is sent only if the field still
    // has it.
    QLineEdit::focusInEvent(event);
    if (hasFocus())
        emit didBecomeFirstResponder();
}

// ---- Controller --------------------------------------------------------------------------------------

ZMMapSearchWindowController::ZMMapSearchWindowController(QLineEdit *searchField, ZMMapSearchDelegate *delegate)
    : m_searchField(searchField), m_delegate(delegate), m_geocoder(std::make_unique<VKForwardGeocoder>())
{
    // With an interval of 0 the reload runs on return to the event loop, so several requests made
    // in one pass cause a single rebuild.
    m_reloadTimer = new QTimer(this);
    m_reloadTimer->setSingleShot(true);
    m_reloadTimer->setInterval(0);
    connect(m_reloadTimer, &QTimer::timeout, this, &ZMMapSearchWindowController::reloadData);
    // The handler reads the text, region and options when the timer fires, not when it is started,
    // so a settings change in between still counts.
    m_typingTimer = new QTimer(this);
    m_typingTimer->setSingleShot(true);
    m_typingTimer->setInterval(kTypingDelayMilliseconds);
    connect(m_typingTimer, &QTimer::timeout, this, [this] {
        m_geocoder->search(m_searchString, {m_pendingRegion.center.latitude, m_pendingRegion.center.longitude}, searchOptions());
    });
    connect(m_geocoder.get(), &VKForwardGeocoder::finished, this, &ZMMapSearchWindowController::geocoderFinished);
    if (m_searchField) {
        // textEdited reports only the user's edits. Names written with setText do not start a new
        // search.
        connect(m_searchField, &QLineEdit::textEdited, this, &ZMMapSearchWindowController::textChanged);
        if (auto *field = qobject_cast<ZMMapSearchField *>(m_searchField.data()))
            connect(field, &ZMMapSearchField::didBecomeFirstResponder, this, [this] { performMapSearch(); });
        m_searchField->installEventFilter(this);
    }
    // As when the pointer leaves the list: the application going inactive selects nothing.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && m_resultsView)
            m_resultsView->clearSelection();
    });
}

ZMMapSearchWindowController::~ZMMapSearchWindowController()
{
    // The timers are children of this object, but the window was created without a parent, so it
    // is deleted here along with its list. The parent window must forget this controller first, or
    // it would keep a dangling pointer.
    m_reloadTimer->stop();
    m_typingTimer->stop();
    if (m_attachedTo)
        m_attachedTo->vkRemoveChildWindowController(this);
    delete m_window;
}

// Replaces the function for all controllers from their next search on. An empty function leaves
// the places section empty.
void ZMMapSearchWindowController::setPlacesSearch(PlacesSearch search)
{
    placesSearch() = std::move(search);
}

QVariantMap ZMMapSearchWindowController::searchOptions()
{
    QString service = UserDefaults::standard()->stringForKey(QStringLiteral("rgServiceName"));
    // The key is looked up under the stored name. The mapping below changes only the name checked
    // against the search services and passed to the geocoder.
    const QString key = ZMGeocodingCredentials::keyForServiceName(service);
    // The proxy has no search of its own: the user's own OpenCage key searches OpenCage directly.
    if (service == QLatin1String("openCageProxy"))
        service = QStringLiteral("openCage");
    // An empty map is the signal for the offline search; performMapSearch also uses it to pick the
    // delay.
    if (key.isEmpty() || !VKForwardGeocoder::searchServiceNames().contains(service))
        return {};
    // Trimmed, so a credential made only of spaces counts as not set.
    const QString credential = CredentialStore::shared()->value(key).trimmed();
    if (credential.isEmpty())
        return {};
    return {{QStringLiteral("serviceName"), service}, {QStringLiteral("credential"), credential}};
}

// ---- Searching -------------------------------------------------------------------------------------------

void ZMMapSearchWindowController::performMapSearch()
{
    // Keeps what the user typed. The field may later show a previewed name, and this copy is what
    // restores the text.
    m_searchString = m_searchField ? m_searchField->text() : QString();
    const CoordinateRegion region = m_delegate ? m_delegate->mapRegionForMapSearchWindowController(this) : CoordinateRegion{};
    performPlaceSearch(m_searchString);
    performMapSearch(m_searchString, region);
}

void ZMMapSearchWindowController::performPlaceSearch(const QString &text)
{
    // A limit of 0 switches the places search off.
    if (m_maxPlacesCount == 0)
        return;
    // Empty text lists the places without a limit (-1); typed text is held to m_maxPlacesCount, 5
    // by default.
    m_places = placesSearch() ? placesSearch()(text, m_requireValidLocation, text.isEmpty() ? -1 : m_maxPlacesCount)
                              : QList<Place *>();
    scheduleReloadData();
}

void ZMMapSearchWindowController::performMapSearch(const QString &text, const CoordinateRegion &region)
{
    // The waiting search and the running one are both dropped before a new one is set up, so they
    // do not compete with the newer text.
    m_typingTimer->stop();
    m_geocoder->cancel();
    // Blank text clears suggestions and error at once. For other text the old suggestions stay
    // listed until geocoderFinished replaces them, so the list does not flicker empty between
    // keystrokes.
    if (text.trimmed().isEmpty()) {
        m_suggestions.clear();
        m_searchError = VKError();
        scheduleReloadData();
        return;
    }
    // Kept in a member because the search starts only when the timer fires.
    m_pendingRegion = region;
    // The offline database answers at once; a web service once typing stops.
    const bool web = !searchOptions().isEmpty();
    // Starting a running timer restarts it: with a web service, keys at 0, 200 and 400 ms lead to
    // one search at 700 ms. The offline delay of 0 still goes through the event loop.
    m_typingTimer->start(web ? kTypingDelayMilliseconds : 0);
}

// Stops pending work only; the stored results and an open window stay as they are.
void ZMMapSearchWindowController::stopMapSearch()
{
    m_typingTimer->stop();
    m_geocoder->cancel();
    m_reloadTimer->stop();
}

void ZMMapSearchWindowController::geocoderFinished(const QList<VKPlacemark> &placemarks, const VKError &error)
{
    // An error discards the suggestions, so results of an earlier text do not stay beside it.
    m_suggestions = error.isNull() ? placemarks : QList<VKPlacemark>();
    m_searchError = error;
    scheduleReloadData();
}

void ZMMapSearchWindowController::scheduleReloadData()
{
    m_reloadTimer->start();
}

void ZMMapSearchWindowController::reloadData()
{
    // The method can also be called directly, and then a reload still waiting would only repeat
    // the work.
    m_reloadTimer->stop();
    const bool hasResults = !m_suggestions.isEmpty() || !m_searchError.isNull();
    // Hiding leaves m_shouldShowResults alone, so the window can open again when later results
    // arrive.
    if (m_places.isEmpty() && !hasResults) {
        hideResults();
        return;
    }
    // Built on the first results and reused afterwards. The flags and focus policies below keep
    // the keyboard in the search field while the list is open.
    if (!m_window) {
        m_window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        m_window->setObjectName(QStringLiteral("mapSearchResultsWindow"));
        m_window->setAttribute(Qt::WA_ShowWithoutActivating);
        m_window->setFocusPolicy(Qt::NoFocus);
        auto *layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *view = new ResultsView(m_window);
        // Capturing this is sound because the destructor deletes the window, and the view with it.
        view->choose = [this] { sendSelection(); };
        m_resultsView = view;
        m_resultsView->setObjectName(QStringLiteral("mapSearchResultsView"));
        m_resultsView->setHeaderHidden(true);
        m_resultsView->setRootIsDecorated(false);
        m_resultsView->setIndentation(7);
        m_resultsView->setFocusPolicy(Qt::NoFocus);
        m_resultsView->setMouseTracking(true);
        m_resultsView->setItemDelegate(new RowDelegate(m_resultsView));
        m_resultsView->setSelectionMode(QAbstractItemView::SingleSelection);
        layout->addWidget(m_resultsView);
        connect(m_resultsView, &QTreeWidget::itemSelectionChanged, this, &ZMMapSearchWindowController::previewSelection);
    }
    // Clearing the rows would otherwise report a selection change, and previewSelection would
    // overwrite the field while the user types.
    const QSignalBlocker blocker(m_resultsView);
    m_resultsView->clear();
    const auto header = [this](const char *title) {
        auto *item = new QTreeWidgetItem(m_resultsView, {zm_localizedString(title)});
        item->setData(0, kKindRole, int(RowKind::Header));
        // Without ItemIsSelectable the mouse handlers of ResultsView skip the row.
        item->setFlags(Qt::ItemIsEnabled);
        QFont font = item->font(0);
        font.setBold(true);
        font.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.85));
        item->setFont(0, font);
        return item;
    };
    if (!m_places.isEmpty()) {
        QTreeWidgetItem *placesHeader = header("PLACES");
        for (int i = 0; i < m_places.size(); ++i) {
            Place *place = m_places[i];
            auto *item = new QTreeWidgetItem(placesHeader, {place->zm_name()});
            item->setData(0, kSecondaryTextRole, place->zm_description());
            item->setData(0, kKindRole, int(RowKind::Place));
            // placemarkForItem uses this index to find the place again in m_places.
            item->setData(0, kIndexRole, i);
        }
    }
    // An error takes the place of the suggestions; the saved places above it are still listed and
    // can be chosen.
    if (!m_searchError.isNull()) {
        QTreeWidgetItem *errorHeader = header("ERROR");
        auto *item = new QTreeWidgetItem(errorHeader, {m_searchError.message()});
        item->setData(0, kKindRole, int(RowKind::Error));
        item->setFlags(Qt::ItemIsEnabled);
    } else if (!m_suggestions.isEmpty()) {
        QTreeWidgetItem *suggestionsHeader = header("SUGGESTIONS");
        for (int i = 0; i < m_suggestions.size(); ++i) {
            const QString second = secondLine(m_suggestions[i]);
            const QString name = nameOf(m_suggestions[i]);
            auto *item = new QTreeWidgetItem(suggestionsHeader, {name});
            // A place whose name, locality and country are all "Monaco" has the second line
            // "Monaco" too. It is left out, and the delegate draws a single line.
            if (second != name)
                item->setData(0, kSecondaryTextRole, second);
            item->setData(0, kKindRole, int(RowKind::Suggestion));
            item->setData(0, kIndexRole, i);
        }
    }
    // New tree items start collapsed, while allRows and the height computed in showResults count
    // the children as visible.
    m_resultsView->expandAll();
    // Results that arrive after the user has left the field are stored in the rows but do not open
    // the window.
    if (m_shouldShowResults && fieldHasFocus())
        showResults();
}

// ---- Rows --------------------------------------------------------------------------------------------------

QList<QTreeWidgetItem *> ZMMapSearchWindowController::allRows() const
{
    // Flattens the tree into the row numbers used by selectedRow and selectRow. With two places
    // and three suggestions, 0 is the places header, 1 and 2 the places, 3 the second header and 4
    // to 6 the suggestions. Empty until the window is built.
    QList<QTreeWidgetItem *> rows;
    if (!m_resultsView)
        return rows;
    for (int i = 0; i < m_resultsView->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = m_resultsView->topLevelItem(i);
        rows << top;
        for (int j = 0; j < top->childCount(); ++j)
            rows << top->child(j);
    }
    return rows;
}

QList<QPair<ZMMapSearchWindowController::RowKind, QString>> ZMMapSearchWindowController::rows() const
{
    QList<QPair<RowKind, QString>> result;
    for (QTreeWidgetItem *item : allRows())
        result.append({RowKind(item->data(0, kKindRole).toInt()), item->text(0)});
    return result;
}

bool ZMMapSearchWindowController::isSelectable(QTreeWidgetItem *item) const
{
    const auto kind = RowKind(item->data(0, kKindRole).toInt());
    return kind == RowKind::Place || kind == RowKind::Suggestion;
}

int ZMMapSearchWindowController::selectedRow() const
{
    const QList<QTreeWidgetItem *> rows = allRows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i]->isSelected())
            return i;
    return -1;
}

void ZMMapSearchWindowController::selectRow(int row)
{
    const QList<QTreeWidgetItem *> rows = allRows();
    // A row out of range, a header or the error row clears the selection instead.
    if (row < 0 || row >= rows.size() || !isSelectable(rows[row])) {
        if (m_resultsView)
            m_resultsView->clearSelection();
        return;
    }
    m_resultsView->clearSelection();
    rows[row]->setSelected(true);
    m_resultsView->scrollToItem(rows[row]);
}

void ZMMapSearchWindowController::selectNext()
{
    // With nothing selected, selectedRow is -1 and the scan starts at row 0. Headers are skipped,
    // and on the last selectable row nothing changes: there is no wrap-around.
    const QList<QTreeWidgetItem *> rows = allRows();
    for (int i = selectedRow() + 1; i < rows.size(); ++i)
        if (isSelectable(rows[i])) {
            selectRow(i);
            return;
        }
}

void ZMMapSearchWindowController::selectPrevious()
{
    const int selected = selectedRow();
    if (selected < 0)
        return;
    const QList<QTreeWidgetItem *> rows = allRows();
    // Row 0 is always a header, so the scan ends at 1 and the first selectable row stays selected.
    for (int i = selected - 1; i >= 1; --i)
        if (isSelectable(rows[i])) {
            selectRow(i);
            return;
        }
}

std::shared_ptr<ZMPlacemark> ZMMapSearchWindowController::placemarkForItem(QTreeWidgetItem *item) const
{
    if (!item)
        return nullptr;
    // Reads as 0 on header and error rows, which the switch turns away before the index is used.
    const int index = item->data(0, kIndexRole).toInt();
    switch (RowKind(item->data(0, kKindRole).toInt())) {
    case RowKind::Place:
        // The index is checked because a new search replaces m_places before the timer rebuilds
        // the rows, so a row can briefly outlive its entry. Suggestions are checked for the same
        // reason.
        return index < m_places.size() ? ZMMapViewController::placemarkForObject(m_places[index]) : nullptr;
    case RowKind::Suggestion: {
        if (index >= m_suggestions.size())
            return nullptr;
        const VKPlacemark &found = m_suggestions[index];
        auto placemark = std::make_shared<Placemark>();
        placemark->name = nameOf(found);
        placemark->location = {found.coordinate().latitude, found.coordinate().longitude};
        placemark->altitude = found.altitude();
        placemark->locality = found.locality();
        placemark->administrativeArea = found.administrativeArea();
        placemark->country = found.country();
        placemark->ISOcountryCode = found.countryCode();
        return placemark;
    }
    default:
        return nullptr;
    }
}

void ZMMapSearchWindowController::previewSelection()
{
    if (!isShowingResults())
        return;
    const QList<QTreeWidgetItem *> rows = allRows();
    const int selected = selectedRow();
    std::shared_ptr<ZMPlacemark> placemark = selected >= 0 ? placemarkForItem(rows[selected]) : nullptr;
    // With no usable selection the typed text comes back; an empty name leaves the field as it is.
    const QString text = placemark ? placemark->zm_name() : m_searchString;
    if (!text.isEmpty())
        setFieldText(text);
}

void ZMMapSearchWindowController::sendSelection()
{
    if (!isShowingResults())
        return;
    const QList<QTreeWidgetItem *> rows = allRows();
    const int selected = selectedRow();
    std::shared_ptr<ZMPlacemark> placemark = selected >= 0 ? placemarkForItem(rows[selected]) : nullptr;
    // Return without a selection takes the first saved place, or else the first suggestion. If
    // only an error is listed, nothing is sent and the window stays open.
    if (!placemark && !m_places.isEmpty())
        placemark = ZMMapViewController::placemarkForObject(m_places.first());
    if (!placemark && m_searchError.isNull() && !m_suggestions.isEmpty()) {
        for (QTreeWidgetItem *row : rows)
            if (RowKind(row->data(0, kKindRole).toInt()) == RowKind::Suggestion) {
                placemark = placemarkForItem(row);
                break;
            }
    }
    if (!placemark)
        return;
    // Cleared before hiding, so a reload still waiting cannot open the list again.
    m_shouldShowResults = false;
    hideResults();
    if (m_delegate)
        m_delegate->mapSearchWindowControllerDidSelectPlacemark(this, placemark);
    // Only the field gets the chosen name; m_searchString keeps the typed text, which
    // showSuggestions puts back later.
    if (!placemark->zm_name().isEmpty())
        setFieldText(placemark->zm_name());
}

// ---- Field events ------------------------------------------------------------------------------------------

bool ZMMapSearchWindowController::fieldHasFocus() const
{
    return m_searchField && m_searchField->hasFocus();
}

void ZMMapSearchWindowController::setFieldText(const QString &text)
{
    if (!m_searchField)
        return;
    // Makes textChanged ignore this change, so a preview is not taken for typing.
    m_isChangingSearchField = true;
    m_searchField->setText(text);
    m_isChangingSearchField = false;
}

void ZMMapSearchWindowController::textChanged()
{
    if (m_isChangingSearchField)
        return;
    m_edited = true;
    // Set before the search, because the reload it schedules checks this flag to open the window.
    m_shouldShowResults = true;
    performMapSearch();
}

void ZMMapSearchWindowController::editingEnded()
{
    m_shouldShowResults = false;
    hideResults();
    // Emptying the field and leaving it withdraws the choice, which the delegate learns through a
    // null placemark. With text left in the field the results are kept, so showSuggestions can
    // show them without a new search.
    if (m_searchField && m_searchField->text().isEmpty()) {
        m_places.clear();
        m_suggestions.clear();
        m_searchError = VKError();
        if (m_delegate)
            m_delegate->mapSearchWindowControllerDidSelectPlacemark(this, nullptr);
    }
}

void ZMMapSearchWindowController::showSuggestions()
{
    if (!fieldHasFocus())
        return;
    m_shouldShowResults = true;
    // With nothing stored yet a search is started, and reloadData opens the window once there are
    // results.
    if (m_places.isEmpty() && m_suggestions.isEmpty() && m_searchError.isNull()) {
        performMapSearch();
        return;
    }
    // After a preview or a choice the field holds a name; the typed text returns so that it
    // matches the list.
    if (!m_searchString.isEmpty() && m_searchString != m_searchField->text())
        setFieldText(m_searchString);
    showResults();
}

bool ZMMapSearchWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_searchField) {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton
            && m_searchField->isEnabled() && m_searchField->isVisible()) {
            QPointer<ZMMapSearchWindowController> self(this);
            // The filter sees the press before the field does. The delay lets the field handle it
            // and take the focus, which showSuggestions requires.
            QTimer::singleShot(200, this, [self] {
                if (self)
                    self->showSuggestions();
            });
        } else if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // With the list hidden, Up goes on to the field as usual.
            if (key->key() == Qt::Key_Up && isShowingResults()) {
                selectPrevious();
                return true;
            }
            if (key->key() == Qt::Key_Down) {
                if (isShowingResults())
                    selectNext();
                else
                    showSuggestions();
                return true;
            }
            // Consumed even when the list is hidden, in which case sendSelection does nothing; the
            // field itself never sees Return.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                sendSelection();
                return true;
            }
            // Consumed only while the list is open, so a second Escape reaches the field.
            if (key->key() == Qt::Key_Escape && isShowingResults()) {
                m_shouldShowResults = false;
                hideResults();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut && m_window && QApplication::activeWindow() == m_window) {
            // The results window never keeps the focus: give it back to the field's window.
            if (QWidget *fieldWindow = m_searchField->window()) {
                QApplication::setActiveWindow(fieldWindow);
                m_searchField->setFocus(Qt::OtherFocusReason);
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Editing ends only where it began (a change of the text); a mere visit hides the list.
            if (m_edited) {
                // Reset first, so that one edit ends only once even if the delegate moves the
                // focus.
                m_edited = false;
                editingEnded();
            } else {
                m_shouldShowResults = false;
                hideResults();
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void ZMMapSearchWindowController::vkParentWindowReceivedClickEvent(ZMParentWindow *, QMouseEvent *event)
{
    // A click in the field itself keeps the search (the field's own filter shows it again).
    if (m_searchField && m_searchField->isVisible()
        && m_searchField->rect().contains(m_searchField->mapFromGlobal(event->globalPosition().toPoint())))
        return;
    m_shouldShowResults = false;
    // Losing the focus runs the FocusOut branch of eventFilter, which ends an edit. The
    // hideResults below covers a field that had no focus, and repeating it does no harm.
    if (m_searchField && m_searchField->hasFocus())
        m_searchField->clearFocus();
    hideResults();
}

// ---- The results window ------------------------------------------------------------------------------------

bool ZMMapSearchWindowController::isShowingResults() const
{
    return m_window && m_window->isVisible();
}

// For a field at (100, 200) of 250 by 24, the frame starts at (106, 229) and is 300 wide. With 500
// of room and content of 1000, the height is 640, which ends at 869; if the screen ends at 700, it
// is cut to 471. Content shorter than 640 keeps its own height when it fits on the screen.
QRect ZMMapSearchWindowController::resultsFrame(const QRect &field, int contentHeight, int roomBelowField, int screenBottom)
{
    const int width = std::max(field.width() - 12, 300);
    const int left = field.x() + 6;
    const int top = field.y() + field.height() + 5;
    int height = std::min(std::max(roomBelowField - 5, 640), contentHeight);
    if (top + height > screenBottom)
        height = std::max(screenBottom - top, 300);
    return QRect(left, top, width, height);
}

void ZMMapSearchWindowController::showResults()
{
    if (!m_window || !m_searchField || (m_places.isEmpty() && m_suggestions.isEmpty() && m_searchError.isNull()))
        return;
    // Five places under their header give 27 + 22 + 5 * 34 = 219.
    int content = 27;
    for (QTreeWidgetItem *row : allRows())
        content += RowKind(row->data(0, kKindRole).toInt()) == RowKind::Header ? kHeaderHeight : kRowHeight;
    QWidget *fieldWindow = m_searchField->window();
    const QRect field(m_searchField->mapToGlobal(QPoint(0, 0)), m_searchField->size());
    // Space between the field's lower edge and the bottom of its window: 640 for a window 700 high
    // whose field ends at 60.
    const int room = fieldWindow->height() - m_searchField->mapTo(fieldWindow, QPoint(0, m_searchField->height())).y();
    QScreen *screen = fieldWindow->screen();
    // Without a screen the limit is set so far down that it does not shorten the list.
    const int screenBottom = screen ? screen->availableGeometry().bottom() : field.bottom() + 10000;
    m_window->setGeometry(resultsFrame(field, content, room, screenBottom));
    // Attached once per parent, so that the single removal in hideResults matches. A field in
    // another kind of window still gets its list, just not attached.
    if (auto *parent = qobject_cast<ZMParentWindow *>(fieldWindow); parent && m_attachedTo != parent) {
        parent->vkAddChildWindowController(this);
        m_attachedTo = parent;
    }
    m_window->show();
    m_window->raise();
    // Some platforms activate a new window anyway; the keyboard stays with the field.
    if (QApplication::activeWindow() == m_window) {
        QApplication::setActiveWindow(fieldWindow);
        m_searchField->setFocus(Qt::OtherFocusReason);
    }
}

void ZMMapSearchWindowController::hideResults()
{
    // Forgetting the parent makes repeated calls harmless. The window and rows are kept for the
    // next showing, and callers that want the list to stay closed clear m_shouldShowResults
    // themselves.
    if (m_attachedTo) {
        m_attachedTo->vkRemoveChildWindowController(this);
        m_attachedTo = nullptr;
    }
    if (m_window)
        m_window->hide();
}
