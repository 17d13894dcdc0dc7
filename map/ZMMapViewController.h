#pragma once
// The map pane of the project window. For now it shows a calm empty surface with a caption; the
// map itself comes with the map subsystem.

#include "shell/ZMMainWindowViewController.h"

class QLabel;

class ZMMapViewController : public ZMMainWindowViewController
{
    Q_OBJECT
public:
    explicit ZMMapViewController(QWidget *parent = nullptr);
    ~ZMMapViewController() override;

    // Stores the pane's settings in the project before a save (the pane base's hook first).
    void persistConfiguration(ManagedObjectContext *context) override;

    QLabel *captionLabel() const { return m_captionLabel; }

private:
    QLabel *m_captionLabel = nullptr;
};
