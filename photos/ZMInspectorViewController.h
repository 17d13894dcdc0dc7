#pragma once
// The photo inspector of the project window: shows and edits the photos selected in the window's
// photo list. At the top the photo's name, its preview (decoded off the main thread; "Multiple
// Files" for several photos) with previous/next buttons that walk the list, and its time with the
// time-zone badge; below, tabs of fields (position and motion, places and texts, weather, files).
//
// Every field shows the value the selected photos share, "Multiple Values" when they differ, and
// writes into all of them as one undo step, but only when the user changed it (a field that only
// had the focus writes nothing). Numeric fields use the formatters of the user's units and are
// reformatted at once when a unit setting changes. The latitude and longitude fields offer "Paste
// Coordinates", the country fields "Update Country" / "Update Country Code" (derived from the
// other field through the country table), enabled only when there is something to paste or
// derive.
//
// The tab shown is kept in the user default "inspectorSelectedTabIndex" (1 at first).

#include "model/ZMImagesDraggingSource.h"
#include "photos/ZMInspectorKeywords.h"
#include "photos/ZMInspectorSharedValues.h"
#include "ui/ZMDragSourceImageView.h"
#include "ui/ZMMainWindowViewController.h"
#include "ui/ZMTokenField.h"

#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>

class ArrayController;
class Place;
class QMimeData;
class WayPoint;
class Formatter;
class Image;
class ManagedObject;
class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class VKCoalescedCall;
class ZMBadgeButtonTextField;
class ZMDragSourceImageView;
class ZMInspectorAutocompletionHelper;
class ZMTokenField;

class ZMInspectorViewController : public ZMMainWindowViewController,
                                  public ZMTokenFieldDelegate,
                                  public ZMDragSourceImageViewDelegate,
                                  public ZMImagesDraggingSource
{
    Q_OBJECT
public:
    static inline const QString SelectedTabIndexKey = QStringLiteral("inspectorSelectedTabIndex");
    static constexpr int TabCount = 4;

    explicit ZMInspectorViewController(QWidget *parent = nullptr);
    ~ZMInspectorViewController() override;

    // Follows the photo selection of the new controller's photo list.
    void setMainWindowController(ZMProjectWindow *controller) override;
    void persistConfiguration(ManagedObjectContext *context) override;

    // The photos the inspector edits (the window's selected photos) and the one photo when exactly
    // one is selected.
    QList<Image *> selectedImages() const;
    Image *selectedImage() const { return m_selectedImage; }

    // ---- Views ----
    QLabel *selectionLabel() const { return m_selectionLabel; }
    QString selectionText() const;
    ZMDragSourceImageView *imageView() const { return m_imageView; }
    QToolButton *previousButton() const { return m_previousButton; }
    QToolButton *nextButton() const { return m_nextButton; }
    QTabWidget *tabView() const { return m_tabView; }
    ZMBadgeButtonTextField *timestampField() const { return m_timestampField; }
    // The field of an Image attribute ("latitude", "city", "label", "artist" ...), or nullptr.
    QLineEdit *fieldForKey(const QString &key) const;
    QPlainTextEdit *descriptionsTextView() const { return m_descriptionsTextView; }
    ZMTokenField *keywordsField() const { return m_keywordsField; }
    QAction *editorButton(const QString &key) const;
    // The completion of a place-name field ("location", "city", "province", "country",
    // "countryCode").
    ZMInspectorAutocompletionHelper *autocompletionHelper(const QString &key) const;
    QPushButton *removeMasterPathButton() const { return m_removeMasterPathButton; }
    QPushButton *removeAlternatePathButton() const { return m_removeAlternatePathButton; }

    // ---- Tabs ----
    int selectedTabIndex() const { return m_selectedTabIndex; }
    void setSelectedTabIndex(int index);
    // The tab a stored default stands for (not a number or out of range: 1).
    static int tabIndexForDefault(const QVariant &value);

    // ---- Preview ----
    // The pixel size a preview is decoded at for a preview view of `viewSize` points: twice the
    // larger side, at least 620 and at most 2048 (620 without a view).
    static int previewMaxPixelSize(const QSize &viewSize);
    // Schedules one preview update on the next turn of the event loop.
    void schedulePreviewUpdate();
    void updatePreviewImage();
    // The path whose preview is shown or loading (empty: none).
    QString previewPath() const { return m_previewPath; }
    bool isLoadingPreview() const { return m_previewLoads > 0; }
    // Whether the preview shows an image (a photo's or "Multiple Files").
    bool hasPreviewImage() const;
    bool showsMultipleFiles() const { return m_showsMultipleFiles; }
    // The decoder of previews (the photo subsystem's by default); tests slow it down.
    using PreviewLoader = std::function<QImage(const QString &path, int maxPixelSize)>;
    static void setPreviewLoader(PreviewLoader loader);

    // ---- Values ----
    // The value the selected photos share for `key`, or invalid (check isMultipleValues).
    QVariant sharedValue(const QString &key, bool *multiple = nullptr) const;
    // The country code of the country the selected photos share (empty: none), and the country
    // name of the code they share.
    QString derivedCountryCode() const;
    QString derivedCountry() const;
    bool canRemoveMasterPaths() const;
    // Sets `value` on every selected photo as one undo step named `actionName`.
    void setValueOnSelectedImages(const QString &key, const QVariant &value, const QString &actionName = QString());
    // Reloads every field from the selection (an edit in progress is kept).
    void updateFields();
    // A selection of more photos than this has its values gathered over later turns of the event
    // loop, a step of about `SharedValueComparisonsPerTurn` values a turn, and shown once all are
    // known; its keywords follow on a turn of their own.
    static constexpr qsizetype ValuesAtOnceLimit = 2000;
    static constexpr qsizetype SharedValueComparisonsPerTurn = 150000;
    // Whether the values of the selection are still being gathered.
    bool isGatheringValues() const;
    // Formats the numeric fields with the unit settings now.
    void applyUnitFormatters();

    // ---- Actions ----
    Q_INVOKABLE void selectInspectorTab(QObject *sender);
    Q_INVOKABLE void selectNextPreviousImage(QObject *sender);
    Q_INVOKABLE void updateCountryName(QObject *sender);
    Q_INVOKABLE void updateCountryCode(QObject *sender);
    Q_INVOKABLE void inspectorRevealPreviewInFinder(QObject *sender);
    Q_INVOKABLE void inspectorRevealMasterInFinder(QObject *sender);
    Q_INVOKABLE void inspectorRevealAlternatMasterInFinder(QObject *sender);
    Q_INVOKABLE void removeMasterPath(QObject *sender);
    Q_INVOKABLE void removeAlternateMasterPath(QObject *sender);
    Q_INVOKABLE void timeZoneBadgeAction(QObject *sender);
    Q_INVOKABLE bool validateMenuItem(QObject *item);

    // ---- Keywords ----
    // Rebuilds the keyword state and the field from the selected photos.
    void loadImageKeywords();
    const ZMInspectorKeywords &keywords() const { return m_keywords; }
    // Commits the field's tokens into the selected photos (one undo step).
    void setKeywordStrings(const QStringList &tokens);
    bool drawFadedToken(ZMTokenField *field, const QVariant &object) override;
    QStringList completionsForSubstring(ZMTokenField *field, const QString &substring, int tokenIndex, int *selectedIndex) override;
    QVariantList shouldAddObjects(ZMTokenField *field, const QVariantList &objects, int index) override;
    void tokenFieldTextDidChange(ZMTokenField *field) override;

    // ---- Drag and drop ----
    // Drops: one waypoint dragged from this window's waypoint list links the selected photos to
    // it; one saved place is applied to them. Whether a drag of `data` from `source` may drop.
    bool validateInspectorDrop(const QMimeData *data, QObject *source) const;
    bool performInspectorDrop(const QMimeData *data, QObject *source);
    bool wayPointWasDropped(WayPoint *wayPoint);
    bool placeWasDropped(Place *place);
    // A drag from the preview drags the selected photos.
    bool dragSourceImageView(ZMDragSourceImageView *view, QMouseEvent *mouseDownEvent) override;
    // The picture of that drag: the project window's drag images made now when not cached, a
    // file icon for a photo without one.
    QPixmap dragPixmapForImages(const QList<Image *> &images);
    QList<Image *> draggedImages() const override { return m_draggedImages; }

    // Reveals `path` ("~" expanded) in the file manager; nothing for an empty path.
    static void revealPath(const QString &path);

signals:
    // The preview shown changed (an image arrived, or it was cleared).
    void previewImageChanged();

protected:
    void applyDateFormatter() override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Runs `change` on the selected photos as one undoable step named `actionName` (none: the
    // manager's own name).
    void changeSelectedImages(const QString &actionName, const std::function<void(const QList<Image *> &)> &change);
    // The note for a field that refused `error`'s text: the reason and an example of what to type,
    // written by the field's formatter.
    static QString refusalNote(const QString &key, const Formatter &formatter, const QString &error);

    struct Field
    {
        QString key;
        QLineEdit *edit = nullptr;
        // Formats and reads the value (nullptr: plain text).
        std::function<const Formatter *()> formatter;
    };

    void buildView();
    QWidget *buildPositionTab();
    QWidget *buildPlacesTab();
    QWidget *buildWeatherTab();
    QWidget *buildFilesTab();
    QLineEdit *addField(QWidget *parent, const QString &key, std::function<const Formatter *()> formatter, QLineEdit *edit = nullptr);
    QAction *addEditorButton(QLineEdit *field, const QString &key, const QString &toolTip, const QIcon &icon,
                             std::function<void()> action, std::function<bool()> enabled);
    void updateEditorButtons();
    void showField(Field &field);
    // Reads `text` typed into `field` as its formatter does (a date over the one shown); the
    // plain text for a field without one. False, with the note to show, when it does not read.
    bool readField(const Field &field, const QString &text, QVariant *value, QString *note) const;
    void commitField(Field &field);
    // The name of the undo step that writes the value of `field`.
    QString undoActionName(const QWidget *field) const;
    void commitDescription();
    void selectionDidChange();
    // The keys whose shared values the fields, the description, the badge and the editor buttons show.
    QStringList shownKeys() const;
    // Takes one step of the walk over a large selection's values; shows them when it is done.
    void gatherValues();
    // Shows the values of m_sharedValues, a complete walk over the selection.
    void showValues();
    void updateNavigationButtons();
    void updatePathButtons();
    void observeController(ArrayController *controller);
    void showPreview(const QImage &image);
    void showMultipleFiles();

    QPointer<ArrayController> m_observedController;
    QList<QMetaObject::Connection> m_connections;
    Image *m_selectedImage = nullptr;
    mutable QList<ManagedObject *> m_selectionSource; // the controller's list m_selectedImages came from
    mutable QList<Image *> m_selectedImages;

    QLabel *m_selectionLabel = nullptr;
    ZMDragSourceImageView *m_imageView = nullptr;
    QToolButton *m_previousButton = nullptr;
    QToolButton *m_nextButton = nullptr;
    ZMBadgeButtonTextField *m_timestampField = nullptr;
    QTabWidget *m_tabView = nullptr;
    QList<Field> m_fields;
    QList<ZMInspectorAutocompletionHelper *> m_autocompletionHelpers;
    QHash<QString, QAction *> m_editorButtons;
    QHash<QAction *, std::function<bool()>> m_editorButtonStates;
    QPlainTextEdit *m_descriptionsTextView = nullptr;
    QString m_descriptionShown;
    ZMTokenField *m_keywordsField = nullptr;
    QLabel *m_masterPathLabel = nullptr;
    QLabel *m_alternatePathLabel = nullptr;
    QPushButton *m_removeMasterPathButton = nullptr;
    QPushButton *m_removeAlternatePathButton = nullptr;
    int m_selectedTabIndex = 1;

    VKCoalescedCall *m_previewCall = nullptr;
    VKCoalescedCall *m_fieldsCall = nullptr;
    VKCoalescedCall *m_valuesCall = nullptr;
    VKCoalescedCall *m_keywordsCall = nullptr;
    ZMInspectorSharedValues m_sharedValues;
    // While the fields are filled from m_sharedValues, sharedValue() answers from it.
    bool m_showingSharedValues = false;
    QString m_previewPath;
    int m_previewLoads = 0;
    quint64 m_previewGeneration = 0;
    bool m_showsMultipleFiles = false;
    ZMInspectorKeywords m_keywords;
    QList<Image *> m_draggedImages;
    bool m_pushedCursor = false;
    bool m_editingKeywords = false;
    // The fields are shown again for a change of the selected photos' values, not of the selection.
    bool m_keepRefusedTexts = false;
};
