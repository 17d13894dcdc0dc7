#pragma once
// ZMPlacesWindowController: the one places window of the program: the outline of groups and places
// on the left (ZMPlacesListViewController), the editor of the selection on the right
// (ZMPlacesDetailViewController), in a split view whose sizes are kept under "Places7".
//
// Other parts of the program open it to make a place: createPlaceWithLatitude (named by the
// geocoder), createPlaceFromPlacemark (a geocoder's placemark, a waypoint or a place) and
// createPlaceFromImage. Undo and Redo (Ctrl+Z, Ctrl+Shift+Z, and the window's context menu, named
// after the step: "Undo Rename") act on the places store's undo manager. Actions sent to the
// window reach the list and the editor. The store is saved when the window closes or loses focus
// and after the selection changes; closing first ends the editing of a field.

#include <QObject>
#include <QPointer>
#include <QTimer>

class Image;
class Place;
class Placemark;
class QWidget;
class UndoManager;
class WayPoint;
class ZMPlacesDetailViewController;
class ZMPlacesListViewController;
class ZMSplitViewController;

class ZMPlacesWindowController : public QObject
{
    Q_OBJECT
public:
    static inline const QString SplitAutosaveName = QStringLiteral("Places7");

    static ZMPlacesWindowController *sharedPlacesWindowController();

    explicit ZMPlacesWindowController(QObject *parent = nullptr);
    ~ZMPlacesWindowController() override;

    // The window, built on first use and kept.
    QWidget *window();
    Q_INVOKABLE void showWindow(QObject *sender = nullptr);

    ZMSplitViewController *splitViewController();
    ZMPlacesListViewController *listViewController();
    ZMPlacesDetailViewController *detailViewController();
    UndoManager *undoManager() const;

    // Show the window and make a place there (see the class comment).
    Place *createPlaceWithLatitude(double latitude, double longitude);
    Place *createPlaceFromPlacemark(const Placemark &placemark);
    Place *createPlaceFromPlacemark(const WayPoint *wayPoint);
    Place *createPlaceFromPlacemark(const Place *place);
    Place *createPlaceFromImage(const Image *image);

    // Ends editing in the window; false when a field refuses to give up its edit or holds a
    // text it refused (the window then comes to the front with the focus in that field and its
    // note shown). Closing the window asks it, and so does quitting, before any project closes.
    bool commitEditing();
    // commitEditing, as the window is about to close.
    bool windowShouldClose();
    // Saves the places store on the next turn of the event loop (once, however often asked).
    void scheduleSave();

    Q_INVOKABLE void undo(QObject *sender = nullptr);
    Q_INVOKABLE void redo(QObject *sender = nullptr);
    // Actions without a target go to the list and the editor, in that order.
    Q_INVOKABLE QObject *supplementalTargetForAction(const QByteArray &action, QObject *sender);

private:
    void buildWindow();
    void selectionChanged();

    QPointer<QWidget> m_window;
    ZMSplitViewController *m_splitViewController = nullptr;
    ZMPlacesListViewController *m_listViewController = nullptr;
    ZMPlacesDetailViewController *m_detailViewController = nullptr;
    QTimer m_saveTimer;
};
