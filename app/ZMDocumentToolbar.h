#pragma once
// The toolbar of one project window: its identifier is a fresh UUID, so no two windows share a
// toolbar configuration; the window stores its own choice of items.

#include "ui/ZMToolbar.h"

class ZMDocumentToolbar : public ZMToolbar
{
    Q_OBJECT
public:
    explicit ZMDocumentToolbar(QWidget *parent = nullptr);
};
