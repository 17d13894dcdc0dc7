#pragma once
// The map pane of the project window.

#include "shell/ZMMainWindowViewController.h"

class ZMMapViewController : public ZMMainWindowViewController
{
    Q_OBJECT
public:
    explicit ZMMapViewController(QWidget *parent = nullptr);
    ~ZMMapViewController() override;
};
