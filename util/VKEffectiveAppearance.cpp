/*
 * Derives a dark or light flag from the application palette and announces its changes. The
 * constructor takes the first value, and the event filter recomputes it on each palette change,
 * which also replaces a value set by hand.
 */
#include "util/VKEffectiveAppearance.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMutex>
#include <QPalette>
#include <QPointer>

VKEffectiveAppearance::VKEffectiveAppearance(QObject *parent)
    : QObject(parent)
{
    if (qGuiApp) {
        qGuiApp->installEventFilter(this);
        m_dark = isDarkPalette(QGuiApplication::palette());
    }
}

VKEffectiveAppearance *VKEffectiveAppearance::shared()
{
    static QMutex mutex;
    static QPointer<VKEffectiveAppearance> instance;
    // Stays true after the application has deleted the instance, so later calls return the cleared
    // QPointer's null and do not build a second one.
    static bool created = false;
    QMutexLocker locker(&mutex);
    if (!created && qGuiApp) {
        created = true;
        auto *appearance = new VKEffectiveAppearance;
        // A QObject and its parent must live in the same thread, so the move comes before
        // setParent.
        appearance->moveToThread(qGuiApp->thread());
        appearance->setParent(qGuiApp);
        instance = appearance;
    }
    return instance.data();
}

void VKEffectiveAppearance::setDarkAppearance(bool dark)
{
    if (dark == m_dark)
        return;
    // Stored before the signal, so slots that read the property see the new value.
    m_dark = dark;
    emit darkAppearanceChanged(dark);
}

bool VKEffectiveAppearance::isDarkPalette(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

bool VKEffectiveAppearance::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        setDarkAppearance(isDarkPalette(QGuiApplication::palette()));
    return QObject::eventFilter(watched, event);
}
