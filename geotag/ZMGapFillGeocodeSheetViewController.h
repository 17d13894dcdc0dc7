#pragma once
// The gap-filling settings sheet: which values the photos take from a nearby photo with a
// position (the reference), which reference (before, after, nearer in time) and the longest gap
// in minutes. OK stores the choices (user defaults, and the enabled values in the project) and
// runs the progress sheet over the chosen photos.

#include "geotag/ZMPropertyTable.h"
#include "shell/ZMImagesSheetViewController.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

class ZMGapFillGeocodeSheetViewController : public ZMImagesSheetViewController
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
    QString headerMessage() const { return m_headerMessage; }
    ZMPropertyTable *tableView() const { return m_tableView; }
    QLineEdit *maximumGapField() const { return m_maximumGapField; }
    QComboBox *algorithmPopUpButton() const { return m_algorithmPopUp; }
    QPushButton *okButton() const { return m_okButton; }

    void loadDefaults(UserDefaults *defaults) override;
    using ZMImagesSheetViewController::loadDefaults;
    void sheetViewWillAppear(bool animated) override;

public slots:
    void okSheet(QObject *sender = nullptr);
    void maximumGapFieldChanged();

protected:
    void loadView() override;
    bool initialSelectedOnlyValue(UserDefaults *defaults) override;
    int initialImagesFilterValue(UserDefaults *defaults) override;
    void updateImagesCountDisplay() override;

private:
    void setupHeaderMessage();
    void showValues();

    QVariantList m_properties;
    unsigned m_algorithm = 0;
    double m_maximumGap = 0;
    QString m_headerMessage;
    QPointer<QLabel> m_headerField;
    QPointer<ZMPropertyTable> m_tableView;
    QPointer<QComboBox> m_algorithmPopUp;
    QPointer<QLineEdit> m_maximumGapField;
    QPointer<QPushButton> m_okButton;
};
