#pragma once
// The great-circle settings sheet: the photos to place and whether their altitude, speed and
// heading are cleared. OK stores the choices and runs the progress sheet.

#include "shell/ZMImagesSheetViewController.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

class ZMGreatCircleGeocodeSheetViewController : public ZMImagesSheetViewController
{
    Q_OBJECT
public:
    explicit ZMGreatCircleGeocodeSheetViewController(QWidget *parent = nullptr);

    bool clearExtendedLocationInfo() const { return m_clearExtendedLocationInfo; }
    void setClearExtendedLocationInfo(bool clear);
    QString headerMessage() const { return m_headerMessage; }
    QCheckBox *clearCheckbox() const { return m_clearCheckbox; }

    void loadDefaults(UserDefaults *defaults) override;
    using ZMImagesSheetViewController::loadDefaults;

public slots:
    void okSheet(QObject *sender = nullptr);

protected:
    void loadView() override;
    bool initialSelectedOnlyValue(UserDefaults *defaults) override;
    int initialImagesFilterValue(UserDefaults *defaults) override;
    void updateImagesCountDisplay() override;

private:
    void setupHeaderMessage();

    bool m_clearExtendedLocationInfo = false;
    QString m_headerMessage;
    QPointer<QLabel> m_headerField;
    QPointer<QCheckBox> m_clearCheckbox;
};
