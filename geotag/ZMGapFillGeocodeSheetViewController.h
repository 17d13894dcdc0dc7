#pragma once
// The gap-filling settings sheet: which values the photos take from a nearby photo with a
// position (the reference), which reference (before, after, nearer in time) and the longest gap
// in minutes. OK stores the choices (user defaults, and the enabled values in the project) and
// runs the progress sheet over the chosen photos.

#include "geotag/ZMGeotagSettingsSheetViewController.h"
#include "ui/ZMPropertyTable.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

class ZMDurationValidator;

class ZMGapFillGeocodeSheetViewController : public ZMGeotagSettingsSheetViewController
{
    Q_OBJECT
public:
    explicit ZMGapFillGeocodeSheetViewController(QWidget *parent = nullptr);

    // "coordinates" -> "latitude", "longitude"; any other key -> that key.
    static QStringList valueKeysForPropertyKey(const QString &key);

    unsigned algorithm() const { return m_algorithm; }
    void setAlgorithm(unsigned algorithm);
    double maximumGap() const { return m_maximumGap; }
    void setMaximumGap(double minutes);
    ZMPropertyTable *tableView() const { return m_tableView; }
    QLineEdit *maximumGapField() const { return m_maximumGapField; }
    QComboBox *algorithmPopUpButton() const { return m_algorithmPopUp; }

    void loadDefaults(UserDefaults *defaults) override;
    using ZMGeotagSettingsSheetViewController::loadDefaults;
    void sheetViewWillAppear(bool animated) override;

public slots:
    void okSheet(QObject *sender = nullptr) override;
    void maximumGapFieldChanged();

protected:
    void loadView() override;
    QString headerMessageForCount(qsizetype count) const override;

private:
    void showValues();

    QVariantList m_properties;
    unsigned m_algorithm = 0;
    double m_maximumGap = 0;
    QPointer<ZMPropertyTable> m_tableView;
    QPointer<QComboBox> m_algorithmPopUp;
    QPointer<QLineEdit> m_maximumGapField;
    ZMDurationValidator *m_maximumGapReader = nullptr;
};
