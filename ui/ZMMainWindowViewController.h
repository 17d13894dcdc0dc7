#pragma once
// Base of every pane of the project window (master pane and its lists, inspector, map). It links
// the pane to its window (ZMProjectWindow), passes on the window's three array controllers,
// remembers the project document, and keeps a date formatter that follows the window's display
// time zone and date/time styles.

#include "ui/ZMViewController.h"

#include <QMetaObject>
#include <QPointer>

#include <memory>

class ArrayController;
class ManagedObjectContext;
class ZMDateFormatter;
class ZMDocument;
class ZMProjectWindow;

class ZMMainWindowViewController : public ZMViewController
{
    Q_OBJECT
public:
    explicit ZMMainWindowViewController(QWidget *parent = nullptr);
    ~ZMMainWindowViewController() override;

    ZMProjectWindow *mainWindowController() const;
    // Links the pane (nullptr unlinks). Only a different controller changes anything: the pane
    // stops following the old one, takes the new one's document, follows the new one, and its
    // formatter is configured at once.
    virtual void setMainWindowController(ZMProjectWindow *controller);

    ZMDocument *document() const;
    void setDocument(ZMDocument *document);

    ArrayController *imagesArrayController() const;
    ArrayController *tracksArrayController() const;
    ArrayController *wayPointsArrayController() const;

    // Stores the pane's settings in the project before a save; the base does nothing.
    virtual void persistConfiguration(ManagedObjectContext *context);

    // Created on first need, configured by the main window controller.
    ZMDateFormatter *dateFormatter();
    void setDateFormatter(std::unique_ptr<ZMDateFormatter> formatter);

    bool isObservingMainWindowController() const { return m_isObserving; }

    virtual void objectDidBeginEditing(QObject *editor);
    virtual void objectDidEndEditing(QObject *editor);

signals:
    void mainWindowControllerChanged();

protected:
    void startObservingMainWindowController();
    void stopObservingMainWindowController();
    // Runs when the display time zone changes; the base updates the formatter. Overrides call it.
    virtual void applyDisplayTimeZone();
    void updateDateFormatter();
    // Runs when the formatter was (re)configured; subclasses give it to their views.
    virtual void applyDateFormatter() {}

private:
    QPointer<ZMProjectWindow> m_mainWindowController;
    QPointer<ZMDocument> m_document;
    std::unique_ptr<ZMDateFormatter> m_dateFormatter;
    QList<QMetaObject::Connection> m_observations;
    bool m_isObserving = false;
};
