#pragma once
// The photo inspector of the project window. For now it shows the file name of the one selected
// photo of the window's photo list, or "No Selection".

#include "shell/ZMMainWindowViewController.h"

#include <QMetaObject>
#include <QPointer>

class ArrayController;
class QLabel;

class ZMInspectorViewController : public ZMMainWindowViewController
{
    Q_OBJECT
public:
    explicit ZMInspectorViewController(QWidget *parent = nullptr);
    ~ZMInspectorViewController() override;

    // Follows the photo selection of the new controller's photo list.
    void setMainWindowController(ZMMainWindowController *controller) override;

    // The pane base's hook (the inspector stores nothing of its own).
    void persistConfiguration(ManagedObjectContext *context) override;

    QLabel *selectionLabel() const { return m_selectionLabel; }
    // The text shown for the current selection.
    QString selectionText() const;

private:
    void updateSelection();

    QLabel *m_selectionLabel = nullptr;
    QPointer<ArrayController> m_observedController;
    QList<QMetaObject::Connection> m_connections;
};
