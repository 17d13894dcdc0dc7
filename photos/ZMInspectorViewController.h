#pragma once
// The photo inspector of the project window.

#include "shell/ZMMainWindowViewController.h"

class ZMInspectorViewController : public ZMMainWindowViewController
{
    Q_OBJECT
public:
    explicit ZMInspectorViewController(QWidget *parent = nullptr);
    ~ZMInspectorViewController() override;
};
