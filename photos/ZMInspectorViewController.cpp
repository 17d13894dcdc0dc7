/*
 * Shows the values that the selected photos share and writes edits back to the whole selection. A
 * selection change enters at selectionDidChange, which reads a small selection at once through
 * updateFields and walks a large one over several turns through gatherValues; both paths end in
 * showValues. Typed text leaves through commitField or commitDescription to
 * setValueOnSelectedImages, where values other than the timestamp are written inside one undo
 * group, and the photos' change signals then schedule a single reload. Previews are decoded on a
 * thread pool and return to the main thread with a generation number that exposes late ones. Until
 * setMainWindowController supplies a photo controller, the selection is empty.
 */
#include "photos/ZMInspectorViewController.h"

#include <QKeyEvent>
#include <QObject>

#include "imaging/ZMImageFiles.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/WayPoint.h"
#include "model/ZMCoordinatesPasteboard.h"
#include "model/ZMCountryManager.h"
#include "model/ZMPasteboard.h"
#include "model/ZMPlacesDraggingSource.h"
#include "model/ZMStoredPath.h"
#include "model/ZMWayPointsDraggingSource.h"
#include "photos/ZMImagesViewController.h"
#include "photos/ZMInspectorAutocompletionHelper.h"
#include "photos/ZMTypedTimestamps.h"
#include "platform/ApplicationThreadPool.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMBadgeButtonTextField.h"
#include "ui/ZMDragSourceImageView.h"
#include "ui/ZMFieldInput.h"
#include "ui/ZMFieldNote.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMResponder.h"
#include "ui/ZMTimeZoneBadgeImage.h"
#include "ui/ZMTokenField.h"
#include "util/FileViewer.h"
#include "util/Formatter.h"
#include "util/VKStringAdditions.h"
#include "util/VKBlockPerform.h"
#include "util/ZMDateFormatter.h"
#include "util/ZMUppercaseStringFromatter.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <memory>

namespace {

// Holds the replaceable decoder as a function-local static and hands it out by reference, so
// setPreviewLoader can assign to it. It starts empty, which makes loadPreview use its own
// decoders.
ZMInspectorViewController::PreviewLoader &previewLoader()
{
    static ZMInspectorViewController::PreviewLoader loader;
    return loader;
}

// The previews are decoded here, a few at a time, never on the main thread.
QThreadPool *previewPool()
{
    static QThreadPool *pool = makeApplicationThreadPool(2, QStringLiteral("Inspector Preview"));
    return pool;
}

// Runs on a pool thread, so it works from its two arguments and touches no widget. A loader that
// was set replaces the decoding below entirely: its result is returned even when it is a null
// image.
QImage loadPreview(const QString &path, int maxPixelSize)
{
    if (const ZMInspectorViewController::PreviewLoader &loader = previewLoader())
        return loader(path, maxPixelSize);
    QImage image = vk_previewImageAtPath(path, maxPixelSize);
    if (!image.isNull())
        return image;
    // Anything else the image reader decodes, at the size asked for.
    QImageReader reader(path);
    // Applies the orientation stored in the file, so a photo taken upright is not shown lying on
    // its side.
    reader.setAutoTransform(true);
    // The size is asked for before read(), because a scaled size has an effect only when set
    // before decoding. With a limit of 620, a 6000 x 4000 photo is read as 620 x 413; one that
    // already fits keeps its own size, and an unknown size is read unscaled.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxPixelSize || size.height() > maxPixelSize))
        reader.setScaledSize(size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio));
    // A file that can't be decoded gives a null image, which showPreview turns into an empty view.
    return reader.read();
}

// Draws the small button images in code. "paste" gives a clipboard; other kinds fall through to
// the update arrow.
QIcon symbolIcon(const QString &kind)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(90, 90, 90), 1.4));
    if (kind == QLatin1String("paste")) {
        painter.drawRoundedRect(QRectF(3, 3, 10, 11), 1.5, 1.5);
        painter.drawRect(QRectF(6, 1.5, 4, 3));
    } else {
        // Two arrows around: update.
        painter.drawArc(QRectF(3, 3, 10, 10), 30 * 16, 270 * 16);
        // The two strokes meet at (12.5, 6), close to where the arc begins: centre (8, 8), radius
        // 5 and 30 degrees give about (12.3, 5.5). Arc angles are counted in sixteenths of a
        // degree, hence the factor 16 above.
        painter.drawLine(QPointF(12.5, 2.5), QPointF(12.5, 6));
        painter.drawLine(QPointF(12.5, 6), QPointF(9, 6));
    }
    // Painting ends before the pixmap is copied into the icon; a pixmap should not be copied while
    // a painter is still active on it.
    painter.end();
    return QIcon(pixmap);
}

QString multipleValuesText()
{
    return zm_localizedString("Multiple Values");
}

} // namespace

// The order matters: the coalesced calls exist before buildView and selectionDidChange can
// schedule or cancel them, and the tab index is read before buildView selects that tab. The last
// call puts the pane into its empty state, since no controller is known yet.
ZMInspectorViewController::ZMInspectorViewController(QWidget *parent) : ZMMainWindowViewController(parent)
{
    setAcceptDrops(true);
    m_previewCall = new VKCoalescedCall([this] { updatePreviewImage(); }, this);
    m_fieldsCall = new VKCoalescedCall([this] {
        // Values of the same photos changed: a text a field refused stays there, to be corrected.
        m_keepRefusedTexts = true;
        // The flag is set for this one route into showField. A selection change calls updateFields
        // directly, with the flag off, so a refused text gives way to the new photos' value.
        updateFields();
        m_keepRefusedTexts = false;
    }, this);
    m_valuesCall = new VKCoalescedCall([this] { gatherValues(); }, this);
    m_keywordsCall = new VKCoalescedCall([this] { loadImageKeywords(); }, this);
    m_selectedTabIndex = tabIndexForDefault(UserDefaults::standard()->value(SelectedTabIndexKey));
    buildView();
    connect(UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString &key) {
        static const QStringList units{QStringLiteral("coordinateUnit"), QStringLiteral("distanceUnit"), QStringLiteral("speedUnit"),
                                       QStringLiteral("temperatureUnit"), QStringLiteral("pressureUnit")};
        // The signal comes for other defaults too, including the tab index this pane writes
        // itself; those must not reset the unit fields.
        if (units.contains(key))
            applyUnitFormatters();
    });
    // Coordinates copied in any program enable Paste Coordinates as they land, not only at the
    // next change of the selection.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { updateEditorButtons(); });
    selectionDidChange();
}

// Undoes what reaches beyond the pane before its members go: the application's cursor, the view's
// pointer back to this object, the pending calls and the controller's connections.
ZMInspectorViewController::~ZMInspectorViewController()
{
    // Override cursors form a stack for the whole application. One pushed by a drag that is still
    // over the pane would otherwise stay after the pane is gone.
    if (m_pushedCursor)
        QGuiApplication::restoreOverrideCursor();
    // The image view is a child widget and is deleted later, by the base class destructor, so it
    // must not keep a pointer to a delegate that is already half destroyed.
    if (m_imageView)
        m_imageView->setDragSourceImageViewDelegate(nullptr);
    m_previewCall->cancel();
    m_fieldsCall->cancel();
    m_valuesCall->cancel();
    m_keywordsCall->cancel();
    // A preview still loading finds the pane gone (QPointer) and drops its image.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
}

// An empty function brings the built-in decoders back. The loader is called on the preview pool's
// threads, not on the main thread, so it must not use widgets.
void ZMInspectorViewController::setPreviewLoader(PreviewLoader loader)
{
    previewLoader() = std::move(loader);
}

// ---- View ---------------------------------------------------------------------------------------

void ZMInspectorViewController::buildView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    m_selectionLabel = new QLabel(this);
    m_selectionLabel->setObjectName(QStringLiteral("inspectorSelectionLabel"));
    m_selectionLabel->setAlignment(Qt::AlignCenter);
    m_selectionLabel->setTextFormat(Qt::PlainText);
    m_selectionLabel->setWordWrap(true);
    layout->addWidget(m_selectionLabel);

    m_imageView = new ZMDragSourceImageView(this);
    m_imageView->setObjectName(QStringLiteral("inspectorImageView"));
    m_imageView->setAlignment(Qt::AlignCenter);
    m_imageView->setMinimumSize(200, 150);
    m_imageView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_imageView->setAction("quickLookImages");
    // The view reports the start of a drag to dragSourceImageView, and its resizes arrive through
    // eventFilter, which asks for a preview of the new size.
    m_imageView->setDragSourceImageViewDelegate(this);
    m_imageView->installEventFilter(this);
    layout->addWidget(m_imageView);

    auto *navigation = new QHBoxLayout;
    navigation->setSpacing(0);
    m_previousButton = new QToolButton(this);
    m_previousButton->setObjectName(QStringLiteral("inspectorPreviousButton"));
    m_previousButton->setArrowType(Qt::LeftArrow);
    m_previousButton->setToolTip(zm_localizedString("Previous Photo"));
    m_nextButton = new QToolButton(this);
    m_nextButton->setObjectName(QStringLiteral("inspectorNextButton"));
    m_nextButton->setArrowType(Qt::RightArrow);
    m_nextButton->setToolTip(zm_localizedString("Next Photo"));
    // The button does not move the selection itself. It sends the action on, and the pane follows
    // once the controller reports the changed selection.
    connect(m_previousButton, &QToolButton::clicked, this, [this] { ZMResponder::sendAction("selectPreviousImage", this, this); });
    connect(m_nextButton, &QToolButton::clicked, this, [this] { ZMResponder::sendAction("selectNextImage", this, this); });
    m_timestampField = new ZMBadgeButtonTextField(this);
    m_timestampField->setObjectName(QStringLiteral("timestampField"));
    m_timestampField->setBadgeTarget(this);
    m_timestampField->setBadgeAction("timeZoneBadgeAction");
    navigation->addWidget(m_previousButton);
    navigation->addWidget(m_nextButton);
    navigation->addSpacing(6);
    navigation->addWidget(m_timestampField, 1);
    layout->addLayout(navigation);
    // This field already exists because it needs a badge, so addField only registers it and
    // connects it. The formatter is fetched through a function at each use, so a replaced date
    // formatter is picked up without registering the field again.
    addField(this, QStringLiteral("timestamp"), [this]() -> const Formatter * { return dateFormatter(); }, m_timestampField);

    m_tabView = new QTabWidget(this);
    m_tabView->setObjectName(QStringLiteral("inspectorTabView"));
    m_tabView->setDocumentMode(true);
    // The order of these four calls gives the tabs their indexes: 0 Position, 1 Description, 2
    // Weather, 3 Files. The index is stored in the user defaults and carried as a tag by menu
    // items, so a reordering changes what stored values select.
    m_tabView->addTab(buildPositionTab(), zm_localizedString("Position"));
    m_tabView->addTab(buildPlacesTab(), zm_localizedString("Description"));
    m_tabView->addTab(buildWeatherTab(), zm_localizedString("Weather"));
    m_tabView->addTab(buildFilesTab(), zm_localizedString("Files"));
    // The stored tab is selected before the signal is connected, so restoring it does not write
    // the defaults again.
    m_tabView->setCurrentIndex(m_selectedTabIndex);
    connect(m_tabView, &QTabWidget::currentChanged, this, [this](int index) {
        if (index != m_selectedTabIndex)
            setSelectedTabIndex(index);
    });
    layout->addWidget(m_tabView, 1);
    // Gives the unit fields their first state; without a selection they are disabled and show "No
    // Selection".
    applyUnitFormatters();
}

namespace {

// The layout is installed on the page by its constructor. undoActionName later finds a field's
// label through this layout, so the fields of a page have to stay in it.
QFormLayout *formLayout(QWidget *page)
{
    auto *form = new QFormLayout(page);
    form->setContentsMargins(6, 8, 6, 6);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(5);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

} // namespace

// The page is made without a parent; the tab view takes it over in addTab.
QWidget *ZMInspectorViewController::buildPositionTab()
{
    auto *page = new QWidget;
    QFormLayout *form = formLayout(page);
    struct Row
    {
        const char *key;
        const char *title;
    };
    const Row rows[] = {{"latitude", "Latitude:"},     {"longitude", "Longitude:"},   {"altitude", "Altitude:"},
                        {"heading", "Direction:"},     {"viewingDirectionOffset", "View Offset:"},
                        {"speed", "Speed:"},           {"waterDepth", "Water Depth:"}};
    // One key serves as the photo's value key, as the key of the unit formatter and as the start
    // of the object name: "latitude" gives "latitudeField".
    for (const Row &row : rows) {
        const QString key = QString::fromLatin1(row.key);
        // The function holds its own copy of the key, because it is called long after this loop
        // has ended. Asking for the formatter anew each time is what makes a changed unit take
        // effect.
        QLineEdit *field = addField(page, key, [key] { return zm_imagesUnitFormatter(key); });
        field->setAlignment(Qt::AlignRight);
        form->addRow(zm_localizedString(row.title), field);
    }
    const QIcon paste = symbolIcon(QStringLiteral("paste"));
    // Both coordinate fields get the same button, since pasting sets the position as a whole. The
    // keys differ ("pasteCoordinates.latitude", "pasteCoordinates.longitude") because
    // m_editorButtons holds one button for a key.
    for (const QString &key : {QStringLiteral("latitude"), QStringLiteral("longitude")})
        addEditorButton(fieldForKey(key), QStringLiteral("pasteCoordinates.") + key, zm_localizedString("Paste Coordinates"), paste,
                        [this] {
                            // The pane is guarded because the block is handed to the window, which
                            // first has to end the editing; the block does nothing if the pane has
                            // gone by then. Ending the edit first also keeps a half-typed
                            // coordinate from being written over the pasted one.
                            QPointer<ZMInspectorViewController> self(this);
                            if (ZMProjectWindow *controller = mainWindowController())
                                controller->endEditingAndExecuteBlock([self] {
                                    if (self)
                                        ZMCoordinatesPasteboard::pasteCoordinates(self->selectedImages());
                                });
                            else
                                ZMCoordinatesPasteboard::pasteCoordinates(selectedImages());
                            updateFields();
                        },
                        [] { return ZMCoordinatesPasteboard::pasteboardHasCoordinates(); });
    return page;
}

// Builds the texts, the keywords and the place names. The description and the keywords are not
// line edits, so they bypass addField and have their own ways to show and commit a value.
QWidget *ZMInspectorViewController::buildPlacesTab()
{
    auto *page = new QWidget;
    QFormLayout *form = formLayout(page);
    form->addRow(zm_localizedString("Title:"), addField(page, QStringLiteral("label"), nullptr));
    m_descriptionsTextView = new QPlainTextEdit(page);
    m_descriptionsTextView->setObjectName(QStringLiteral("descriptionsTextView"));
    m_descriptionsTextView->setTabChangesFocus(true);
    // Room for four lines of text and 10 pixels for the frame and margins: a line spacing of 16
    // gives 74 pixels.
    m_descriptionsTextView->setFixedHeight(m_descriptionsTextView->fontMetrics().lineSpacing() * 4 + 10);
    // A plain text edit has no editingFinished signal, so its loss of focus, seen in eventFilter,
    // is what commits the description.
    m_descriptionsTextView->installEventFilter(this);
    form->addRow(zm_localizedString("Description:"), m_descriptionsTextView);
    m_keywordsField = new ZMTokenField(page);
    m_keywordsField->setObjectName(QStringLiteral("keywordsField"));
    m_keywordsField->setDelegate(this);
    // The field hands over its complete list of tokens, which setKeywordStrings writes to the
    // selected photos as one undo step.
    connect(m_keywordsField, &ZMTokenField::committed, this, [this] {
        QStringList tokens;
        for (const QVariant &token : m_keywordsField->objectValue())
            tokens << token.toString();
        setKeywordStrings(tokens);
    });
    form->addRow(zm_localizedString("Keywords:"), m_keywordsField);
    form->addRow(zm_localizedString("Location:"), addField(page, QStringLiteral("location"), nullptr));
    form->addRow(zm_localizedString("City:"), addField(page, QStringLiteral("city"), nullptr));
    form->addRow(zm_localizedString("Province/State:"), addField(page, QStringLiteral("province"), nullptr));
    QLineEdit *country = addField(page, QStringLiteral("country"), nullptr);
    form->addRow(zm_localizedString("Country:"), country);
    // Static because the field's function returns its address: it has to outlive this method.
    static const ZMUppercaseStringFromatter uppercase(3);
    QLineEdit *code = addField(page, QStringLiteral("countryCode"), [] { return &uppercase; });
    code->setMaxLength(3);
    form->addRow(zm_localizedString("Country Code:"), code);
    // Place names complete from the project's photos, the saved places and the country table.
    auto context = [this]() -> ManagedObjectContext * {
        // The context is looked up when completions are wanted, not here: the view is built in the
        // constructor, before a controller has been set. It is null until then.
        ArrayController *images = imagesArrayController();
        return images ? images->managedObjectContext() : nullptr;
    };
    for (const QString &key : {QStringLiteral("location"), QStringLiteral("city"), QStringLiteral("province"), QStringLiteral("country"),
                              QStringLiteral("countryCode")}) {
        auto *helper = new ZMInspectorAutocompletionHelper(fieldForKey(key), key, key == QLatin1String("countryCode") ? QString() : key,
                                                           context, this);
        // The two country fields also offer the entries of the country table, so they complete
        // even when no photo or place has a country yet.
        if (key == QLatin1String("country"))
            helper->setDefaultValues(ZMCountryManager::sharedCountryManager()->countryNames());
        else if (key == QLatin1String("countryCode"))
            helper->setDefaultValues(ZMCountryManager::sharedCountryManager()->alpha2CountryCodes());
        m_autocompletionHelpers.append(helper);
    }
    const QIcon update = symbolIcon(QStringLiteral("update"));
    // The two buttons work from each other's field: the name is derived from the code, and the
    // code from the name. Each is enabled only while that derivation gives a result, which
    // updateEditorButtons asks again whenever it runs.
    addEditorButton(country, QStringLiteral("updateCountryName"), zm_localizedString("Update Country"), update,
                    [this] { updateCountryName(nullptr); }, [this] { return !derivedCountry().isEmpty(); });
    addEditorButton(code, QStringLiteral("updateCountryCode"), zm_localizedString("Update Country Code"), update,
                    [this] { updateCountryCode(nullptr); }, [this] { return !derivedCountryCode().isEmpty(); });
    return page;
}

// Follows the pattern of the position tab: each key selects its unit formatter, and the fields are
// written through commitField like the others.
QWidget *ZMInspectorViewController::buildWeatherTab()
{
    auto *page = new QWidget;
    QFormLayout *form = formLayout(page);
    const std::pair<const char *, const char *> rows[] = {
        {"ambientTemperature", "Temperature:"}, {"ambientHumidity", "Humidity:"}, {"ambientPressure", "Pressure:"}};
    for (const auto &[key, title] : rows) {
        // A copy that the formatter function can keep; the pair in the array ends with this
        // method.
        const QString name = QString::fromLatin1(key);
        QLineEdit *field = addField(page, name, [name] { return zm_imagesUnitFormatter(name); });
        field->setAlignment(Qt::AlignRight);
        form->addRow(zm_localizedString(title), field);
    }
    return page;
}

QWidget *ZMInspectorViewController::buildFilesTab()
{
    auto *page = new QWidget;
    QFormLayout *form = formLayout(page);
    form->addRow(zm_localizedString("Creator:"), addField(page, QStringLiteral("artist"), nullptr));
    form->addRow(zm_localizedString("Copyright:"), addField(page, QStringLiteral("copyright"), nullptr));

    // Builds a path label with its Show button and returns the row. The label goes out through the
    // pointer, because showValues needs it to set the path.
    auto pathRow = [this, page](QLabel **label, const char *revealAction) {
        auto *row = new QWidget(page);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        *label = new QLabel(row);
        (*label)->setTextFormat(Qt::PlainText);
        (*label)->setWordWrap(true);
        (*label)->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rowLayout->addWidget(*label, 1);
        auto *reveal = new QToolButton(row);
        reveal->setText(zm_localizedString("Show"));
        reveal->setToolTip(zm_localizedString("Show in File Manager"));
        // The method is called by its name, so it has to be known to the meta-object system and
        // take one QObject pointer. A renamed method still compiles here but is no longer found
        // when the button is clicked.
        const QByteArray action(revealAction);
        connect(reveal, &QToolButton::clicked, this, [this, action] { QMetaObject::invokeMethod(this, action.constData(), Q_ARG(QObject *, this)); });
        rowLayout->addWidget(reveal);
        return row;
    };
    form->addRow(zm_localizedString("File:"), pathRow(&m_masterPathLabel, "inspectorRevealMasterInFinder"));
    form->addRow(zm_localizedString("Second File:"), pathRow(&m_alternatePathLabel, "inspectorRevealAlternatMasterInFinder"));
    auto *buttons = new QHBoxLayout;
    m_removeMasterPathButton = new QPushButton(zm_localizedString("Remove File"), page);
    m_removeMasterPathButton->setObjectName(QStringLiteral("removeMasterPathButton"));
    m_removeMasterPathButton->setToolTip(zm_localizedString("Keep only the second file of the photo"));
    m_removeAlternatePathButton = new QPushButton(zm_localizedString("Remove Second File"), page);
    m_removeAlternatePathButton->setObjectName(QStringLiteral("removeAlternatePathButton"));
    m_removeAlternatePathButton->setToolTip(zm_localizedString("Keep only the first file of the photo"));
    // The button passes itself as the sender, and removeMasterPath passes it on with the action.
    connect(m_removeMasterPathButton, &QPushButton::clicked, this, [this] { removeMasterPath(m_removeMasterPathButton); });
    connect(m_removeAlternatePathButton, &QPushButton::clicked, this, [this] { removeAlternateMasterPath(m_removeAlternatePathButton); });
    buttons->addWidget(m_removeMasterPathButton);
    buttons->addWidget(m_removeAlternatePathButton);
    buttons->addStretch();
    form->addRow(QString(), buttons);
    return page;
}

// Registers a field under its key and connects the three ways in which it is watched: finished
// edits, typing and events. Without `edit` it makes a new line edit. A null formatter means plain
// text, which readField accepts as it is.
QLineEdit *ZMInspectorViewController::addField(QWidget *parent, const QString &key, std::function<const Formatter *()> formatter, QLineEdit *edit)
{
    if (!edit)
        edit = new QLineEdit(parent);
    edit->setObjectName(key + QStringLiteral("Field"));
    Field field;
    field.key = key;
    field.edit = edit;
    field.formatter = std::move(formatter);
    m_fields.append(field);
    // The field is looked up by its widget when the signal comes. A reference captured here would
    // dangle, since m_fields moves its elements as later fields are appended.
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
        for (Field &f : m_fields)
            if (f.edit == edit)
                commitField(f);
    });
    // Text the field's formatter can't read is marked as it is typed, with its note, so that a
    // command that first writes the value being typed stops here instead of going on without it.
    // It is read as leaving the field reads it: a time alone typed into the date was refused here.
    connect(edit, &QLineEdit::textEdited, this, [this, edit](const QString &text) {
        for (const Field &f : std::as_const(m_fields)) {
            if (f.edit != edit)
                continue;
            QVariant value;
            QString note;
            // textEdited is sent for the user's typing but not for setText, so showField can't set
            // off this check. Text that does not differ from what the field showed is not refused,
            // so typing the old value back lifts the mark.
            const bool refused = zm_fieldTextChanged(edit, text) && !readField(f, text, &value, &note);
            zm_setFieldRefusesInput(edit, refused);
            if (refused)
                zm_setFieldRefusalNote(edit, note);
        }
    });
    edit->installEventFilter(this);
    return edit;
}

QAction *ZMInspectorViewController::addEditorButton(QLineEdit *field, const QString &key, const QString &toolTip, const QIcon &icon,
                                                    std::function<void()> action, std::function<bool()> enabled)
{
    // A key without a field gives no button, and nothing is registered for it.
    if (!field)
        return nullptr;
    QAction *button = field->addAction(icon, QLineEdit::TrailingPosition);
    button->setObjectName(key);
    button->setToolTip(toolTip);
    button->setText(toolTip);
    connect(button, &QAction::triggered, this, [action = std::move(action)] { action(); });
    m_editorButtons.insert(key, button);
    // The condition is kept by button and evaluated in updateEditorButtons; it is not watched, so
    // whatever can change its result has to call that method.
    m_editorButtonStates.insert(button, std::move(enabled));
    return button;
}

// Returns null for a key without completion, such as "latitude".
ZMInspectorAutocompletionHelper *ZMInspectorViewController::autocompletionHelper(const QString &key) const
{
    for (ZMInspectorAutocompletionHelper *helper : m_autocompletionHelpers)
        if (helper->key() == key)
            return helper;
    return nullptr;
}

QAction *ZMInspectorViewController::editorButton(const QString &key) const
{
    return m_editorButtons.value(key);
}

// Runs on focus changes, on clipboard changes and after values were shown or written, because the
// conditions depend on both the clipboard and the photos' values.
void ZMInspectorViewController::updateEditorButtons()
{
    // With no photos selected the conditions are not evaluated. A button registered with an empty
    // condition stays disabled.
    const bool any = !selectedImages().isEmpty();
    for (auto it = m_editorButtonStates.cbegin(); it != m_editorButtonStates.cend(); ++it)
        it.key()->setEnabled(any && it.value() && it.value()());
}

QLineEdit *ZMInspectorViewController::fieldForKey(const QString &key) const
{
    for (const Field &field : m_fields)
        if (field.key == key)
            return field.edit;
    return nullptr;
}

// ---- Controller and selection -------------------------------------------------------------------------

void ZMInspectorViewController::setMainWindowController(ZMProjectWindow *controller)
{
    // The base class takes the controller first; after that imagesArrayController() is asked for
    // the photos to observe, and the selection is read from them.
    ZMMainWindowViewController::setMainWindowController(controller);
    observeController(imagesArrayController());
    selectionDidChange();
}

// Moves the pane to another photo controller. A null controller is allowed and leaves the pane
// with an empty selection.
void ZMInspectorViewController::observeController(ArrayController *images)
{
    // Connecting the same controller again would deliver each of its signals twice.
    if (images == m_observedController)
        return;
    // Drops the old controller's signals before the pointer changes, since the lambdas below read
    // m_observedController and would mix one controller's signal with the other's selection.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_observedController = images;
    if (!images)
        return;
    m_connections << connect(images, &ArrayController::selectionChanged, this, &ZMInspectorViewController::selectionDidChange);
    m_connections << connect(images, &ArrayController::arrangedObjectsChanged, this, [this] {
        // Sorting or filtering moves the selected photos within the list, which can put them at
        // its start or end even though the selection is unchanged.
        updateNavigationButtons();
        // Selected photos may have left the list.
        if (m_selectedImage && !m_observedController->isSelected(m_selectedImage))
            selectionDidChange();
    });
    m_connections << connect(images, &ArrayController::arrangedObjectValueChanged, this, [this](ManagedObject *object, const QString &key) {
        // The controller reports changes of every object it arranges. Those of other types and of
        // photos outside the selection don't concern the pane and are dropped before any reload is
        // scheduled.
        auto *image = dynamic_cast<Image *>(object);
        if (!image || !m_observedController || !m_observedController->isSelected(object))
            return;
        if (key == QLatin1String("previewPath") || key == QLatin1String("previewImagePath"))
            schedulePreviewUpdate();
        // The keywords changed from outside: the field shows them again.
        if ((key == QLatin1String("imageKeywords") || key == QLatin1String("keywordStrings")) && !m_editingKeywords && isVisible())
            QMetaObject::invokeMethod(this, [this] {
                // Asked again because this runs in a later turn of the event loop, not when the
                // change was reported.
                if (!m_editingKeywords)
                    loadImageKeywords();
            }, Qt::QueuedConnection);
        // Many values change at once (an import, a paste): the fields are reloaded once.
        m_fieldsCall->schedule(0);
    });
}

// Returns the photos of the selection from a cache that is refreshed on demand, so a const method
// can be called from each field without walking the selection again.
QList<Image *> ZMInspectorViewController::selectedImages() const
{
    // Both lists are emptied together, so no photos of a former controller stay behind and the
    // next controller's list is read afresh.
    if (!m_observedController) {
        m_selectionSource.clear();
        m_selectedImages.clear();
        return {};
    }
    // Made again only when the controller made its list again (the list kept here holds the old
    // one, so a new list never has its address): with many photos selected, every field asks.
    const ManagedObjectList objects = m_observedController->selectedObjects();
    // Comparing the address and the size takes the same time for one photo as for 10,000. Because
    // the list kept here shares the buffer, a change to the controller's own list detaches it to
    // another address, which this comparison notices.
    if (objects.constData() != m_selectionSource.constData() || objects.size() != m_selectionSource.size()) {
        m_selectedImages = Image::imagesAmong(objects);
        m_selectionSource = objects;
    }
    return m_selectedImages;
}

// One photo is named by its display filename, or by its name when that is empty; several are
// counted.
QString ZMInspectorViewController::selectionText() const
{
    const QList<Image *> images = selectedImages();
    if (images.size() == 1) {
        const QString name = images.first()->displayFilename();
        if (!name.isEmpty())
            return name;
        if (!images.first()->name().isEmpty())
            return images.first()->name();
    }
    if (images.size() > 1)
        return zm_localizedCountString(images.size(), "%1 photo selected", "%1 photos selected");
    return zm_localizedString("No Selection");
}

// Brings the whole pane to the present selection. It is called for the controller's signal, after
// a new controller was set and when the single selected photo has left the selection.
void ZMInspectorViewController::selectionDidChange()
{
    const QList<Image *> images = selectedImages();
    // Null for an empty selection and for several photos. The path labels, the reveal actions and
    // the preview depend on it, so they apply to a single photo.
    m_selectedImage = images.size() == 1 ? images.first() : nullptr;
    updateNavigationButtons();
    // A keyword load left over from the previous selection would run for nothing: both branches
    // load the keywords of the new photos themselves.
    m_keywordsCall->cancel();
    // Up to the limit everything is read in this turn, so the pane is never seen with the old
    // photos' values.
    if (images.size() <= ValuesAtOnceLimit) {
        updateFields();
        loadImageKeywords();
    } else {
        // Select All in a large project: the count now, the values a few turns later. Until then
        // the fields, which still show the values of the photos selected before, take no edits.
        m_fieldsCall->cancel();
        m_selectionLabel->setText(selectionText());
        m_tabView->setEnabled(false);
        // Replacing the walk also abandons one still under way for the previous selection. Its
        // pending call then goes on with this new walk, so no second one runs beside it.
        m_sharedValues = ZMInspectorSharedValues(images, shownKeys());
        m_valuesCall->schedule(0);
    }
    // Scheduled in both branches, because the preview doesn't depend on the gathered values.
    schedulePreviewUpdate();
}

// Previous looks at the first selected index and Next at the last, so the indexes have to be in
// ascending order. In a list of 5, the selection {0, 2} disables Previous (0 > 0 is false) and
// enables Next (3 < 5); the selection {4} disables Next (5 < 5 is false).
void ZMInspectorViewController::updateNavigationButtons()
{
    ArrayController *controller = m_observedController;
    const QList<qsizetype> indexes = controller ? controller->selectionIndexes() : QList<qsizetype>();
    m_previousButton->setEnabled(!indexes.isEmpty() && indexes.first() > 0);
    m_nextButton->setEnabled(controller && !indexes.isEmpty() && indexes.last() + 1 < controller->count());
}

// One photo with a second file is enough. With an empty selection any_of gives false, so the
// buttons disappear.
bool ZMInspectorViewController::canRemoveMasterPaths() const
{
    const QList<Image *> images = selectedImages();
    return std::any_of(images.cbegin(), images.cend(), [](Image *image) { return !image->alternateMasterPath().isEmpty(); });
}

// Both buttons share one condition, since removing either file makes sense only while the other
// one remains.
void ZMInspectorViewController::updatePathButtons()
{
    const bool can = canRemoveMasterPaths();
    for (QPushButton *button : {m_removeMasterPathButton, m_removeAlternatePathButton}) {
        button->setEnabled(can);
        button->setVisible(can);
    }
}

// ---- Values -------------------------------------------------------------------------------------------

bool ZMInspectorViewController::isGatheringValues() const { return m_valuesCall->isPending() || m_keywordsCall->isPending(); }

QStringList ZMInspectorViewController::shownKeys() const
{
    QStringList keys;
    for (const Field &field : m_fields)
        keys << field.key;
    // These are read outside the field list: the description by showValues, the badge for the
    // timestamp field, the countries by the update buttons. The countries are fields too and are
    // listed twice: 19 fields and 4 keys make 23, and 21 remain without the duplicates.
    keys << QStringLiteral("longLabel") << QStringLiteral("timeZoneBadge") << QStringLiteral("country") << QStringLiteral("countryCode");
    keys.removeDuplicates();
    return keys;
}

void ZMInspectorViewController::gatherValues()
{
    // Started by selectionDidChange, which starts it again when the selection changes.
    if (!m_sharedValues.advance(SharedValueComparisonsPerTurn)) {
        // Scheduling itself again instead of looping lets input and painting be handled between
        // two portions of the walk.
        m_valuesCall->schedule(0);
        return;
    }
    showValues();
    // The keywords get a turn of their own after the values have been shown; isGatheringValues
    // stays true until they are loaded.
    m_keywordsCall->schedule(0);
}

// Gives the value that the selected photos agree on. An invalid result has two meanings that
// `multiple` separates: false for no value or no photos, true when the photos differ.
QVariant ZMInspectorViewController::sharedValue(const QString &key, bool *multiple) const
{
    if (multiple)
        *multiple = false;
    const QList<Image *> images = selectedImages();
    if (images.isEmpty())
        return {};
    // The gathered values are used only while showValues runs. At other times the photos are read
    // directly, because they may have changed since the walk.
    if (m_showingSharedValues && m_sharedValues.hasKey(key))
        return m_sharedValues.value(key, multiple);
    // The first photo is the measure for the others, so a single photo passes through without a
    // comparison.
    const QVariant first = images.first()->value(key);
    // A stored attribute that the photo does not work out itself reads as a function of its
    // stored value: photos whose stored values are equal show equal values, and only the others
    // need their value read (with thousands of photos selected every field is asked).
    static const QStringList derived = Image::derivedKeys();
    // -1 switches the shortcut off, which is needed for derived keys: such a value can differ
    // between photos whose stored values are equal.
    const int stored = derived.contains(key) ? -1 : images.first()->entity()->attributeIndex(key);
    const QVariant storedFirst = stored >= 0 ? images.first()->storedAttributeValueAt(stored) : QVariant();
    for (qsizetype i = 1; i < images.size(); ++i) {
        const Image *image = images.at(i);
        // The entities have to match because the index was looked up in the first photo's entity.
        // Unequal stored values prove nothing yet, so those photos go on to the comparison of
        // their read values.
        if (stored >= 0 && image->entity() == images.first()->entity() && image->storedAttributeValueAt(stored) == storedFirst)
            continue;
        if (image->value(key) != first) {
            if (multiple)
                *multiple = true;
            // The first difference settles the answer, so a mixed selection is usually left early.
            return {};
        }
    }
    return first;
}

// Photos with different countries give an empty shared value and therefore no code, which also
// keeps the update button disabled.
QString ZMInspectorViewController::derivedCountryCode() const
{
    const QString country = sharedValue(QStringLiteral("country")).toString();
    if (country.isEmpty())
        return {};
    return ZMCountryManager::sharedCountryManager()->alpha2CountryCodeFromName(country);
}

QString ZMInspectorViewController::derivedCountry() const
{
    const QString code = sharedValue(QStringLiteral("countryCode")).toString();
    // A single letter can't be a country code, so a half-entered one such as "D" is not looked up.
    if (code.size() < 2)
        return {};
    return ZMCountryManager::sharedCountryManager()->countryNameFromCode(code);
}

// Runs a change inside one undo group, so a title written to 200 photos is taken back by one Undo.
// The undo manager is that of the first photo's context; without one the change is still made, but
// not grouped.
void ZMInspectorViewController::changeSelectedImages(const QString &actionName,
                                                     const std::function<void(const QList<Image *> &)> &change)
{
    const QList<Image *> images = selectedImages();
    ManagedObjectContext *context = images.isEmpty() ? nullptr : images.first()->managedObjectContext();
    UndoManager *undo = context ? context->undoManager() : nullptr;
    if (undo)
        undo->beginUndoGrouping();
    // The list is this method's own copy, so a write that alters the selection doesn't change the
    // list being walked.
    change(images);
    if (undo) {
        // The name is set while the group is open, so that it belongs to this group. An empty name
        // leaves the group unnamed.
        if (!actionName.isEmpty())
            undo->setActionName(actionName);
        undo->endUndoGrouping();
    }
}

// Writes one value to the whole selection. An invalid value is what commitField and
// commitDescription pass for an emptied text, so it stands for "no value".
void ZMInspectorViewController::setValueOnSelectedImages(const QString &key, const QVariant &value, const QString &actionName)
{
    if (selectedImages().isEmpty())
        return;
    // The timestamp has to take this way alone: a plain setValue would leave positions matched at
    // the old time.
    if (key == QLatin1String("timestamp")) {
        // Positions matched at the old time are matched again at the new one.
        ZMTypedTimestamps::setTimestamp(selectedImages(), value, actionName, mainWindowController());
        return;
    }
    changeSelectedImages(actionName, [&](const QList<Image *> &images) {
        for (Image *image : images)
            image->setValue(key, value);
    });
}

// Reads and shows everything in this turn, however many photos are selected. Commands that just
// changed the photos use it to show the result at once.
void ZMInspectorViewController::updateFields()
{
    // A walk under way would have loaded the keywords after it.
    if (m_valuesCall->isPending())
        m_keywordsCall->schedule(0);
    // A gradual walk still pending would repeat the work and could show values read before the
    // change.
    m_valuesCall->cancel();
    // One walk over the photos for every key shown.
    m_sharedValues = ZMInspectorSharedValues(selectedImages(), shownKeys());
    m_sharedValues.finish();
    showValues();
}

// Puts the values into the widgets, from the completed walk if it belongs to the present
// selection. Both routes into it, the gradual and the immediate one, leave the shared values for
// it to use.
void ZMInspectorViewController::showValues()
{
    // A reload that is already waiting would show the same values again, so both calls are dropped
    // before the widgets are filled.
    m_fieldsCall->cancel();
    m_valuesCall->cancel();
    // Ends the lock that selectionDidChange puts on the tabs for a large selection.
    m_tabView->setEnabled(true);
    const QList<Image *> images = selectedImages();
    // Values gathered from other photos are not shown (each field reads its own then).
    m_showingSharedValues = m_sharedValues.isComplete() && m_sharedValues.images() == images;
    m_selectionLabel->setText(selectionText());
    for (Field &field : m_fields)
        showField(field);

    // Description: shown unless being edited.
    if (!m_descriptionsTextView->hasFocus() || !m_descriptionsTextView->document()->isModified()) {
        // Reached without an unsaved edit in progress: text that is focused and modified is left
        // to commitDescription, so a reload does not wipe out typing.
        bool multiple = false;
        const QString text = vk_writtenText(sharedValue(QStringLiteral("longLabel"), &multiple).toString(), VKTextLines::Multiple);
        // Kept as the measure for commitDescription, which writes nothing when the text comes back
        // to this.
        m_descriptionShown = text;
        // The same text again keeps the cursor and the selection where the user left them.
        if (m_descriptionsTextView->toPlainText() != text)
            m_descriptionsTextView->setPlainText(text);
        // Needed for the case where the text was equal and setPlainText was skipped: the flag
        // would then still be set from an earlier edit.
        m_descriptionsTextView->document()->setModified(false);
        m_descriptionsTextView->setPlaceholderText(multiple ? multipleValuesText() : QString());
        m_descriptionsTextView->setEnabled(!images.isEmpty());
    }

    m_keywordsField->setEnabled(!images.isEmpty());

    // The paths are shown as the project stores them, the home folder as "~".
    m_masterPathLabel->setText(m_selectedImage ? m_selectedImage->masterPath() : QString());
    m_alternatePathLabel->setText(m_selectedImage ? m_selectedImage->alternateMasterPath() : QString());
    // One photo shows its own badge, an empty selection none, and several photos the badge they
    // share. If their badges differ the shared value is invalid and becomes an empty name.
    m_timestampField->setBadgeImage(m_selectedImage ? zm_timeZoneBadgePixmap(m_selectedImage->timeZoneBadge())
                                                    : images.isEmpty() ? QPixmap() : zm_timeZoneBadgePixmap(sharedValue(QStringLiteral("timeZoneBadge")).toString()));
    updatePathButtons();
    updateEditorButtons();
    // Reset last, after updateEditorButtons has used the gathered countries. From here on
    // sharedValue reads the photos again, so edits made after the walk are seen.
    m_showingSharedValues = false;
}

// Fills one field from the selection and returns it to its unedited state. It is also called right
// after a commit, so the user sees the value in the form in which it is stored and formatted.
void ZMInspectorViewController::showField(Field &field)
{
    QLineEdit *edit = field.edit;
    // An edit in progress is the user's: it stays, and so does a text the field refused while the
    // selection stays (it used to go without a word when another value of the photos changed).
    if ((edit->hasFocus() && edit->isModified()) || (m_keepRefusedTexts && zm_fieldRefusesInput(edit)))
        return;
    const QList<Image *> images = selectedImages();
    bool multiple = false;
    const QVariant value = sharedValue(field.key, &multiple);
    QString text;
    // An invalid value leaves the text empty, which is also what lets the placeholder below become
    // visible.
    if (value.isValid()) {
        const Formatter *formatter = field.formatter ? field.formatter() : nullptr;
        // Shown as it is written.
        text = vk_writtenText(formatter ? formatter->stringForObjectValue(value) : value.toString(), VKTextLines::Single);
    }
    // Recorded before the text is set, as the reference for the later question whether the user
    // changed the field.
    zm_setFieldShownText(edit, text);
    // Setting an equal text would still move the cursor and clear the selection.
    if (edit->text() != text)
        edit->setText(text);
    // setText clears this flag by itself, but it is skipped for an equal text, so the flag is
    // cleared here for both cases.
    edit->setModified(false);
    zm_setFieldRefusesInput(edit, false);
    // "Multiple Values" is a placeholder and not text, so it can't be committed as a value.
    edit->setPlaceholderText(multiple ? multipleValuesText() : images.isEmpty() ? zm_localizedString("No Selection") : QString());
    edit->setEnabled(!images.isEmpty());
}

QString ZMInspectorViewController::refusalNote(const QString &key, const Formatter &formatter, const QString &error)
{
    // The formatter's reason, and what to type instead: a value of the field's kind written the
    // way the field shows values ("Invalid date. Type it like “1 May 2024 at 14:30:00”.").
    QVariant sample = 12.5;
    // The sample has to suit the formatter, or it would give no usable example: a date for the
    // timestamp, degrees in range for the coordinates, and 12.5 for the other fields.
    if (key == QLatin1String("timestamp"))
        sample = QDateTime(QDate(2024, 5, 1), QTime(14, 30), Qt::UTC);
    else if (key == QLatin1String("latitude"))
        sample = 48.8582;
    else if (key == QLatin1String("longitude"))
        sample = 2.2945;
    const QString reason = error.isEmpty() ? zm_localizedString("Invalid value") : error;
    // Written by the field's own formatter, so the example follows the unit and date format in
    // use.
    const QString example = formatter.stringForObjectValue(sample);
    // A number's note shows a form that reads already.
    if (example.isEmpty() || reason.contains(zm_localizedString("Type ")))
        return reason;
    // Passing both arguments in one call replaces them in a single pass, so a "%2" that happens to
    // be in the reason is not taken for the example's place.
    return zm_localizedString("%1. Type it like \u201c%2\u201d.").arg(reason, example);
}

// Turns typed text into a value without changing the field or the photos, so both typing and
// committing can use it and agree on what is refused. `value` is meant to be used after true,
// `note` after false.
bool ZMInspectorViewController::readField(const Field &field, const QString &text, QVariant *value, QString *note) const
{
    const Formatter *formatter = field.formatter ? field.formatter() : nullptr;
    if (!formatter) {
        *value = text;
        return true;
    }
    // The date reads over the one shown: a date alone keeps its time, a time alone its day.
    const auto *dates = field.key == QLatin1String("timestamp") ? dynamic_cast<const ZMDateFormatter *>(formatter) : nullptr;
    bool multiple = false;
    // The shown date is fetched for the timestamp alone; the other formatters have no use for it.
    const QVariant shown = dates ? sharedValue(field.key, &multiple) : QVariant();
    // Stays invalid when the photos' dates differ, as there is no common day to fill in. With 1
    // May 2024 at 14:30 shown, "15:00" is read as 15:00 on that day.
    const QDateTime shownDate = !multiple && shown.typeId() == QMetaType::QDateTime ? shown.toDateTime() : QDateTime();
    QString error;
    // Spaces around the text are ignored, which matters for pasted values.
    if (dates ? dates->getObjectValue(value, text.trimmed(), &error, shownDate) : formatter->getObjectValue(value, text.trimmed(), &error))
        return true;
    *note = refusalNote(field.key, *formatter, error);
    return false;
}

// The end of an edit: the text is read, written to the selected photos and shown again. Its three
// exits are an unchanged text, a refused text and a completed write.
void ZMInspectorViewController::commitField(Field &field)
{
    QLineEdit *edit = field.edit;
    // editingFinished also comes when the field only loses the focus: an untouched field writes
    // nothing (it would flatten "Multiple Values" into one value).
    if (!edit->isModified() || !zm_fieldTextChanged(edit, edit->text())) {
        edit->setModified(false);
        return;
    }
    // Cleared before the write, because showField skips a field that has the focus and is
    // modified; the field would otherwise keep the text as typed. It also makes the second
    // editingFinished harmless when Return is followed by the loss of focus.
    edit->setModified(false);
    QVariant value;
    QString note;
    if (!readField(field, edit->text(), &value, &note)) {
        // Nothing is written. The field keeps the text typed, to be corrected, and says why in a
        // note that stays however the field was left; the window's commands stop at it until it
        // reads. Another selection shows its own value in its place.
        zm_setFieldRefusesInput(edit, true);
        ZMFieldNote::showNote(edit, note);
        return;
    }
    // A typed or pasted text is stored as it is written and shown.
    if (value.typeId() == QMetaType::QString) {
        const QString written = vk_writtenText(value.toString(), VKTextLines::Single);
        // An emptied field removes the value instead of storing an empty text, so "" and no value
        // don't exist side by side.
        value = written.isEmpty() ? QVariant() : QVariant(written);
    }
    setValueOnSelectedImages(field.key, value, undoActionName(field.edit));
    showField(field);
    // Writing a country or a code can change what the other field's update button is able to
    // derive.
    updateEditorButtons();
}

QString ZMInspectorViewController::undoActionName(const QWidget *field) const
{
    // Named after the field's label: "Set Title", "Set Latitude".
    QString title;
    // Works for fields placed directly on a page with a form layout. The const_cast is needed
    // because labelForField takes a non-const widget, which it doesn't change.
    if (auto *form = qobject_cast<QFormLayout *>(field->parentWidget() ? field->parentWidget()->layout() : nullptr))
        if (auto *label = qobject_cast<QLabel *>(form->labelForField(const_cast<QWidget *>(field))))
            title = label->text();
    // The timestamp field stands above the tabs, outside a form, so no label can be found for it.
    if (field == m_timestampField)
        title = zm_localizedString("Date");
    // "Latitude:" becomes "Latitude", which gives "Set Latitude" in the Undo menu.
    if (title.endsWith(QLatin1Char(':')))
        title.chop(1);
    return zm_localizedString("Set %1").arg(title);
}

// Called when the text view loses the focus. The modified flag filters out visits without typing,
// and the comparison below filters out edits that were undone by hand.
void ZMInspectorViewController::commitDescription()
{
    if (!m_descriptionsTextView->document()->isModified())
        return;
    // Cleared before the write, so that a reload following from it is not held off by an edit that
    // is already finished.
    m_descriptionsTextView->document()->setModified(false);
    const QString text = vk_writtenText(m_descriptionsTextView->toPlainText(), VKTextLines::Multiple);
    if (text == m_descriptionShown)
        return;
    // Empty text is passed on as no value, as in commitField.
    setValueOnSelectedImages(QStringLiteral("longLabel"), text.isEmpty() ? QVariant() : QVariant(text), undoActionName(m_descriptionsTextView));
    m_descriptionShown = text;
    // Shows the text in its written form when that differs from what was typed; an equal text
    // keeps the cursor where it was.
    if (m_descriptionsTextView->toPlainText() != text)
        m_descriptionsTextView->setPlainText(text);
}

void ZMInspectorViewController::applyUnitFormatters()
{
    for (Field &field : m_fields) {
        // Left out are plain texts, which have no unit, and the two formatters that don't depend
        // on one; an edit in progress in those fields survives a change of units.
        if (!field.formatter || field.key == QLatin1String("timestamp") || field.key == QLatin1String("countryCode"))
            continue;
        // A value being typed in the old unit is dropped rather than read in the new one.
        field.edit->setModified(false);
        showField(field);
    }
}

// Unlike the unit fields, the modified flag is left alone here, so a date being typed stays while
// the format changes.
void ZMInspectorViewController::applyDateFormatter()
{
    for (Field &field : m_fields)
        if (field.key == QLatin1String("timestamp"))
            showField(field);
}

// Watches the line edits, the description and the image view in one place. Events are only
// observed and passed on, except for the Escape that discards a refused text.
bool ZMInspectorViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_descriptionsTextView && event->type() == QEvent::FocusOut)
        commitDescription();
    if (event->type() == QEvent::FocusIn)
        updateEditorButtons();
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // Escape gives up a text the field refused: it shows the photos' value again.
        for (Field &field : m_fields) {
            if (field.edit != watched || !zm_fieldRefusesInput(field.edit))
                continue;
            // The field has the focus here, and showField would keep a modified text, so the flag
            // has to go first.
            field.edit->setModified(false);
            showField(field);
            // The key is used up, so this Escape does nothing further; the next one, with no
            // refused text left, is passed on.
            return true;
        }
    }
    // The view's size decides how large the preview is decoded and scaled. A resize sends many of
    // these events, which the coalesced call turns into few loads.
    if (watched == m_imageView && event->type() == QEvent::Resize)
        schedulePreviewUpdate();
    return ZMMainWindowViewController::eventFilter(watched, event);
}

// Adds nothing of its own: the selected tab is already written to the defaults when it changes.
void ZMInspectorViewController::persistConfiguration(ManagedObjectContext *context)
{
    ZMMainWindowViewController::persistConfiguration(context);
}

// ---- Keywords ---------------------------------------------------------------------------------------------

void ZMInspectorViewController::loadImageKeywords()
{
    // Reads the keywords of the selected photos into m_keywords and rebuilds the tokens from
    // there, replacing what the field held.
    m_keywords.load(selectedImages());
    QVariantList tokens;
    for (const QString &keyword : m_keywords.keywordStrings())
        tokens << keyword;
    m_keywordsField->setObjectValue(tokens);
}

// Writes the field's tokens to the selection as one undo step. How tokens are divided among
// several photos is left to m_keywords, which still knows the state loaded before.
void ZMInspectorViewController::setKeywordStrings(const QStringList &tokens)
{
    const QList<Image *> images = selectedImages();
    // The flag spans just the commit. While it is set, the controller's change signals don't
    // reload the tokens that are being written.
    changeSelectedImages(zm_localizedString("Keywords"), [&](const QList<Image *> &selected) {
        // The photos' own keyword changes would reload the field in the middle of the write.
        m_editingKeywords = true;
        m_keywords.commit(tokens, selected);
        m_editingKeywords = false;
    });
    if (images.size() == 1)
        loadImageKeywords();
    // The tokens may have to be painted differently after the write, since drawFadedToken asks
    // m_keywords anew each time it is called.
    m_keywordsField->update();
}

bool ZMInspectorViewController::drawFadedToken(ZMTokenField *, const QVariant &object)
{
    return m_keywords.isFaded(object.toString());
}

QStringList ZMInspectorViewController::completionsForSubstring(ZMTokenField *, const QString &substring, int, int *selectedIndex)
{
    // The context may be null when no controller is set. Recent and favourite keywords are read
    // from the defaults at each request, so a change to either shows in the next list.
    ArrayController *images = imagesArrayController();
    UserDefaults *defaults = UserDefaults::standard();
    return ZMInspectorKeywords::completions(substring, images ? images->managedObjectContext() : nullptr,
                                            defaults->value(ZMInspectorKeywords::RecentKeywordsKey).toStringList(),
                                            defaults->value(ZMInspectorKeywords::FavoriteKeywordsKey).toStringList(), selectedIndex);
}

// Cleans added tokens before the field takes them and returns the cleaned list, so the field and
// m_keywords hold the same spelling.
QVariantList ZMInspectorViewController::shouldAddObjects(ZMTokenField *, const QVariantList &objects, int)
{
    // A keyword is kept as it is written: one line, without control characters.
    QStringList typed;
    for (const QVariant &object : objects)
        typed << object.toString();
    const QStringList added = vk_writtenTexts(typed, VKTextLines::Single);
    // Told the cleaned texts and not the typed ones, because the later commit passes tokens that
    // are compared with these.
    m_keywords.didAddTokens(added);
    QVariantList kept;
    for (const QString &keyword : added)
        kept << keyword;
    return kept;
}

// Passes on the complete list after each change in the field, not just the token that was added or
// removed.
void ZMInspectorViewController::tokenFieldTextDidChange(ZMTokenField *field)
{
    QStringList tokens;
    for (const QVariant &token : field->objectValue())
        tokens << token.toString();
    m_keywords.tokensDidChange(tokens);
}

// ---- Tabs -------------------------------------------------------------------------------------------------

int ZMInspectorViewController::tabIndexForDefault(const QVariant &value)
{
    // A missing or non-numeric default selects tab 1, the description.
    if (!zm_variantIsNumber(value))
        return 1;
    const qint64 index = value.toLongLong();
    // The range is checked on the 64-bit number, before it is narrowed: 4294967296 cast to int
    // first would become 0 and pass as the first tab. Numbers outside the range, such as -1, also
    // give tab 1.
    return index >= 0 && index < TabCount ? int(index) : 1;
}

// Called for a click on a tab as well as for a menu item. An index out of range is ignored and
// leaves both the tab and the stored default as they were.
void ZMInspectorViewController::setSelectedTabIndex(int index)
{
    if (index < 0 || index >= TabCount)
        return;
    // Set before the tab view is changed: its currentChanged handler then finds the index already
    // equal and doesn't call this method a second time.
    m_selectedTabIndex = index;
    if (m_tabView->currentIndex() != index)
        m_tabView->setCurrentIndex(index);
    UserDefaults::standard()->setValue(SelectedTabIndexKey, qint64(index));
}

void ZMInspectorViewController::selectInspectorTab(QObject *sender)
{
    // The menu item carries its tab's index in "tag". An item without one reads as 0, the position
    // tab.
    if (auto *item = qobject_cast<QAction *>(sender))
        setSelectedTabIndex(item->property("tag").toInt());
}

// Ticks the item of the open tab. Items with another action pass through unchanged, and the result
// is true for each, so nothing is disabled here.
bool ZMInspectorViewController::validateMenuItem(QObject *object)
{
    auto *item = qobject_cast<QAction *>(object);
    if (item && item->property("action").toByteArray() == "selectInspectorTab") {
        item->setCheckable(true);
        item->setChecked(item->property("tag").toInt() == m_selectedTabIndex);
    }
    return true;
}

// One action for both buttons, told apart by the sender's address; another sender does nothing.
void ZMInspectorViewController::selectNextPreviousImage(QObject *sender)
{
    if (sender == m_previousButton)
        ZMResponder::sendAction("selectPreviousImage", this, this);
    else if (sender == m_nextButton)
        ZMResponder::sendAction("selectNextImage", this, this);
}

// ---- Country --------------------------------------------------------------------------------------------

void ZMInspectorViewController::updateCountryName(QObject *)
{
    // Derived before the undo group is opened, so that a failed lookup leaves no empty step in the
    // Undo menu.
    const QString country = derivedCountry();
    // Nothing to derive: nothing changes (the button is disabled then).
    if (country.isEmpty())
        return;
    changeSelectedImages(zm_localizedString("Update Country"), [&](const QList<Image *> &images) {
        for (Image *image : images)
            image->setCountry(country, true);
    });
    // Shows the new country in this turn; showValues cancels the reload that the photos' change
    // signals have scheduled.
    updateFields();
}

void ZMInspectorViewController::updateCountryCode(QObject *)
{
    // Empty when the photos' countries differ or the table doesn't know the name; the photos then
    // keep their codes.
    const QString code = derivedCountryCode();
    if (code.isEmpty())
        return;
    changeSelectedImages(zm_localizedString("Update Country Code"), [&](const QList<Image *> &images) {
        for (Image *image : images)
            image->setCountryCode(code, true);
    });
    updateFields();
}

// ---- Files ----------------------------------------------------------------------------------------------

void ZMInspectorViewController::revealPath(const QString &path)
{
    // Lets the callers pass on a path without checking it, as a photo need not have both files.
    if (path.isEmpty())
        return;
    // Shown in the file manager, never opened: a path in a project could name a program.
    FileViewer::revealFiles({path});
}

// Ends in one of three ways: the file is shown, its folder is shown in place of a missing "lrprev"
// file, or a message explains that the file is missing.
void ZMInspectorViewController::inspectorRevealPreviewInFinder(QObject *)
{
    if (!m_selectedImage)
        return;
    const QString path = ZMStoredPath::previewFilePath(m_selectedImage);
    if (path.isEmpty())
        return;
    if (QFileInfo::exists(path)) {
        revealPath(path);
    } else if (QFileInfo(path).suffix().compare(QLatin1String("lrprev"), Qt::CaseInsensitive) == 0) {
        // The folder stands in for the file: for a missing "/a/b/c.lrprev" it is "/a/b". The
        // suffix is compared without regard to case.
        revealPath(QFileInfo(path).absolutePath());
    } else {
        QMessageBox box(QMessageBox::Critical, zm_localizedString("File does not exist"),
                        zm_localizedString("File does not exist"), QMessageBox::Ok, window());
        box.setInformativeText(zm_localizedString("The preview file does not exist. This is commonly the case when the item has no edits."));
        box.exec();
    }
}

void ZMInspectorViewController::inspectorRevealMasterInFinder(QObject *)
{
    if (m_selectedImage)
        revealPath(ZMStoredPath::masterFilePath(m_selectedImage));
}

void ZMInspectorViewController::inspectorRevealAlternatMasterInFinder(QObject *)
{
    if (m_selectedImage)
        revealPath(ZMStoredPath::alternateMasterFilePath(m_selectedImage));
}

// The pane doesn't remove files itself. The action starts at the parent widget, above this pane,
// which has a method of the same name.
void ZMInspectorViewController::removeMasterPath(QObject *sender)
{
    // If nothing took the action, the buttons are brought back in line with the photos, since no
    // change signal will do it.
    if (!ZMResponder::sendAction("removeMasterPath", parentWidget() ? parentWidget() : this, sender ? sender : this))
        updatePathButtons();
}

void ZMInspectorViewController::removeAlternateMasterPath(QObject *sender)
{
    if (!ZMResponder::sendAction("removeAlternateMasterPath", parentWidget() ? parentWidget() : this, sender ? sender : this))
        updatePathButtons();
}

void ZMInspectorViewController::timeZoneBadgeAction(QObject *)
{
    const QList<Image *> images = selectedImages();
    // The popover is anchored to the badge, so it needs a field that is on the screen.
    if (images.isEmpty() || !m_timestampField->window()->isVisible())
        return;
    // The presenter is a function that may not have been set; the click then has no effect. It
    // gets the first photo as well as the full list, so it can both show one and change them all.
    if (const ZMTimeZoneBadgePopoverPresenter &presenter = zm_timeZoneBadgePopoverPresenter())
        presenter(document(), images.first(), images, m_timestampField, m_timestampField->badgeRectForBounds());
}

// ---- Preview ----------------------------------------------------------------------------------------------

int ZMInspectorViewController::previewMaxPixelSize(const QSize &viewSize)
{
    // An invalid size, as from a missing view, gets the lower limit.
    if (!viewSize.isValid())
        return 620;
    const int larger = std::max(viewSize.width(), viewSize.height());
    // Twice the longer side, kept between 620 and 2048: a view of 280 x 200 gives 560 and so 620,
    // one of 500 x 300 gives 1000, and one 1500 wide gives 3000 and so 2048.
    return std::clamp(2 * larger, 620, 2048);
}

void ZMInspectorViewController::schedulePreviewUpdate()
{
    m_previewCall->schedule(0);
}

// Also true for the drawing that stands for several files, as that is set as a pixmap too.
bool ZMInspectorViewController::hasPreviewImage() const
{
    return !m_imageView->pixmap().isNull();
}

// Shows a decoded image, or clears the view for a null one. Listeners are told in both cases, so
// they also learn that an image went away.
void ZMInspectorViewController::showPreview(const QImage &image)
{
    m_showsMultipleFiles = false;
    if (image.isNull()) {
        m_imageView->clear();
    } else {
        const QSize box = m_imageView->size().boundedTo(QSize(2048, 2048));
        QPixmap pixmap = QPixmap::fromImage(image);
        // A view that has not been laid out yet can be tiny; the image is then left unscaled.
        // Otherwise it is fitted with its proportions kept: 600 x 400 in a view of 300 x 300
        // becomes 300 x 200.
        if (box.width() > 10 && box.height() > 10)
            pixmap = pixmap.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_imageView->setPixmap(pixmap);
    }
    emit previewImageChanged();
}

void ZMInspectorViewController::showMultipleFiles()
{
    // Three sheets fanned out, and the words.
    const QSize size = m_imageView->size().expandedTo(QSize(200, 150));
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The measures follow the height. At the smallest size, 200 x 150, a sheet is 52.5 x 67.5 and
    // the centre lies at (100, 63), which leaves the lower part for the words.
    const QRectF sheet(0, 0, size.height() * 0.35, size.height() * 0.45);
    const QPointF centre(size.width() / 2.0, size.height() * 0.42);
    for (int i = -1; i <= 1; ++i) {
        painter.save();
        // Moving to the centre, turning, and moving back by half a sheet turns each sheet about
        // its own middle, by -10, 0 and 10 degrees. In another order the sheets would swing around
        // a corner.
        painter.translate(centre);
        painter.rotate(i * 10);
        painter.translate(-sheet.width() / 2, -sheet.height() / 2);
        painter.setPen(QPen(QColor(140, 140, 140), 1));
        painter.setBrush(QColor(250, 250, 250));
        painter.drawRoundedRect(sheet, 3, 3);
        painter.restore();
    }
    // Taken from the palette, so the words stay readable on a dark background; the sheets keep
    // their own light colours.
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(0, size.height() * 0.72, size.width(), size.height() * 0.2), Qt::AlignCenter,
                     zm_localizedString("Multiple Files"));
    painter.end();
    m_imageView->setPixmap(pixmap);
    // showPreview resets this flag, so it is set only after the drawing is in place.
    m_showsMultipleFiles = true;
    emit previewImageChanged();
}

// Clears the view, then starts a load for the single selected photo or draws the sheets for
// several. The result comes back through `finished` on the main thread.
void ZMInspectorViewController::updatePreviewImage()
{
    m_previewCall->cancel();
    // Makes every load still under way outdated, including when no new one follows. If photo A was
    // asked for as 5 and B as 6, A's late image carries 5 and is dropped.
    ++m_previewGeneration;
    m_previewPath.clear();
    // Cleared before loading, so the former photo's image is not seen under the new photo's name.
    showPreview({});
    const QString path = m_selectedImage ? m_selectedImage->previewImagePath() : QString();
    if (path.isEmpty()) {
        // Several photos have no m_selectedImage and therefore no path, which is how they arrive
        // here.
        if (selectedImages().size() >= 2)
            showMultipleFiles();
        return;
    }
    m_previewPath = path;
    const int maxSize = previewMaxPixelSize(m_imageView ? m_imageView->size() : QSize());
    const quint64 generation = m_previewGeneration;
    QPointer<ZMInspectorViewController> self(this);
    // Counted up here and down in `finished`, both on the main thread, so the counter needs no
    // lock.
    ++m_previewLoads;
    auto finished = [self, path, generation](const QImage &image) {
        if (!self)
            return;
        // Counted down before the check, so that dropped loads are counted as finished too.
        --self->m_previewLoads;
        // The selection moved on (or asked again) while this one loaded: it is dropped.
        if (generation != self->m_previewGeneration || !self->m_selectedImage || self->m_selectedImage->previewImagePath() != path) {
            // The image stays as it is, but the number of running loads has changed, and this
            // signal reports that as well.
            emit self->previewImageChanged();
            return;
        }
        self->showPreview(image);
    };
    (void)QtConcurrent::run(previewPool(), [path, maxSize, finished] {
        // The worker uses copies of the path and the size; the pane itself is not touched on this
        // thread.
        const QImage image = loadPreview(path, maxSize);
        // Posted to the application object and not to the pane, which may be deleted during the
        // decoding. Whether it still exists is asked on the main thread, where it is deleted.
        QMetaObject::invokeMethod(qApp, [finished, image] { finished(image); }, Qt::QueuedConnection);
    });
}

// ---- Drag and drop -------------------------------------------------------------------------------------

bool ZMInspectorViewController::validateInspectorDrop(const QMimeData *data, QObject *source) const
{
    // Decides whether a drag can be dropped here. The objects are taken from the widget that
    // started the drag, not from the data, which serves only to tell the kind; a waypoint drag
    // from another program has no source and is refused.
    if (!data)
        return false;
    if (data->hasFormat(WayPoint::PasteboardType)) {
        // One waypoint, from a list of this window.
        ZMWayPointsDraggingSource *wayPoints = ZMWayPointsDraggingSource::from(source);
        auto *view = qobject_cast<QWidget *>(source);
        // Exactly one waypoint is needed, as a photo links to one.
        return wayPoints && wayPoints->draggedWayPoints().size() == 1 && view && view->window() == window();
    }
    if (data->hasFormat(Place::PasteboardType)) {
        // A place may come from another window, so the windows are not compared here.
        ZMPlacesDraggingSource *places = ZMPlacesDraggingSource::from(source);
        return places && places->draggedPlaces().size() == 1;
    }
    return false;
}

bool ZMInspectorViewController::performInspectorDrop(const QMimeData *data, QObject *source)
{
    // Checked again at the drop, which also guarantees that the lists below have their one
    // element.
    if (!validateInspectorDrop(data, source))
        return false;
    if (data->hasFormat(WayPoint::PasteboardType))
        return wayPointWasDropped(ZMWayPointsDraggingSource::from(source)->draggedWayPoints().first());
    return placeWasDropped(ZMPlacesDraggingSource::from(source)->draggedPlaces().first());
}

bool ZMInspectorViewController::wayPointWasDropped(WayPoint *wayPoint)
{
    // False makes dropEvent ignore the drop, so the source sees that nothing was linked.
    if (selectedImages().isEmpty() || !wayPoint)
        return false;
    changeSelectedImages(zm_localizedString("Link to Waypoint"), [&](const QList<Image *> &images) {
        for (Image *image : images)
            image->setWayPoint(wayPoint);
    });
    updateFields();
    return true;
}

bool ZMInspectorViewController::placeWasDropped(Place *place)
{
    if (selectedImages().isEmpty() || !place)
        return false;
    // The place is applied to the whole selection inside one undo group, so one Undo takes the
    // drop back.
    changeSelectedImages(zm_localizedString("Apply Place"),
                         [&](const QList<Image *> &images) { Place::applyPlacemark(place, images); });
    updateFields();
    return true;
}

void ZMInspectorViewController::dragEnterEvent(QDragEnterEvent *event)
{
    if (!validateInspectorDrop(event->mimeData(), event->source())) {
        event->ignore();
        return;
    }
    // setOverrideCursor adds to a stack, so the flag keeps it to one entry, which leave, drop or
    // the destructor takes off again.
    if (!m_pushedCursor) {
        QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
        m_pushedCursor = true;
    }
    // A link leaves the dragged objects where they are. The action has to be set before accept(),
    // which keeps an action chosen this way.
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

void ZMInspectorViewController::dragMoveEvent(QDragMoveEvent *event)
{
    // Checked at each move, because the answer given on entering doesn't hold for the moves that
    // follow.
    if (validateInspectorDrop(event->mimeData(), event->source())) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ZMInspectorViewController::dragLeaveEvent(QDragLeaveEvent *event)
{
    if (m_pushedCursor) {
        QGuiApplication::restoreOverrideCursor();
        m_pushedCursor = false;
    }
    event->accept();
}

void ZMInspectorViewController::dropEvent(QDropEvent *event)
{
    // A drop is not followed by a leave event, so the cursor is put back here as well, before the
    // drop does its work.
    if (m_pushedCursor) {
        QGuiApplication::restoreOverrideCursor();
        m_pushedCursor = false;
    }
    if (performInspectorDrop(event->mimeData(), event->source())) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}

QPixmap ZMInspectorViewController::dragPixmapForImages(const QList<Image *> &images)
{
    // Guarded because the function below is handed to other code and asks for the window each
    // time; without a window it gives a null image.
    QPointer<ZMProjectWindow> window = mainWindowController();
    return ZMImagesViewController::dragPixmap(
        images, [window](Image *image) { return window ? window->dragImageForImage(image, true) : QImage(); },
        ZMProjectWindow::dragImagePlaceholder());
}

bool ZMInspectorViewController::dragSourceImageView(ZMDragSourceImageView *view, QMouseEvent *mouseDownEvent)
{
    const QList<Image *> images = selectedImages();
    if (images.isEmpty() || !view)
        return false;
    // Made before the drag object, so a selection that gives no data ends here with nothing to
    // clean up.
    QMimeData *data = ZMImagesViewController::dragMimeData(images);
    if (!data)
        return false;
    auto *drag = new QDrag(this);
    // The drag takes ownership of the data.
    drag->setMimeData(data);
    const QPixmap pixmap = dragPixmapForImages(images);
    drag->setPixmap(pixmap);
    // Places the picture's middle under the pointer: (32, 24) for a picture of 64 x 48.
    drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
    Q_UNUSED(mouseDownEvent);
    // Kept while exec() runs its own event loop, so the photos being dragged can be asked for
    // during the drag even if the selection changes.
    m_draggedImages = images;
    drag->exec(Qt::LinkAction, Qt::LinkAction);
    m_draggedImages.clear();
    // True means that a drag took place, whether or not it ended in a drop.
    return true;
}
