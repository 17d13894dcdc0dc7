#include "map/ZMMapViewController.h"

ZMMapViewController::ZMMapViewController(QWidget *parent) : ZMMainWindowViewController(parent) {}
ZMMapViewController::~ZMMapViewController() = default;
