/*
 * Builds the header and button row shared by the settings pages and keeps the header in step with
 * the photo count. A subclass lays out its page between createLayoutWithHeader and addButtonRow,
 * and supplies the header wording and okSheet. Its okSheet can call sheetAfterCommittingEdits
 * first and then storeSelectedOnly, which writes the key that initialSelectedOnlyValue reads.
 */
#include "geotag/ZMGeotagSettingsSheetViewController.h"

#include "geotag/ZMGeotagSheetSupport.h"
#include "platform/UserDefaults.h"
#include "ui/ZMNavigationSheetController.h"

#include <QVBoxLayout>

ZMGeotagSettingsSheetViewController::ZMGeotagSettingsSheetViewController(const QString &selectedOnlyKey,
                                                                         int imagesFilter, QWidget *parent)
    : ZMImagesSheetViewController(parent), m_selectedOnlyKey(selectedOnlyKey), m_initialImagesFilter(imagesFilter)
{
}

QVBoxLayout *ZMGeotagSettingsSheetViewController::createLayoutWithHeader()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    m_headerField = new QLabel(this);
    m_headerField->setObjectName(QStringLiteral("headerMessage"));
    QFont font = m_headerField->font();
    font.setBold(true);
    m_headerField->setFont(font);
    // The count may have been updated before the label existed; the message kept from then is
    // shown now.
    m_headerField->setText(m_headerMessage);
    layout->addWidget(m_headerField);
    return layout;
}

void ZMGeotagSettingsSheetViewController::addButtonRow(QVBoxLayout *layout, int minimumWidth)
{
    QPushButton *filter = createItemFilterPopUpButton(this);
    setItemFilterPopUpButton(filter);
    QPushButton *cancelButton = nullptr;
    QPushButton *okButton = nullptr;
    ZMGeotagSheetSupport::addButtonRow(layout, this, filter, &cancelButton, &okButton);
    m_okButton = okButton;
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(okButton, &QPushButton::clicked, this, [this] { okSheet(m_okButton); });
    setMinimumWidth(minimumWidth);
}

ZMNavigationSheetController *ZMGeotagSettingsSheetViewController::sheetAfterCommittingEdits()
{
    // Committing comes first so that values read afterwards include the text still being typed.
    if (!ZMGeotagSheetSupport::commitEditing(this))
        return nullptr;
    return navigationSheetController();
}

void ZMGeotagSettingsSheetViewController::storeSelectedOnly(UserDefaults *defaults) const
{
    defaults->setValue(m_selectedOnlyKey, selectedOnly());
}

bool ZMGeotagSettingsSheetViewController::initialSelectedOnlyValue(UserDefaults *defaults)
{
    return defaults->boolForKey(m_selectedOnlyKey);
}

// Ignores the defaults: the starting filter is the one given to the constructor.
int ZMGeotagSettingsSheetViewController::initialImagesFilterValue(UserDefaults *)
{
    return m_initialImagesFilter;
}

// Calls the pure virtual headerMessageForCount, so it must not run during this class's
// constructor. The message is stored even without a label, for createLayoutWithHeader to pick up.
void ZMGeotagSettingsSheetViewController::updateImagesCountDisplay()
{
    ZMImagesSheetViewController::updateImagesCountDisplay();
    m_headerMessage = headerMessageForCount(images().size());
    if (m_headerField)
        m_headerField->setText(m_headerMessage);
}
