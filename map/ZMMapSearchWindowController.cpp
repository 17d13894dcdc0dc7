#include "map/ZMMapSearchWindowController.h"

#include <QLineEdit>

ZMMapSearchWindowController::ZMMapSearchWindowController(QLineEdit *searchField, ZMMapViewController *delegate)
    : m_searchField(searchField), m_delegate(delegate)
{
}

ZMMapSearchWindowController::~ZMMapSearchWindowController() = default;
