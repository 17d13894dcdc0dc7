#pragma once
// Base of the first pages of the exports (metadata, photo-library write-back, CSV, GPX, Google
// Earth): the photo choice kept in the user defaults under the page's prefix
// ("<prefix>SelectedImagesOnly", "<prefix>ImagesFilter"), the page layout with the header that
// counts the photos beside the filter pop-up, the button row, and the save dialog that leads to
// the worker page.

#include "ui/ZMImagesSheetViewController.h"

#include <QPointer>

#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The button row at the foot of a page, added to `layout` after `spacing` pixels: "Reset" on the
// left when `reset` is given, then "Cancel" (the page's cancel) and the default button "OK"
// (object name "okButton") on the right. Each button hands itself to its action. Returns OK.
QPushButton *addSheetButtonRow(ZMSheetViewController *page, QBoxLayout *layout, std::function<void(QObject *)> ok,
                               std::function<void(QObject *)> reset = {}, int spacing = 0);

class ZMExportSettingsSheetViewController : public ZMImagesSheetViewController
{
    Q_OBJECT
public:
    // The header text ("Export %lu photos to …" with the count).
    QString headerMessage() const { return m_headerMessage; }

protected:
    // `defaultsPrefix` names the page's user defaults ("csve", "gpxe", …).
    explicit ZMExportSettingsSheetViewController(const QString &defaultsPrefix, QWidget *parent = nullptr);

    bool initialSelectedOnlyValue(UserDefaults *defaults) override;
    int initialImagesFilterValue(UserDefaults *defaults) override;
    // Keeps the photo choice for the next time (OK).
    void storeImagesChoice(UserDefaults *defaults) const;

    void setHeaderMessage(const QString &message);
    // The page's layout: the margins every export page uses, and the header row.
    QVBoxLayout *createPageLayout();
    // The button row with Reset, Cancel and OK (`okSheet`); see addSheetButtonRow.
    QPushButton *addButtonRow(QBoxLayout *layout, std::function<void(QObject *)> okSheet, int spacing = 0);

    // Asks for the file or folder to export to and pushes the page `makeWorker` makes for the
    // chosen path. Nothing is pushed when the dialog is cancelled (the settings stay on screen)
    // or the page has left its sheet meanwhile. `proposedName` is the name the dialog offers.
    void pushWorkerForChosenPath(const QStringList &filters, const QString &defaultSuffix,
                                 std::function<ZMSheetViewController *(const QString &path)> makeWorker,
                                 const QString &proposedName = QString());

private:
    QString m_defaultsPrefix;
    QString m_headerMessage;
    QPointer<QLabel> m_headerLabel;
};
