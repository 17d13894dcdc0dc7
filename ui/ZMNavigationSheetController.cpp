#include "ui/ZMNavigationSheetController.h"

#include "ui/ZMResponder.h"
#include "ui/ZMSheetViewController.h"

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>

namespace {
bool s_animatesPushes = true;
constexpr int StepMilliseconds = 200;
}

ZMNavigationSheetController::ZMNavigationSheetController(const ZMSheetContext &context,
                                                         ZMSheetViewController *sheetViewController, QObject *parent)
    : ZMSheetController(context, parent), m_top(sheetViewController)
{
}

ZMNavigationSheetController::~ZMNavigationSheetController()
{
    if (ZMSheetViewController *top = m_top) {
        top->sheetViewWillDisappear(true);
        top->sheetViewDidDisappear(true);
        top->setNavigationSheetController(nullptr);
    }
    if (m_former)
        m_former->setNavigationSheetController(nullptr);
}

void ZMNavigationSheetController::setAnimatesPushes(bool animate)
{
    s_animatesPushes = animate;
}

QDialog *ZMNavigationSheetController::createWindow()
{
    QDialog *dialog = newSheetWindow();
    m_pageArea = new QStackedWidget(dialog);
    dialog->installEventFilter(this);
    return dialog;
}

bool ZMNavigationSheetController::eventFilter(QObject *watched, QEvent *event)
{
    // The page area always fills the sheet window.
    if (event->type() == QEvent::Resize && m_pageArea && watched == m_pageArea->parent())
        m_pageArea->setGeometry(static_cast<QWidget *>(watched)->rect());
    // A page whose content grew after it was placed (a longer header, "… for 2 photos") widens
    // the sheet rather than being cut; it never shrinks under the user.
    if (event->type() == QEvent::LayoutRequest && watched == m_top && m_pageArea && m_pageArea->currentWidget() == m_top)
        growToFit(m_top);
    return ZMSheetController::eventFilter(watched, event);
}

void ZMNavigationSheetController::growToFit(QWidget *page)
{
    QDialog *sheet = window();
    const QSize needed = page->minimumSizeHint().expandedTo(page->minimumSize());
    const QSize size = sheet->size();
    if (needed.width() <= size.width() && needed.height() <= size.height())
        return;
    sheet->setGeometry(targetFrame(sheet->geometry(), size, size.expandedTo(needed)));
}

void ZMNavigationSheetController::windowDidLoad()
{
    ZMSheetController::windowDidLoad();
    if (m_top)
        m_top->setNavigationSheetController(this);
    placeViewController(false);
}

void ZMNavigationSheetController::beginSheetWithCompletionHandler(CompletionHandler handler)
{
    window();
    if (m_top)
        m_top->sheetViewWillAppear(true);
    ZMSheetController::beginSheetWithCompletionHandler(std::move(handler));
    if (m_top)
        m_top->sheetViewDidAppear(true);
}

void ZMNavigationSheetController::dismissSheetWithReturnCode(int code)
{
    const QPointer<ZMSheetViewController> former = m_former;
    if (ZMSheetViewController *top = m_top)
        top->sheetWillEnd(code);
    if (former && former != m_top)
        former->sheetWillEnd(code);
    ZMSheetController::dismissSheetWithReturnCode(code);
}

void ZMNavigationSheetController::cancelFromWindow()
{
    // Escape and the close button do what a click on the shown page's Cancel does, and nothing
    // while that Cancel is disabled or hidden: a page that offers no way back (the camera set-up
    // of photos being imported, the geocoding set-up after a track import, a worker already
    // stopping) keeps the sheet and its changes. While a push fades, the page coming in decides:
    // the one going out is done, and its Cancel would undo what the new page is there to finish.
    ZMSheetViewController *page = m_top;
    QAbstractButton *cancel = page ? page->escapeButton() : nullptr;
    if (cancel && cancel->isEnabled() && cancel->isVisibleTo(page))
        cancel->click();
}

void ZMNavigationSheetController::pushSheetViewController(ZMSheetViewController *next)
{
    if (!next || next == m_top)
        return;
    QPointer<ZMSheetViewController> old = m_top;
    next->setNavigationSheetController(this);
    if (old)
        old->sheetViewWillDisappear(true);
    next->sheetViewWillAppear(true);
    m_top = next;
    m_former = old;
    QPointer<ZMSheetViewController> shown(next);
    placeViewController(s_animatesPushes, [shown, old] {
        if (shown)
            shown->sheetViewDidAppear(true);
        if (old) {
            old->sheetViewDidDisappear(true);
            old->setNavigationSheetController(nullptr);
        }
    });
}

QRect ZMNavigationSheetController::targetFrame(const QRect &frame, const QSize &contentSize, const QSize &pageSize)
{
    const int dw = pageSize.width() - contentSize.width();
    const int dh = pageSize.height() - contentSize.height();
    // Half the width change on each side; the top edge stays and the sheet grows downward.
    return QRect(frame.x() - dw / 2, frame.y(), frame.width() + dw, frame.height() + dh);
}

void ZMNavigationSheetController::placeViewController(bool animated, std::function<void()> callback)
{
    QDialog *sheet = window();
    ZMSheetViewController *top = m_top;
    if (!top || !m_pageArea) {
        if (callback)
            callback();
        return;
    }
    top->sheetViewWillBeAddedToWindow(sheet);
    top->loadViewIfNeeded();
    top->installEventFilter(this);

    QWidget *oldPage = m_pageArea->currentWidget();
    const QSize fitting = top->sizeHint().expandedTo(top->minimumSizeHint()).expandedTo(top->minimumSize()).expandedTo(QSize(1, 1));
    top->resize(fitting);
    const QSize content = oldPage ? sheet->size() : QSize(0, 0);
    const QRect from = oldPage ? sheet->geometry() : QRect(sheet->geometry().topLeft(), QSize(0, 0));
    const QRect target = targetFrame(from, content, fitting);

    if (m_pageArea->indexOf(top) < 0)
        m_pageArea->addWidget(top);

    if (!animated || !oldPage || !sheet->isVisible()) {
        m_pageArea->setCurrentWidget(top);
        if (oldPage && oldPage != top)
            m_pageArea->removeWidget(oldPage);
        sheet->setGeometry(target);
        m_pageArea->setGeometry(sheet->rect());
        finishPlacement(oldPage, callback);
        return;
    }

    auto *effect = new QGraphicsOpacityEffect(m_pageArea);
    effect->setOpacity(1.0);
    m_pageArea->setGraphicsEffect(effect);

    QPointer<QGraphicsOpacityEffect> effectGuard(effect);
    QPointer<QDialog> sheetGuard(sheet);
    auto makeStep = [this, effectGuard, sheetGuard, target](qreal fromOpacity, qreal toOpacity) {
        auto *group = new QParallelAnimationGroup(this);
        if (effectGuard) {
            auto *fade = new QPropertyAnimation(effectGuard, "opacity", group);
            fade->setDuration(StepMilliseconds);
            fade->setStartValue(fromOpacity);
            fade->setEndValue(toOpacity);
            group->addAnimation(fade);
        }
        if (sheetGuard) {
            auto *frame = new QPropertyAnimation(sheetGuard, "geometry", group);
            frame->setDuration(StepMilliseconds);
            frame->setEndValue(target);
            group->addAnimation(frame);
        }
        return group;
    };
    QParallelAnimationGroup *fadeOut = makeStep(1.0, 0.0);
    QPointer<QWidget> oldGuard(oldPage);
    QPointer<ZMSheetViewController> topGuard(top);
    connect(fadeOut, &QAbstractAnimation::finished, this,
            [this, makeStep, oldGuard, sheetGuard, topGuard, target, callback] {
                if (!sheetGuard || !m_pageArea)
                    return;
                if (topGuard)
                    m_pageArea->setCurrentWidget(topGuard);
                if (oldGuard && oldGuard != topGuard)
                    m_pageArea->removeWidget(oldGuard);
                QParallelAnimationGroup *fadeIn = makeStep(0.0, 1.0);
                connect(fadeIn, &QAbstractAnimation::finished, this, [this, oldGuard, sheetGuard, target, callback] {
                    if (!sheetGuard || !m_pageArea)
                        return;
                    m_pageArea->setGraphicsEffect(nullptr);
                    sheetGuard->setGeometry(target);
                    finishPlacement(oldGuard, callback);
                });
                fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
            });
    fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
}

void ZMNavigationSheetController::finishPlacement(QWidget *oldPage, const std::function<void()> &callback)
{
    if (m_top) {
        // A page makes its default button before it is in the sheet, so the sheet never heard of
        // it and would take the first button of the page as its default: Enter in a field would
        // press that one (a page's arrow or help button). Named again here, the page's default is
        // the sheet's, and no other button stays default.
        for (QPushButton *button : m_top->findChildren<QPushButton *>())
            if (button->isDefault()) {
                button->setDefault(false);
                button->setDefault(true);
            }
        m_top->show();
        m_top->setFocus();
        if (QWidget *first = m_top->nextInFocusChain(); first && m_top->isAncestorOf(first))
            first->setFocus();
    }
    QPointer<ZMSheetViewController> former = m_former;
    m_former = nullptr;
    if (callback)
        callback();
    // The replaced page is no longer held by the sheet.
    if (former && former != m_top && oldPage == former) {
        former->setParent(nullptr);
        former->deleteLater();
    }
}

QObject *ZMNavigationSheetController::supplementalTargetForAction(const QByteArray &action, QObject *sender)
{
    ZMSheetViewController *top = m_top;
    if (!top)
        return nullptr;
    QObject *target = ZMResponder::respondsToAction(top, action) ? top : ZMResponder::supplementalTarget(top, action, sender);
    return ZMResponder::respondsToAction(target, action) ? target : nullptr;
}
