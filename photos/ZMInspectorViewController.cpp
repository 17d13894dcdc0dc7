#include "photos/ZMInspectorViewController.h"

ZMInspectorViewController::ZMInspectorViewController(QWidget *parent) : ZMMainWindowViewController(parent) {}
ZMInspectorViewController::~ZMInspectorViewController() = default;
