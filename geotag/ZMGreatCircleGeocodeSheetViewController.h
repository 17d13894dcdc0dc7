#pragma once
// The great-circle settings sheet: the photos to place and whether their altitude, speed and
// heading are cleared. OK stores the choices and runs the progress sheet.

#include "geotag/ZMGeotagSettingsSheetViewController.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

class ZMGreatCircleGeocodeSheetViewController : public ZMGeotagSettingsSheetViewController
{
    Q_OBJECT
public:
    explicit ZMGreatCircleGeocodeSheetViewController(QWidget *parent = nullptr);

    bool clearExtendedLocationInfo() const { return m_clearExtendedLocationInfo; }
    void setClearExtendedLocationInfo(bool clear);
    QCheckBox *clearCheckbox() const { return m_clearCheckbox; }

    void loadDefaults(UserDefaults *defaults) override;
    using ZMGeotagSettingsSheetViewController::loadDefaults;

public slots:
    void okSheet(QObject *sender = nullptr) override;

protected:
    void loadView() override;
    QString headerMessageForCount(qsizetype count) const override;

private:

    bool m_clearExtendedLocationInfo = false;
    QPointer<QCheckBox> m_clearCheckbox;
};
