/*
 * Builds the preferences pane for places, a wrapped text above a button that opens the shared
 * places window, and registers a factory for it under PanelPath.
 */
#include "places/ZMPlacesPreferencesViewController.h"

#include "places/ZMPlacesWindowController.h"
#include "ui/ZMPreferencesPaneRegistry.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ZMPlacesPreferencesViewController::ZMPlacesPreferencesViewController(QWidget *parent) : ZMViewController(parent)
{
    setObjectName(QStringLiteral("placesPreferences"));
    loadViewIfNeeded();
}

void ZMPlacesPreferencesViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(tr("Saved places are shared by all projects. Add, arrange and edit them in the Places window."), this);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *show = new QPushButton(tr("Show Places\u2026"), this);
    show->setObjectName(QStringLiteral("showPlaces"));
    // The window controller is looked up on the click, so building the pane does not ask for it.
    connect(show, &QPushButton::clicked, this, [] { ZMPlacesWindowController::sharedPlacesWindowController()->showWindow(); });
    layout->addWidget(show, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

// The title is translated when this runs, so the translator has to be installed before. The
// factory makes a new pane without a parent on each call.
void ZMPlacesPreferencesViewController::registerPane()
{
    ZMPreferencesPaneRegistry::add(PanelPath, tr("Places"), QStringLiteral(":/preferences/places.svg"),
                                   [] { return new ZMPlacesPreferencesViewController; }, 30);
}
