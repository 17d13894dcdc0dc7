#include "geotag/ZMGreatCircleGeocodeSheetViewController.h"

#include "geotag/ZMGeotagSheetSupport.h"
#include "geotag/ZMImageGreatCircleGeocodingSheetViewController.h"
#include "platform/UserDefaults.h"
#include "shell/ZMNavigationSheetController.h"

#include <QVBoxLayout>

namespace {

const QString kClear = QStringLiteral("gtcClearExtendedLocationInfo");
const QString kSelectedOnly = QStringLiteral("gtcSelectedImagesOnly");

} // namespace

ZMGreatCircleGeocodeSheetViewController::ZMGreatCircleGeocodeSheetViewController(QWidget *parent)
    : ZMImagesSheetViewController(parent)
{
    setObjectName(QStringLiteral("ZMGreatCircleGeocodeSheetViewController"));
}

void ZMGreatCircleGeocodeSheetViewController::setClearExtendedLocationInfo(bool clear)
{
    m_clearExtendedLocationInfo = clear;
    if (m_clearCheckbox)
        m_clearCheckbox->setChecked(clear);
}

void ZMGreatCircleGeocodeSheetViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    m_headerField = new QLabel(this);
    QFont font = m_headerField->font();
    font.setBold(true);
    m_headerField->setFont(font);
    layout->addWidget(m_headerField);
    auto *explanation = new QLabel(tr("Photos are placed on the shortest route between the photos with a position "
                                      "taken just before and just after them."),
                                   this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    m_clearCheckbox = new QCheckBox(tr("Clear altitude, speed and heading"), this);
    connect(m_clearCheckbox, &QCheckBox::toggled, this, [this](bool on) { m_clearExtendedLocationInfo = on; });
    layout->addWidget(m_clearCheckbox);

    QPushButton *filter = createItemFilterPopUpButton(this);
    setItemFilterPopUpButton(filter);
    QPushButton *cancelButton = nullptr;
    QPushButton *okButton = nullptr;
    ZMGeotagSheetSupport::addButtonRow(layout, this, filter, &cancelButton, &okButton);
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(okButton, &QPushButton::clicked, this, [this, okButton] { okSheet(okButton); });
    setMinimumWidth(460);
}

void ZMGreatCircleGeocodeSheetViewController::loadDefaults(UserDefaults *defaults)
{
    ZMImagesSheetViewController::loadDefaults(defaults);
    setClearExtendedLocationInfo(defaults->boolForKey(kClear));
}

bool ZMGreatCircleGeocodeSheetViewController::initialSelectedOnlyValue(UserDefaults *defaults)
{
    return defaults->boolForKey(kSelectedOnly);
}

int ZMGreatCircleGeocodeSheetViewController::initialImagesFilterValue(UserDefaults *)
{
    return WithoutCoordinates;
}

void ZMGreatCircleGeocodeSheetViewController::setupHeaderMessage()
{
    m_headerMessage = tr("Geocode %1 photos along a great circle route").arg(images().size());
    if (m_headerField)
        m_headerField->setText(m_headerMessage);
}

void ZMGreatCircleGeocodeSheetViewController::updateImagesCountDisplay()
{
    ZMImagesSheetViewController::updateImagesCountDisplay();
    setupHeaderMessage();
}

void ZMGreatCircleGeocodeSheetViewController::okSheet(QObject *)
{
    if (!ZMGeotagSheetSupport::commitEditing(this))
        return;
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (!sheet)
        return;
    UserDefaults::standard()->setValue(kClear, m_clearExtendedLocationInfo);
    UserDefaults::standard()->setValue(kSelectedOnly, selectedOnly());
    if (images().isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    auto *progress = new ZMImageGreatCircleGeocodingSheetViewController;
    progress->setImages(images());
    progress->setClearExtendedLocationInfo(m_clearExtendedLocationInfo);
    sheet->pushSheetViewController(progress);
}
