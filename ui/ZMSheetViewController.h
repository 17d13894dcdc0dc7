#pragma once
// Base of every page shown in a navigation sheet: the weak link to that sheet, the hooks the
// sheet drives, and the way to end the whole sheet with a return code.
//
// Hook order: the first page gets sheetViewWillBeAddedToWindow, sheetViewWillAppear, then
// sheetViewDidAppear once the sheet is shown; a pushed page sheetViewWillAppear,
// sheetViewWillBeAddedToWindow, then sheetViewDidAppear after the switch; the page it replaces
// sheetViewWillDisappear at once and sheetViewDidDisappear after the switch; the last page shown
// both disappear hooks when the sheet controller goes away after the sheet ended. As the sheet
// ends (before its changes are kept or rolled back), the shown page and a page a push is still
// replacing get sheetWillEnd.

#include "ui/ZMViewController.h"

#include <QPointer>

class QAbstractButton;
class QDialog;
class ZMNavigationSheetController;

class ZMSheetViewController : public ZMViewController
{
    Q_OBJECT
public:
    explicit ZMSheetViewController(QWidget *parent = nullptr);

    ZMNavigationSheetController *navigationSheetController() const;
    void setNavigationSheetController(ZMNavigationSheetController *controller);

    // Ends the whole navigation sheet with 0.
    virtual void cancel();
    // Ends the whole navigation sheet with `code`.
    void dismissSheetWithReturnCode(int code);

    // The page's Cancel button. Escape and the sheet window's close button press it, and only
    // while it is shown and enabled: on a page whose Cancel is disabled or hidden (or that has
    // none) they end nothing.
    void setEscapeButton(QAbstractButton *button);
    QAbstractButton *escapeButton() const;

    virtual void sheetViewWillBeAddedToWindow(QDialog *sheetWindow);
    virtual void sheetViewWillAppear(bool animated);
    virtual void sheetViewDidAppear(bool animated);
    virtual void sheetViewWillDisappear(bool animated);
    virtual void sheetViewDidDisappear(bool animated);
    virtual void sheetWillEnd(int returnCode);

public slots:
    // Action of Cancel buttons.
    void cancel(QObject *sender);

private:
    QPointer<ZMNavigationSheetController> m_navigationSheetController;
    QPointer<QAbstractButton> m_escapeButton;
};
