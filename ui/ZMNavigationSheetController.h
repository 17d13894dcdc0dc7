#pragma once
// The sheet every feature runs in: it shows one page (a `ZMSheetViewController`) at a time and
// replaces it by the next one inside the same sheet window (`pushSheetViewController`), with an
// animated resize that keeps the sheet's top edge in place and its centre where it was. A push
// keeps the sheet, its undo group, its error list, its follow-up and the caller's handler.
//
// The sheet holds the shown page (and, during a switch, the one being replaced); pages refer
// back to it weakly.

#include "ui/ZMSheetController.h"

#include <QPointer>

class QStackedWidget;
class ZMSheetViewController;

class ZMNavigationSheetController : public ZMSheetController
{
    Q_OBJECT
public:
    ZMNavigationSheetController(const ZMSheetContext &context, ZMSheetViewController *sheetViewController,
                                QObject *parent = nullptr);
    ~ZMNavigationSheetController() override;

    ZMSheetViewController *topSheetViewController() const { return m_top; }
    ZMSheetViewController *formerTopSheetViewController() const { return m_former; }

    void beginSheetWithCompletionHandler(CompletionHandler handler = {}) override;
    // Tells the shown page (and one a push is replacing) first.
    void dismissSheetWithReturnCode(int code) override;
    // Presses the top page's Cancel when it is shown and enabled; nothing otherwise.
    void cancelFromWindow() override;

    // Shows `next` in place of the current page.
    void pushSheetViewController(ZMSheetViewController *next);

    // Puts the top page into the window and fits the window to it; `callback` runs once the
    // page is in place.
    void placeViewController(bool animated, std::function<void()> callback = {});

    // The shown page, or a controller it forwards to, when it takes `action`.
    Q_INVOKABLE QObject *supplementalTargetForAction(const QByteArray &action, QObject *sender);

    // The window frame that fits a page of `pageSize` into a sheet now at `frame`: the top edge
    // stays, the horizontal centre stays, the content area matches the page exactly.
    static QRect targetFrame(const QRect &frame, const QSize &contentSize, const QSize &pageSize);

    // Whether pushes animate (on by default).
    static void setAnimatesPushes(bool animate);

protected:
    QDialog *createWindow() override;
    void windowDidLoad() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finishPlacement(QWidget *oldPage, const std::function<void()> &callback);
    // Widens (or heightens) the sheet when `page` no longer fits in it.
    void growToFit(QWidget *page);

    QPointer<ZMSheetViewController> m_top;
    QPointer<ZMSheetViewController> m_former;
    QPointer<QStackedWidget> m_pageArea;
    bool m_placing = false;
};
