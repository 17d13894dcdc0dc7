#pragma once
// The search field of a map and its results window. As the user types, a window drops down under
// the field with up to two sections: the saved places whose texts contain every typed word
// ("PLACES", through the places store's search) and places found for the text in the region the
// map shows ("SUGGESTIONS", through VKForwardGeocoder: the web service chosen for reverse
// geocoding when it offers a search and its credential is set, 0.3 s after typing stops; else the
// offline city database), or "ERROR" when the search service cannot be reached. The pointer or the
// arrow keys select a row, the field previews the selected name, and Return or a click hands the
// chosen placemark to the delegate.
//
// The results window is a frameless tool window that never takes the keyboard focus; it is
// attached to the field's window (ZMParentWindow::vkAddChildWindowController) and hides on any
// click in that window. Main thread only.

#include "map/MapGeometry.h"
#include "model/ZMPlacemark.h"
#include "reversegeocode/VKError.h"
#include "reversegeocode/VKPlacemark.h"
#include "ui/ZMParentWindow.h"

#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>

class Place;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class VKForwardGeocoder;
class ZMMapSearchWindowController;

class ZMMapSearchDelegate
{
public:
    virtual ~ZMMapSearchDelegate() = default;
    // The region that biases the search (normally the map's visible region).
    virtual CoordinateRegion mapRegionForMapSearchWindowController(ZMMapSearchWindowController *controller) = 0;
    // The user chose a placemark, or emptied the field (nullptr).
    virtual void mapSearchWindowControllerDidSelectPlacemark(ZMMapSearchWindowController *controller,
                                                             std::shared_ptr<ZMPlacemark> placemark) = 0;
};

// The search field: tells its controller when it takes the keyboard focus.
class ZMMapSearchField : public QLineEdit
{
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void didBecomeFirstResponder();

protected:
    void focusInEvent(QFocusEvent *event) override;
};

class ZMMapSearchWindowController : public QObject, public ZMChildWindowController
{
    Q_OBJECT
public:
    // One row of the results window.
    enum class RowKind { Header, Place, Suggestion, Error };

    ZMMapSearchWindowController(QLineEdit *searchField, ZMMapSearchDelegate *delegate);
    ~ZMMapSearchWindowController() override;

    QLineEdit *searchField() const { return m_searchField; }
    int maxPlacesCount() const { return m_maxPlacesCount; }
    void setMaxPlacesCount(int count) { m_maxPlacesCount = count; }
    bool requiresValidLocation() const { return m_requireValidLocation; }
    void setRequiresValidLocation(bool flag) { m_requireValidLocation = flag; }

    // The saved places whose texts contain every word of `text` (empty text: every enabled place),
    // at most `limit` (-1: no limit); installed by the saved places. Without it the places section
    // stays empty.
    using PlacesSearch = std::function<QList<Place *>(const QString &text, bool requireValidLocation, int limit)>;
    static void setPlacesSearch(PlacesSearch search);
    // The options of the web search (service name and credential) from the reverse-geocoding
    // settings: the service "rgServiceName" names when it offers a search, with the user's own
    // credential for it from the credential store; empty (the offline search) otherwise.
    static QVariantMap searchOptions();
    // Delay before a web search once typing stops (milliseconds).
    static constexpr int kTypingDelayMilliseconds = 300;

    QString searchString() const { return m_searchString; }
    QList<Place *> places() const { return m_places; }
    QList<VKPlacemark> suggestions() const { return m_suggestions; }
    VKError searchError() const { return m_searchError; }
    bool isShowingResults() const;
    QWidget *resultsWindow() const { return m_window; }
    QTreeWidget *resultsView() const { return m_resultsView; }
    // Rows in order (headers included): kind and title.
    QList<QPair<RowKind, QString>> rows() const;
    int selectedRow() const;
    void selectRow(int row);

    void performMapSearch();
    void performPlaceSearch(const QString &text);
    void performMapSearch(const QString &text, const CoordinateRegion &region);
    void stopMapSearch();
    void scheduleReloadData();
    void reloadData();
    void showSuggestions();
    void showResults();
    void hideResults();
    void selectPrevious();
    void selectNext();
    void sendSelection();

    // ZMChildWindowController
    QWidget *childWindow() const override { return m_window; }
    void vkParentWindowReceivedClickEvent(ZMParentWindow *window, QMouseEvent *event) override;

    // The window's frame for a field rectangle (screen coordinates), content height, room below the
    // field and the bottom of its screen.
    static QRect resultsFrame(const QRect &fieldOnScreen, int contentHeight, int roomBelowField, int screenBottom);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void textChanged();
    void editingEnded();
    void geocoderFinished(const QList<VKPlacemark> &placemarks, const VKError &error);
    bool fieldHasFocus() const;
    void setFieldText(const QString &text);
    std::shared_ptr<ZMPlacemark> placemarkForItem(QTreeWidgetItem *item) const;
    void previewSelection();
    bool isSelectable(QTreeWidgetItem *item) const;
    QList<QTreeWidgetItem *> allRows() const;

    QPointer<QLineEdit> m_searchField;
    ZMMapSearchDelegate *m_delegate = nullptr;
    int m_maxPlacesCount = 5;
    bool m_requireValidLocation = false;
    QString m_searchString;
    bool m_isChangingSearchField = false;
    bool m_edited = false; // the user changed the text since the field took the focus
    bool m_shouldShowResults = false;
    QList<Place *> m_places;
    QList<VKPlacemark> m_suggestions;
    VKError m_searchError;
    std::unique_ptr<VKForwardGeocoder> m_geocoder;
    QTimer *m_reloadTimer = nullptr;
    QTimer *m_typingTimer = nullptr;
    CoordinateRegion m_pendingRegion;
    QWidget *m_window = nullptr;
    QTreeWidget *m_resultsView = nullptr;
    QPointer<ZMParentWindow> m_attachedTo;
};
