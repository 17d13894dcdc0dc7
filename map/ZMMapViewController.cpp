#include "map/ZMMapViewController.h"

#include "util/Formatter.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

ZMMapViewController::ZMMapViewController(QWidget *parent) : ZMMainWindowViewController(parent)
{
    // A neutral surface (the window's own mid-tone) with a muted caption in the middle.
    setAutoFillBackground(true);
    QPalette surface = palette();
    surface.setColor(QPalette::Window, surface.color(QPalette::Base).darker(104));
    setPalette(surface);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_captionLabel = new QLabel(zm_localizedString("Map"), this);
    m_captionLabel->setAlignment(Qt::AlignCenter);
    QPalette muted = m_captionLabel->palette();
    muted.setColor(QPalette::WindowText, muted.color(QPalette::PlaceholderText));
    m_captionLabel->setPalette(muted);
    QFont font = m_captionLabel->font();
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 1.5);
        m_captionLabel->setFont(font);
    }
    layout->addWidget(m_captionLabel);
}

ZMMapViewController::~ZMMapViewController() = default;

void ZMMapViewController::persistConfiguration(ManagedObjectContext *context)
{
    ZMMainWindowViewController::persistConfiguration(context);
}
