/*
 * Shows the selected places, or the selected groups, in one form and writes edits back to all of
 * them. setRepresentedObject takes the selection, loadPlaceItems splits it into places and groups,
 * and showRow fills each row with the value the places share. Edits return through commitRow when
 * a field finishes editing and through setFlag for the checkboxes, while button actions write to
 * the places and then call showActionResult. Changes in the store come back as one queued reload.
 * m_loading is set while the form is being filled, so that signals raised by the filling write
 * nothing.
 */
#include "places/ZMPlacesDetailViewController.h"

#include "model/Geocoder.h"
#include "model/Place.h"
#include "model/PlaceGroup.h"
#include "model/ZMCoordinatesPasteboard.h"
#include "model/ZMCountryManager.h"
#include "places/ZMPlacesDetailAutocompletionHelper.h"
#include "places/ZMPlacesManager.h"
#include "platform/UserDefaults.h"
#include "platform/store/Predicate.h"
#include "ui/ZMFieldInput.h"
#include "ui/ZMFieldNote.h"
#include "ui/ZMTemplateIcon.h"
#include "util/Formatter.h"
#include "util/VKStringAdditions.h"
#include "util/ZMAltitudeFormatter.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMDirectionFormatter.h"
#include "util/ZMDirectionOffsetFormatter.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMSpeedFormatter.h"
#include "util/ZMUppercaseStringFromatter.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kMultipleValues = QStringLiteral("Multiple Values");

QString keywordsText(const QVariant &value)
{
    return value.toStringList().join(QStringLiteral(", "));
}

// Reads back the form keywordsText shows: "sea, , sky" gives the two keywords "sea" and "sky".
// Text with no keyword in it gives an invalid variant, which clears the attribute instead of
// storing an empty list.
QVariant keywordsValue(const QString &text)
{
    QStringList words;
    for (const QString &word : vk_writtenTexts(text.split(QLatin1Char(',')), VKTextLines::Single))
        if (!word.trimmed().isEmpty())
            words << word.trimmed();
    return words.isEmpty() ? QVariant() : QVariant(words);
}

} // namespace

// ---- Field ------------------------------------------------------------------------------------

ZMPlacesDetailTextField::ZMPlacesDetailTextField(QWidget *parent) : QLineEdit(parent) {}

// The field is made read-only and grey, not disabled: a disabled widget gets no mouse press or
// focus, and those are what ask for the value to be enabled.
void ZMPlacesDetailTextField::setValueEnabled(bool enabled)
{
    m_valueEnabled = enabled;
    setReadOnly(!enabled);
    QPalette p = palette();
    p.setColor(QPalette::Text, enabled ? QApplication::palette().color(QPalette::Text)
                                       : QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    setPalette(p);
}

void ZMPlacesDetailTextField::keyPressEvent(QKeyEvent *event)
{
    // Escape is taken only while the field holds a refused text. Accepting the event keeps it from
    // travelling on to a parent widget, such as a dialog that would close; in other states Escape
    // keeps its usual effect.
    if (event->key() == Qt::Key_Escape && zm_fieldRefusesInput(this)) {
        event->accept();
        emit refusedTextGivenUp();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void ZMPlacesDetailTextField::mousePressEvent(QMouseEvent *event)
{
    // Emitted before the base class handles the press: the editor's slot runs at once and makes
    // the field writable, so the same click already places the cursor in an editable field.
    if (!m_valueEnabled && m_hasFlag)
        emit enableRequested();
    QLineEdit::mousePressEvent(event);
}

void ZMPlacesDetailTextField::focusInEvent(QFocusEvent *event)
{
    // Reaching the field with the Tab key enables its value too, not just a click.
    if (!m_valueEnabled && m_hasFlag)
        emit enableRequested();
    QLineEdit::focusInEvent(event);
}

// ---- Editor -----------------------------------------------------------------------------------

ZMPlacesDetailViewController::ZMPlacesDetailViewController(QWidget *parent) : ZMViewController(parent)
{
    setObjectName(QStringLiteral("placesDetail"));
    // The view is built at once because loadPlaceItems and showRow use the tabs, boxes and rows
    // without checking that they exist.
    loadViewIfNeeded();
}

ZMPlacesDetailViewController::~ZMPlacesDetailViewController()
{
    // The clipboard, the defaults and the object context can outlive the editor, so their signals
    // are cut before the rows they would touch are deleted.
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    unloadMapProviderViewController();
    for (Row *row : std::as_const(m_rows)) {
        // The country code formatter is the one created with new in loadView, so it is deleted
        // here. The others come from the zm_...Formatter functions and are left alone.
        if (row->key == PlaceAttributes::countryCode())
            delete row->formatter;
        delete row;
    }
}

QString ZMPlacesDetailViewController::helpText()
{
    return tr("Places are much more than just bookmarked locations. In addition to location coordinates, a Place can have many "
              "of the same properties as an photo.\n\nWhen applying the Place, you can choose which properties you want to be "
              "copied to the photo. To do this, you need to check the checkbox next to the property's value.\n\nIn essence, a "
              "Place is a set of saved properties - similar to a rubber stamp - that you can reuse. For example, you could set "
              "up a place named \u201cHome that only sets the location name and address, leaving the exact coordinates of the "
              "photo untouched.");
}

ZMPlacesDetailViewController::Row *ZMPlacesDetailViewController::addRow(QGridLayout *grid, const QString &key, const QString &title,
                                                                        bool hasFlag)
{
    // Read before anything is added, so that box (column 0), label (column 1) and field (column 2)
    // land in the same new grid row.
    const int r = grid->rowCount();
    // Allocated on its own because the connections below keep the pointer; it has to stay valid
    // while m_rows grows, and until the destructor.
    auto *row = new Row;
    row->key = key;
    auto *label = new QLabel(title, grid->parentWidget());
    row->field = new ZMPlacesDetailTextField(grid->parentWidget());
    row->field->setObjectName(key + QStringLiteral("Field"));
    label->setBuddy(row->field);
    grid->addWidget(label, r, 1, Qt::AlignRight);
    grid->addWidget(row->field, r, 2);
    if (hasFlag) {
        // The flag key is built from the attribute key, so "city" would become "cityEnabled".
        // Latitude and longitude both get "coordinatesEnabled", which lets one flag switch the
        // pair.
        row->flagKey = QStringLiteral("%1Enabled").arg(key == PlaceAttributes::latitude() || key == PlaceAttributes::longitude()
                                                           ? QStringLiteral("coordinates")
                                                           : key);
        row->box = new QCheckBox(grid->parentWidget());
        row->box->setObjectName(row->flagKey + QStringLiteral("Box"));
        row->box->setToolTip(tr("Apply this value to photos"));
        grid->addWidget(row->box, r, 0);
        // clicked comes only from the user. showRow sets the check state from code, which does not
        // emit it, so showing a place does not write to it.
        connect(row->box, &QCheckBox::clicked, this, [this, row](bool on) { setFlag(*row, on); });
        row->field->setHasEnabledFlag(true);
        connect(row->field, &ZMPlacesDetailTextField::enableRequested, this, [this, row] { setFlag(*row, true); });
    }
    // Both Return and the loss of focus emit editingFinished, so commitRow can run twice for one
    // edit; the second time it finds the text unchanged.
    connect(row->field, &QLineEdit::editingFinished, this, [this, row] { commitRow(*row); });
    // Escape gives up a text the field refused: it shows the places' value again.
    connect(row->field, &ZMPlacesDetailTextField::refusedTextGivenUp, this, [this, row] { showRow(*row, true); });
    m_rows << row;
    m_rowsByKey.insert(key, row);
    return row;
}

void ZMPlacesDetailViewController::loadView()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QStackedWidget(this);
    outer->addWidget(m_tabs);

    // The "place" tab.
    auto *scroll = new QScrollArea(m_tabs);
    scroll->setObjectName(QStringLiteral("placeValues"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    auto *grid = new QGridLayout(page);
    grid->setColumnStretch(2, 1);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    addRow(grid, PlaceItemAttributes::placeName(), tr("Name:"), false);
    addRow(grid, PlaceAttributes::placeUserDescription(), tr("Description:"), false);
    addRow(grid, PlaceAttributes::latitude(), tr("Latitude:"), true);
    addRow(grid, PlaceAttributes::longitude(), tr("Longitude:"), true);
    addRow(grid, PlaceAttributes::altitude(), tr("Altitude:"), true);
    addRow(grid, PlaceAttributes::heading(), tr("Heading:"), true);
    addRow(grid, PlaceAttributes::viewingDirectionOffset(), tr("Direction Offset:"), true);
    Row *direction = addRow(grid, QStringLiteral("viewingDirection"), tr("Viewing Direction:"), false);
    // Both settings are needed: commitRow skips the row because of readOnly, and showRow then
    // leaves out setValueEnabled, which would make the field of a row without a box writable.
    direction->readOnly = true;
    direction->field->setReadOnly(true);
    addRow(grid, PlaceAttributes::speed(), tr("Speed:"), true);
    addRow(grid, PlaceAttributes::waterDepth(), tr("Water Depth:"), true);
    addRow(grid, PlaceAttributes::location(), tr("Location:"), true);
    addRow(grid, PlaceAttributes::city(), tr("City:"), true);
    addRow(grid, PlaceAttributes::province(), tr("Province:"), true);
    addRow(grid, PlaceAttributes::country(), tr("Country:"), true);
    addRow(grid, PlaceAttributes::countryCode(), tr("Country Code:"), true);
    addRow(grid, PlaceAttributes::label(), tr("Label:"), true);
    addRow(grid, PlaceAttributes::longLabel(), tr("Long Label:"), true);
    addRow(grid, PlaceAttributes::keywordStrings(), tr("Keywords:"), true);
    m_keywordsReplaceBox = new QCheckBox(tr("Replace existing keywords"), page);
    m_keywordsReplaceBox->setObjectName(QStringLiteral("keywordStringsReplaceBox"));
    grid->addWidget(m_keywordsReplaceBox, grid->rowCount(), 2);
    connect(m_keywordsReplaceBox, &QCheckBox::clicked, this, [this](bool on) {
        for (Place *place : std::as_const(m_places))
            place->setKeywordStringsReplaceValue(on);
    });

    auto *buttons = new QHBoxLayout;
    // The "action" property is how refreshButtons finds these buttons and how
    // validateUserInterfaceItem decides about them; a button without it keeps its state.
    auto addButton = [&](const QString &name, const QString &text, void (ZMPlacesDetailViewController::*slot)(QObject *)) {
        auto *button = new QPushButton(text, page);
        button->setObjectName(name);
        button->setProperty("action", name.toLatin1());
        connect(button, &QPushButton::clicked, this, [this, slot, button] { (this->*slot)(button); });
        buttons->addWidget(button);
        return button;
    };
    addButton(QStringLiteral("copyCoordinates"), tr("Copy Coordinates"), &ZMPlacesDetailViewController::copyCoordinates);
    addButton(QStringLiteral("pasteCoordinates"), tr("Paste Coordinates"), &ZMPlacesDetailViewController::pasteCoordinates);
    addButton(QStringLiteral("clearCoordinates"), tr("Clear"), &ZMPlacesDetailViewController::clearCoordinates);
    buttons->addStretch(1);
    m_helpButton = new QToolButton(page);
    m_helpButton->setObjectName(QStringLiteral("placesHelp"));
    m_helpButton->setText(QStringLiteral("?"));
    connect(m_helpButton, &QToolButton::clicked, this, [this] { placesHelpAction(m_helpButton); });
    buttons->addWidget(m_helpButton);
    grid->addLayout(buttons, grid->rowCount(), 0, 1, 3);
    // An empty last row takes the spare height, so the rows above stay together at the top.
    grid->setRowStretch(grid->rowCount(), 1);
    scroll->setWidget(page);
    auto *placeSplit = new QSplitter(Qt::Vertical, m_tabs);
    placeSplit->setObjectName(QStringLiteral("place"));
    placeSplit->setChildrenCollapsible(false);
    placeSplit->addWidget(scroll);
    placeSplit->addWidget(buildMapArea(placeSplit));
    placeSplit->setStretchFactor(0, 3);
    placeSplit->setStretchFactor(1, 2);
    // The order of adding counts: loadPlaceItems selects this page as index 0 and the group page
    // as index 1. The object names of the pages are what selectedTab returns.
    m_tabs->addWidget(placeSplit);

    // The "group" tab.
    auto *groupPage = new QWidget(m_tabs);
    groupPage->setObjectName(QStringLiteral("group"));
    auto *groupGrid = new QGridLayout(groupPage);
    groupGrid->setColumnStretch(1, 1);
    m_groupNameField = new QLineEdit(groupPage);
    m_groupNameField->setObjectName(QStringLiteral("groupNameField"));
    groupGrid->addWidget(new QLabel(tr("Name:"), groupPage), 0, 0, Qt::AlignRight);
    groupGrid->addWidget(m_groupNameField, 0, 1);
    m_groupDisabledBox = new QCheckBox(tr("Disabled (hidden from menus and searches)"), groupPage);
    m_groupDisabledBox->setObjectName(QStringLiteral("groupDisabledBox"));
    groupGrid->addWidget(m_groupDisabledBox, 1, 1);
    groupGrid->setRowStretch(2, 1);
    connect(m_groupNameField, &QLineEdit::editingFinished, this, [this] {
        // An empty field can stand for several different names, so leaving it empty renames
        // nothing. A typed name goes to all selected groups.
        if (m_loading || m_groupNameField->text().isEmpty())
            return;
        for (PlaceGroup *group : std::as_const(m_groups))
            if (group->placeName() != m_groupNameField->text())
                group->setPlaceName(m_groupNameField->text());
    });
    connect(m_groupDisabledBox, &QCheckBox::clicked, this, [this](bool on) {
        for (PlaceGroup *group : std::as_const(m_groups))
            group->setDisabledValue(on);
    });
    m_tabs->addWidget(groupPage);

    // Buttons inside the country and coordinate fields.
    const QIcon update = zm_templateIcon(QStringLiteral(":/images/VKUpdateTemplate.svg"), 16);
    const QIcon paste = zm_templateIcon(QStringLiteral(":/images/VKPasteTemplate.svg"), 16);
    m_countryButton = fieldForKey(PlaceAttributes::country())->addAction(update, QLineEdit::TrailingPosition);
    m_countryButton->setToolTip(tr("Update Country"));
    connect(m_countryButton, &QAction::triggered, this, [this] { updateCountryName(m_countryButton); });
    m_countryCodeButton = fieldForKey(PlaceAttributes::countryCode())->addAction(update, QLineEdit::TrailingPosition);
    m_countryCodeButton->setToolTip(tr("Update Country Code"));
    connect(m_countryCodeButton, &QAction::triggered, this, [this] { updateCountryCode(m_countryCodeButton); });
    m_latitudePasteButton = fieldForKey(PlaceAttributes::latitude())->addAction(paste, QLineEdit::TrailingPosition);
    m_longitudePasteButton = fieldForKey(PlaceAttributes::longitude())->addAction(paste, QLineEdit::TrailingPosition);
    // Either button pastes the whole set of coordinates, not just the value of its own field.
    for (QAction *button : {m_latitudePasteButton, m_longitudePasteButton}) {
        button->setToolTip(tr("Paste Coordinates"));
        connect(button, &QAction::triggered, this, [this, button] { pasteCoordinates(button); });
    }
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        m_connections << connect(clipboard, &QClipboard::dataChanged, this, &ZMPlacesDetailViewController::refreshButtons);

    // Completion of the country fields.
    const ZMCountryManager *countries = ZMCountryManager::sharedCountryManager();
    // The helper makes the field its parent and is deleted with it; m_helpers only refers to it.
    m_helpers << new ZMPlacesDetailAutocompletionHelper(fieldForKey(PlaceAttributes::country()), PlaceAttributes::country(), this,
                                                        countries->countryNames());
    m_helpers << new ZMPlacesDetailAutocompletionHelper(fieldForKey(PlaceAttributes::countryCode()), PlaceAttributes::countryCode(), this,
                                                        countries->alpha2CountryCodes());
    // With a formatter set, a typed code is read by getObjectValue in commitRow and can be
    // refused. applyUnitFormatters does not list this key, so the formatter stays when units
    // change.
    m_rowsByKey.value(PlaceAttributes::countryCode())->formatter = new ZMUppercaseStringFromatter(3);

    // Units, and the values following the store.
    m_connections << connect(UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString &key) {
        if (key == QLatin1String("coordinateUnit") || key == QLatin1String("distanceUnit") || key == QLatin1String("speedUnit"))
            applyUnitFormatters();
    });
    if (ManagedObjectContext *context = ZMPlacesManager::sharedPlacesManager()->managedObjectContext())
        m_connections << connect(context, &ManagedObjectContext::objectValueChanged, this, [this](ManagedObject *object, const QString &key) {
            // Changes of objects outside the selection are of no interest here, and those seen
            // during a load are already being shown.
            if (m_loading || !m_items.contains(dynamic_cast<PlaceItem *>(object)))
                return;
            // Several changes in a row cause one reload: pasting into three places sets 3 x 5 = 15
            // values, yet a single timer is queued. It fires once control is back in the event
            // loop, when the writing loop has finished.
            if (!m_reloadQueued) {
                m_reloadQueued = true;
                QTimer::singleShot(0, this, [this] {
                    m_reloadQueued = false;
                    // Values of the same places changed: a text a field refused stays there.
                    m_keepRefusedTexts = true;
                    loadPlaceItems();
                    m_keepRefusedTexts = false;
                });
            }
            if (key == PlaceAttributes::latitude() || key == PlaceAttributes::longitude())
                scheduleMarkerPlacement();
        });
    // Formatters come first, because loadPlaceItems shows the rows through them. Nothing is
    // selected yet, so this first load leaves the fields empty and disabled.
    applyUnitFormatters();
    loadPlaceItems();
}

ZMPlacesDetailTextField *ZMPlacesDetailViewController::fieldForKey(const QString &key) const
{
    Row *row = m_rowsByKey.value(key);
    return row ? row->field : nullptr;
}

QCheckBox *ZMPlacesDetailViewController::enabledBoxForKey(const QString &key) const
{
    // Null for an unknown key and also for a row without a flag, such as the name.
    Row *row = m_rowsByKey.value(key);
    return row ? row->box : nullptr;
}

QString ZMPlacesDetailViewController::selectedTab() const
{
    return m_tabs->currentWidget() ? m_tabs->currentWidget()->objectName() : QString();
}

void ZMPlacesDetailViewController::setRepresentedObject(const QList<PlaceItem *> &items)
{
    // The items are not owned, and loadPlaceItems asks each one whether it is deleted, so the
    // pointers have to stay valid until the next selection is set. m_keepRefusedTexts is off here,
    // so a refused text in a field without focus gives way to the new places' value.
    m_items = items;
    loadPlaceItems();
    startStopGeocoding();
    scheduleMarkerPlacement();
}

void ZMPlacesDetailViewController::loadPlaceItems()
{
    m_places.clear();
    m_groups.clear();
    for (PlaceItem *item : std::as_const(m_items)) {
        // Deleted items stay in m_items until the selection changes, so they are left out at every
        // load.
        if (!item || item->isDeleted())
            continue;
        if (auto *place = dynamic_cast<Place *>(item))
            m_places << place;
        else if (auto *group = dynamic_cast<PlaceGroup *>(item))
            m_groups << group;
    }
    // Set before the tab changes or a field is disabled: either can take the focus from a field,
    // which then emits editingFinished. m_places already holds the new places, and commitRow would
    // write the old text to them.
    m_loading = true;
    // The group page appears only for groups alone. A selection with at least one place, or an
    // empty one, shows the place page.
    const bool groupTab = m_places.isEmpty() && !m_groups.isEmpty();
    m_tabs->setCurrentIndex(groupTab ? 1 : 0);
    for (Row *row : std::as_const(m_rows))
        showRow(*row, m_replaceEdits);
    bool mixed = false;
    const QVariant replace = sharedValue(PlaceAttributes::keywordStringsReplace(), &mixed);
    m_keywordsReplaceBox->setCheckState(mixed ? Qt::PartiallyChecked : replace.toBool() ? Qt::Checked : Qt::Unchecked);
    m_keywordsReplaceBox->setEnabled(!m_places.isEmpty());
    QStringList names;
    bool disabledMixed = false, disabled = false;
    // The first group sets the state the others are compared with; one that differs makes the box
    // partially checked.
    for (int i = 0; i < m_groups.size(); ++i) {
        names << m_groups[i]->placeName();
        if (i == 0)
            disabled = m_groups[i]->disabledValue();
        else if (m_groups[i]->disabledValue() != disabled)
            disabledMixed = true;
    }
    names.removeDuplicates();
    // Two groups both named "Trips" show "Trips"; "Trips" and "Home" leave the field empty with
    // the placeholder.
    m_groupNameField->setText(names.size() == 1 ? names.first() : QString());
    m_groupNameField->setPlaceholderText(names.size() > 1 ? tr("Multiple Values") : QString());
    m_groupDisabledBox->setCheckState(disabledMixed ? Qt::PartiallyChecked : disabled ? Qt::Checked : Qt::Unchecked);
    m_loading = false;
    // Comes last because the buttons depend on m_places as it was just rebuilt.
    refreshButtons();
}

void ZMPlacesDetailViewController::showActionResult()
{
    // Makes showRow overwrite even a text being typed. The result of the action becomes visible,
    // and the old text cannot be committed over it when the field loses focus.
    m_replaceEdits = true;
    loadPlaceItems();
    m_replaceEdits = false;
}

QVariant ZMPlacesDetailViewController::sharedValue(const QString &key, bool *mixed) const
{
    *mixed = false;
    // Two places with "Bern" give "Bern"; "Bern" and "Basel" set mixed and return an invalid
    // variant. An attribute unset on all places, or an empty selection, also returns an invalid
    // variant but with mixed false, so callers have to look at the flag first.
    QVariant shared;
    for (int i = 0; i < m_places.size(); ++i) {
        const QVariant value = m_places[i]->value(key);
        if (i == 0) {
            shared = value;
        } else if (!zmValuesEqual(value, shared) && !(!value.isValid() && !shared.isValid())) {
            *mixed = true;
            return {};
        }
    }
    return shared;
}

void ZMPlacesDetailViewController::showRow(Row &row, bool replaceEdit)
{
    bool mixed = false;
    const QVariant value = sharedValue(row.key, &mixed);
    QString text;
    // Stays empty both for an unset value and for differing values; only the placeholder set
    // further down tells them apart.
    if (!mixed && value.isValid()) {
        if (row.key == PlaceAttributes::keywordStrings())
            text = keywordsText(value);
        else if (row.formatter)
            text = row.formatter->stringForObjectValue(value);
        else
            text = value.toString();
        text = vk_writtenText(text, VKTextLines::Single); // shown as it is written
    }
    // A field being typed into keeps what was typed, and one holding a text it refused keeps it
    // while the selection stays; one that still shows the value it was given (clicked into, or
    // left alone) follows the value, as after its own button.
    const bool typing = (row.field->hasFocus() && zm_fieldTextChanged(row.field, row.field->text()))
                        || (m_keepRefusedTexts && zm_fieldRefusesInput(row.field));
    // With no places left there is nothing the typed text could belong to, so it is replaced too.
    if (!typing || replaceEdit || m_places.isEmpty()) {
        row.field->setText(text);
        zm_setFieldRefusesInput(row.field, false);
    }
    // Recorded even when the typed text stays, so that commitRow compares it with the present
    // value and not an earlier one. It has to follow the typing test above, which needs the text
    // shown before.
    zm_setFieldShownText(row.field, text);
    row.field->setPlaceholderText(mixed ? tr("Multiple Values") : QString());
    row.field->setEnabled(!m_places.isEmpty());
    bool flagOn = true;
    if (row.box) {
        bool flagMixed = false;
        const QVariant flag = sharedValue(row.flagKey, &flagMixed);
        // Differing flags count as off: the field stays read-only until the box or a click into
        // the field turns the flag on for all places.
        flagOn = !flagMixed && flag.toBool();
        row.box->setCheckState(flagMixed ? Qt::PartiallyChecked : flagOn ? Qt::Checked : Qt::Unchecked);
        row.box->setEnabled(!m_places.isEmpty());
    }
    if (!row.readOnly)
        row.field->setValueEnabled(flagOn || !row.box);
}

void ZMPlacesDetailViewController::commitRow(Row &row)
{
    // A field whose value is switched off is read-only and merely shows its text, so leaving it
    // writes nothing.
    if (m_loading || row.readOnly || m_places.isEmpty() || !row.field->isValueEnabled())
        return;
    const QString text = row.field->text();
    // A field left as it was shown writes nothing: its text may be a rounded form of the value, or
    // empty for "Multiple Values" (every place keeps its own value).
    if (!zm_fieldTextChanged(row.field, text)) {
        // The user may have typed the shown text back after a refusal, so the mark of the refusal
        // goes as well.
        zm_setFieldRefusesInput(row.field, false);
        return;
    }
    // Stays invalid for a blank text, which clears the attribute on all selected places.
    QVariant value;
    if (row.key == PlaceAttributes::keywordStrings()) {
        value = keywordsValue(text);
    } else if (!text.trimmed().isEmpty() && row.formatter) {
        QString error;
        if (!row.formatter->getObjectValue(&value, text, &error)) {
            // Nothing is written; the field keeps the text typed, to be corrected, and says why.
            // Closing the window and quitting stop at it until it reads or Escape gives it up.
            zm_setFieldRefusesInput(row.field, true);
            ZMFieldNote::showNote(row.field, error.isEmpty() ? tr("Invalid value") : error);
            return;
        }
    } else if (const QString written = vk_writtenText(text, VKTextLines::Single); !written.isEmpty()) {
        value = written; // stored as it is written and shown
    }
    for (Place *place : std::as_const(m_places)) {
        const QVariant old = place->value(row.key);
        // Validity is compared as well, so going from a set value to an unset one, or back, is
        // written whatever zmValuesEqual says about the pair. Places that already have the value
        // are not touched and report no change.
        if (zmValuesEqual(old, value) && old.isValid() == value.isValid())
            continue;
        // These two have setters of their own, called with false for a typed value, while the
        // update buttons pass true. A cleared value reaches them as an empty string, not as an
        // invalid variant.
        if (row.key == PlaceAttributes::country())
            place->setCountry(value.toString(), false);
        else if (row.key == PlaceAttributes::countryCode())
            place->setCountryCode(value.toString(), false);
        else
            place->setValue(row.key, value);
    }
    // Shows the stored value in its formatted form, replacing what was typed, and records it as
    // the shown text, so a second editingFinished finds no change.
    showRow(row, true);
}

void ZMPlacesDetailViewController::setFlag(Row &row, bool on)
{
    if (row.flagKey.isEmpty())
        return;
    // Only places whose flag differs are written, so switching on a mixed selection changes just
    // those that were off.
    for (Place *place : std::as_const(m_places))
        if (place->value(row.flagKey).toBool() != on)
            place->setValue(row.flagKey, on);
    // Latitude and longitude share one flag.
    for (Row *other : std::as_const(m_rows))
        if (other->flagKey == row.flagKey)
            showRow(*other);
    // Comes after showRow has made the field writable; otherwise its focusInEvent would ask for
    // the flag again. When the request came from the field gaining focus, it already has it and
    // nothing more happens.
    if (on && row.field->isVisible() && !row.field->hasFocus())
        row.field->setFocus(Qt::MouseFocusReason);
}

void ZMPlacesDetailViewController::applyUnitFormatters()
{
    // A default that holds no number is read as unit 0.
    UserDefaults *defaults = UserDefaults::standard();
    const qint64 coordinateUnit = defaults->value(QStringLiteral("coordinateUnit")).toLongLong();
    const qint64 distanceUnit = defaults->value(QStringLiteral("distanceUnit")).toLongLong();
    const qint64 speedUnit = defaults->value(QStringLiteral("speedUnit")).toLongLong();
    // Water depth shares the altitude formatter and so follows the distance unit. The three
    // direction rows depend on no unit but get their formatters here as well.
    const struct
    {
        QString key;
        Formatter *formatter;
    } formatters[] = {
        {PlaceAttributes::latitude(), zm_latitudeFormatter(coordinateUnit)},
        {PlaceAttributes::longitude(), zm_longitudeFormatter(coordinateUnit)},
        {PlaceAttributes::altitude(), zm_altitudeFormatter(distanceUnit)},
        {PlaceAttributes::heading(), zm_directionFormatter()},
        {PlaceAttributes::viewingDirectionOffset(), zm_directionOffsetFormatter()},
        {QStringLiteral("viewingDirection"), zm_directionFormatter()},
        {PlaceAttributes::speed(), zm_speedFormatter(speedUnit)},
        {PlaceAttributes::waterDepth(), zm_altitudeFormatter(distanceUnit)},
    };
    for (const auto &entry : formatters) {
        Row *row = m_rowsByKey.value(entry.key);
        if (!row)
            continue;
        // A field being edited gives up its edit before its unit changes.
        if (row->field->hasFocus())
            row->field->clearFocus();
        // Assigned only after the focus is gone: losing it emits editingFinished, and commitRow
        // has to read the typed number with the old formatter. With the new one, a number typed in
        // one unit would be taken for the other.
        row->formatter = entry.formatter;
    }
    // Here m_keepRefusedTexts is off, so a text refused under the old unit is replaced by the
    // stored value.
    if (!m_rows.isEmpty())
        for (Row *row : std::as_const(m_rows))
            showRow(*row);
}

// ---- Country ----------------------------------------------------------------------------------

QString ZMPlacesDetailViewController::derivedCountryCode() const
{
    bool mixed = false;
    // Works from the stored country, not from text still being typed. Places with different
    // countries give no code, which disables the button.
    const QVariant country = sharedValue(PlaceAttributes::country(), &mixed);
    if (mixed || country.toString().isEmpty())
        return {};
    return ZMCountryManager::sharedCountryManager()->alpha2CountryCodeFromName(country.toString());
}

QString ZMPlacesDetailViewController::derivedCountry() const
{
    bool mixed = false;
    const QVariant code = sharedValue(PlaceAttributes::countryCode(), &mixed);
    // A code of one letter or none is not looked up: "C" gives nothing, "CH" goes to the country
    // manager.
    if (mixed || code.toString().size() <= 1)
        return {};
    return ZMCountryManager::sharedCountryManager()->countryNameFromCode(code.toString());
}

bool ZMPlacesDetailViewController::editorActionButtonEnabled(const QLineEdit *field) const
{
    if (field == fieldForKey(PlaceAttributes::latitude()) || field == fieldForKey(PlaceAttributes::longitude()))
        return ZMCoordinatesPasteboard::pasteboardHasCoordinates();
    // Each country button depends on the other field: the code is derived from the name and the
    // name from the code.
    if (field == fieldForKey(PlaceAttributes::countryCode()))
        return !derivedCountryCode().isEmpty();
    if (field == fieldForKey(PlaceAttributes::country()))
        return !derivedCountry().isEmpty();
    return true;
}

void ZMPlacesDetailViewController::refreshButtons()
{
    // The buttons are created late in loadView, so a call before that has nothing to update.
    if (!m_countryButton)
        return;
    m_countryButton->setEnabled(editorActionButtonEnabled(fieldForKey(PlaceAttributes::country())));
    m_countryCodeButton->setEnabled(editorActionButtonEnabled(fieldForKey(PlaceAttributes::countryCode())));
    // One answer serves both buttons, since latitude and longitude ask the same question of the
    // clipboard.
    const bool paste = !m_places.isEmpty() && editorActionButtonEnabled(fieldForKey(PlaceAttributes::latitude()));
    m_latitudePasteButton->setEnabled(paste);
    m_longitudePasteButton->setEnabled(paste);
    for (QPushButton *button : findChildren<QPushButton *>())
        if (button->property("action").isValid())
            button->setEnabled(validateUserInterfaceItem(button));
}

void ZMPlacesDetailViewController::updateCountryCode(QObject *)
{
    // Derived once before the loop, because it is read from the same places the loop then changes.
    const QString code = derivedCountryCode();
    for (Place *place : std::as_const(m_places))
        place->setCountryCode(code, true);
    showActionResult();
}

void ZMPlacesDetailViewController::updateCountryName(QObject *)
{
    const QString country = derivedCountry();
    for (Place *place : std::as_const(m_places))
        place->setCountry(country, true);
    showActionResult();
}

// ---- Coordinates ------------------------------------------------------------------------------

void ZMPlacesDetailViewController::copyCoordinates(QObject *)
{
    if (m_places.isEmpty())
        return;
    // With several places selected, the coordinates of the first one are copied.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(ZMCoordinatesPasteboard::mimeDataForCoordinates(m_places.first()->coordinatesDictionary()));
}

void ZMPlacesDetailViewController::pasteCoordinates(QObject *)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (m_places.isEmpty() || !clipboard)
        return;
    // A clipboard without coordinates leaves the places as they are.
    const std::optional<QVariantMap> coordinates = ZMCoordinatesPasteboard::coordinatesFromPasteboard(clipboard->mimeData());
    if (!coordinates)
        return;
    const QString keys[] = {PlaceAttributes::latitude(), PlaceAttributes::longitude(), PlaceAttributes::altitude(),
                            PlaceAttributes::heading(), PlaceAttributes::speed()};
    // A key the clipboard does not have yields an invalid variant, which clears the attribute.
    // Pasting only latitude and longitude thus removes altitude, heading and speed, so nothing of
    // the old position remains beside the new one.
    for (Place *place : std::as_const(m_places))
        for (const QString &key : keys)
            place->setValue(key, coordinates->value(key));
    showActionResult();
}

void ZMPlacesDetailViewController::clearCoordinates(QObject *)
{
    const QString keys[] = {PlaceAttributes::latitude(), PlaceAttributes::longitude(), PlaceAttributes::altitude(),
                            PlaceAttributes::heading(), PlaceAttributes::speed()};
    // The enabled flags keep their state, and direction offset and water depth are not among the
    // cleared values.
    for (Place *place : std::as_const(m_places))
        for (const QString &key : keys)
            place->setValue(key, QVariant());
    showActionResult();
}

void ZMPlacesDetailViewController::placesHelpAction(QObject *sender)
{
    // A sender that is null or no widget is replaced by the help button.
    showHelpText(helpText(), qobject_cast<QWidget *>(sender) ? qobject_cast<QWidget *>(sender) : m_helpButton);
}

// Edits are set on the Place objects as they are made; this asks the manager to save them.
void ZMPlacesDetailViewController::save(QObject *) { ZMPlacesManager::sharedPlacesManager()->save(); }

bool ZMPlacesDetailViewController::validateUserInterfaceItem(QObject *item)
{
    // A null item or one without the property gives an empty name, which matches nothing below and
    // ends at the final true, as an unknown action does.
    const QByteArray action = item ? item->property("action").toByteArray() : QByteArray();
    if (action == "copyCoordinates" || action == "pasteCoordinates" || action == "clearCoordinates")
        return !m_places.isEmpty();
    if (action == "updateCountryCode")
        return !derivedCountryCode().isEmpty();
    if (action == "updateCountryName")
        return !derivedCountry().isEmpty();
    if (action == "geocodePlaceAction")
        return !m_places.isEmpty();
    // Needs exactly one place with a valid coordinate, and no geocoding of either kind still
    // running.
    if (action == "reverseGeocodePlaceAction")
        return !m_geocoder->isGeocoding() && !m_isReverseGeocoding && m_places.size() == 1
            && m_places.first()->zm_locationCoordinate().isValid();
    if (action == "reloadMapAction")
        return isVisible();
    if (action == "mapTypeAction" || action == "selectMapProvider" || action == "zoomAction")
        return m_mapProvider != nullptr;
    return true;
}
