/*
 * Lets the user set up a great-circle run and then starts it. loadView() builds the controls,
 * loadDefaults() fills them from the stored choices, and okSheet() commits pending edits, stores
 * the choices and pushes the progress sheet with the photos. m_clearExtendedLocationInfo holds the
 * setting, and the checkbox mirrors it once the view exists.
 */
#include "geotag/ZMGreatCircleGeocodeSheetViewController.h"
#include "util/Formatter.h"

#include "geotag/ZMImageGreatCircleGeocodingSheetViewController.h"
#include "platform/UserDefaults.h"
#include "ui/ZMNavigationSheetController.h"

#include <QVBoxLayout>

namespace {

const QString kClear = QStringLiteral("gtcClearExtendedLocationInfo");
const QString kSelectedOnly = QStringLiteral("gtcSelectedImagesOnly");

} // namespace

ZMGreatCircleGeocodeSheetViewController::ZMGreatCircleGeocodeSheetViewController(QWidget *parent)
    : ZMGeotagSettingsSheetViewController(kSelectedOnly, WithoutCoordinates, parent)
{
    setObjectName(QStringLiteral("ZMGreatCircleGeocodeSheetViewController"));
}

void ZMGreatCircleGeocodeSheetViewController::setClearExtendedLocationInfo(bool clear)
{
    // The checkbox is null before loadView(), so the field is set on its own first. Afterwards
    // setChecked() may fire toggled, which writes the same value back and ends there.
    m_clearExtendedLocationInfo = clear;
    if (m_clearCheckbox)
        m_clearCheckbox->setChecked(clear);
}

void ZMGreatCircleGeocodeSheetViewController::loadView()
{
    QVBoxLayout *layout = createLayoutWithHeader();
    auto *explanation = new QLabel(tr("Photos are placed on the shortest route between the photos with a position "
                                      "taken just before and just after them."),
                                   this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    m_clearCheckbox = new QCheckBox(tr("Clear altitude, speed and heading"), this);
    connect(m_clearCheckbox, &QCheckBox::toggled, this, [this](bool on) { m_clearExtendedLocationInfo = on; });
    layout->addWidget(m_clearCheckbox);
    addButtonRow(layout, 460);
}

void ZMGreatCircleGeocodeSheetViewController::loadDefaults(UserDefaults *defaults)
{
    ZMGeotagSettingsSheetViewController::loadDefaults(defaults);
    setClearExtendedLocationInfo(defaults->boolForKey(kClear));
}

QString ZMGreatCircleGeocodeSheetViewController::headerMessageForCount(qsizetype count) const
{
    return zm_localizedCountString(count, "Geocode %1 photo along a great circle route", "Geocode %1 photos along a great circle route");
}

void ZMGreatCircleGeocodeSheetViewController::okSheet(QObject *)
{
    // A null sheet ends OK here, before any default is written or a run is started.
    ZMNavigationSheetController *sheet = sheetAfterCommittingEdits();
    if (!sheet)
        return;
    UserDefaults::standard()->setValue(kClear, m_clearExtendedLocationInfo);
    storeSelectedOnly(UserDefaults::standard());
    // With no photos there is nothing to run, so the sheet closes with code 1. The choices were
    // stored above and are kept for next time.
    if (images().isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    // The progress sheet must have its photos and setting before it is pushed, because it works
    // from its own values and not from this page.
    auto *progress = new ZMImageGreatCircleGeocodingSheetViewController;
    progress->setImages(images());
    progress->setClearExtendedLocationInfo(m_clearExtendedLocationInfo);
    sheet->pushSheetViewController(progress);
}
