#pragma once
// The photo list pane alone in a window, linked to a stand-in project window that holds the
// window's three lists in a new project window's order (photos by time, track logs by their
// beginning, waypoints by time and name); a plain pane stands in for the master pane around it.
// The window is as large as a new project window.

#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesArrayController.h"
#include "photos/ZMImagesViewController.h"
#include "platform/store/ArrayController.h"
#include "ui/ZMMainWindowViewController.h"

#include "FakeProjectWindow.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

class PhotoListWindow
{
public:
    explicit PhotoListWindow(ZMDocument *document) : m_document(document), m_projectWindow(document, &m_window)
    {
        m_images.setSortDescriptors({{QStringLiteral("timestamp"), true}});
        m_trackLogs.setSortDescriptors({{QStringLiteral("beginDate"), true}});
        m_wayPoints.setSortDescriptors({{QStringLiteral("timestamp"), true}, {QStringLiteral("name"), true}});
        m_projectWindow.setArrayControllers(&m_images, &m_trackLogs, &m_wayPoints);
        document->setMainWindowController(&m_projectWindow);
        m_master.setMainWindowController(&m_projectWindow);
        auto *layout = new QVBoxLayout(&m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pane);
        pane->setMasterViewController(&m_master);
        pane->loadViewIfNeeded();
        pane->setMainWindowController(&m_projectWindow);
        m_window.resize(1200, 800);
    }
    ~PhotoListWindow()
    {
        if (m_document && m_document->mainWindowController() == &m_projectWindow)
            m_document->setMainWindowController(nullptr);
    }

    QWidget *window() { return &m_window; }
    void showWindow()
    {
        m_window.show();
        m_window.raise();
        m_window.activateWindow();
    }
    ArrayController *imagesArrayController() { return &m_images; }
    ArrayController *tracksArrayController() { return &m_trackLogs; }
    ArrayController *wayPointsArrayController() { return &m_wayPoints; }

private:
    QPointer<ZMDocument> m_document;
    ZMImagesArrayController m_images;
    ArrayController m_trackLogs{TrackLog::entityName()};
    ArrayController m_wayPoints{WayPoint::entityName()};
    ZMMainWindowViewController m_master;
    QWidget m_window;
    FakeProjectWindow m_projectWindow;

public:
    ZMImagesViewController *pane = new ZMImagesViewController(&m_window);
};
