#include "ui/ZMWheelPolicy.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>

ZMWheelPolicy::ZMWheelPolicy(QObject *parent) : QObject(parent) {}

namespace {

// The dynamic property that marks a slider the wheel may move.
constexpr char kWheelAdjustsView[] = "zmWheelAdjustsView";

} // namespace

bool ZMWheelPolicy::isValueControl(const QWidget *widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget))
        return true;
    return qobject_cast<const QAbstractSlider *>(widget) && !qobject_cast<const QScrollBar *>(widget)
           && !wheelAdjustsView(widget);
}

void ZMWheelPolicy::letWheelAdjustView(QAbstractSlider *slider)
{
    if (slider)
        slider->setProperty(kWheelAdjustsView, true);
}

bool ZMWheelPolicy::wheelAdjustsView(const QWidget *widget)
{
    return widget && qobject_cast<const QAbstractSlider *>(widget) && widget->property(kWheelAdjustsView).toBool();
}

ZMWheelPolicy *ZMWheelPolicy::install(QCoreApplication *app)
{
    if (!app)
        return nullptr;
    if (auto *installed = app->findChild<ZMWheelPolicy *>(QString(), Qt::FindDirectChildrenOnly))
        return installed;
    auto *policy = new ZMWheelPolicy(app);
    app->installEventFilter(policy);
    return policy;
}

bool ZMWheelPolicy::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Wheel && type != QEvent::Polish) || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!isValueControl(widget))
        return false;
    if (type == QEvent::Polish) {
        // Polished once before it is first shown: from then on the wheel never focuses it.
        if (widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    // Focused or not: a click gives the focus, and a wheel turned right after choosing with the
    // mouse is meant for the page.
    passToEnclosingWidgets(widget, static_cast<QWheelEvent *>(event));
    // Delivered (or refused by all around it): the control itself never sees it, and Qt's own
    // walk up the parents, which would offer it to them once more, ends here.
    event->accept();
    return true;
}

void ZMWheelPolicy::passToEnclosingWidgets(QWidget *control, const QWheelEvent *event)
{
    // As Qt offers a wheel to the parents of a widget that ignored it (up to the window, or to a
    // widget that keeps mouse events to itself): a copy at the same place in each parent's own
    // coordinates, taken once a parent both handles and accepts it. Sent, not posted, and so never
    // walked up again by Qt, whether the wheel came from the pointer or was sent by the program.
    // A scroll area takes it on its viewport and scrolls, or refuses it at the end of its range.
    QPointF position = event->position();
    QWidget *widget = control;
    while (!widget->isWindow() && !widget->testAttribute(Qt::WA_NoMousePropagation) && widget->parentWidget()) {
        position += widget->pos();
        widget = widget->parentWidget();
        if (isValueControl(widget))
            continue; // a control around a control passes it on too
        QWheelEvent copy(position, event->globalPosition(), event->pixelDelta(), event->angleDelta(), event->buttons(),
                         event->modifiers(), event->phase(), event->inverted(), event->source(), event->pointingDevice());
        copy.setTimestamp(event->timestamp());
        if (QCoreApplication::sendEvent(widget, &copy) && copy.isAccepted())
            return;
    }
}

namespace {

// Every program that links the kit gets the policy as its application object is made.
void installWheelPolicy()
{
    ZMWheelPolicy::install(QCoreApplication::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installWheelPolicy)
