#pragma once
// Base of the settings pages that act on the window's photos with a bold header line naming the
// number of photos, a "selected photos only" setting kept in the user defaults under the page's
// key, a fixed photo filter, and the bottom row: the filter pop-up, Cancel and OK (which calls
// okSheet).

#include "ui/ZMImagesSheetViewController.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>

class QVBoxLayout;
class ZMNavigationSheetController;

class ZMGeotagSettingsSheetViewController : public ZMImagesSheetViewController
{
    Q_OBJECT
public:
    QString headerMessage() const { return m_headerMessage; }
    QPushButton *okButton() const { return m_okButton; }

public slots:
    virtual void okSheet(QObject *sender = nullptr) = 0;

protected:
    // `selectedOnlyKey`: the user-defaults key of "selected photos only"; `imagesFilter`: the
    // photo filter the page starts with.
    ZMGeotagSettingsSheetViewController(const QString &selectedOnlyKey, int imagesFilter, QWidget *parent);

    // The header line for `count` photos.
    virtual QString headerMessageForCount(qsizetype count) const = 0;

    // The page's layout, its first row the header line.
    QVBoxLayout *createLayoutWithHeader();
    // Adds the bottom row to `layout` and gives the page its minimum width.
    void addButtonRow(QVBoxLayout *layout, int minimumWidth);
    QLabel *headerField() const { return m_headerField; }

    // For OK: commits the field being edited; the page's sheet, or nullptr when a field refuses
    // its text (it keeps the focus) or there is no sheet.
    ZMNavigationSheetController *sheetAfterCommittingEdits();
    // Stores "selected photos only" under the page's key.
    void storeSelectedOnly(UserDefaults *defaults) const;

    bool initialSelectedOnlyValue(UserDefaults *defaults) override;
    int initialImagesFilterValue(UserDefaults *defaults) override;
    // The base's refresh, then the header line.
    void updateImagesCountDisplay() override;

private:
    QString m_selectedOnlyKey;
    int m_initialImagesFilter;
    QString m_headerMessage;
    QPointer<QLabel> m_headerField;
    QPointer<QPushButton> m_okButton;
};
