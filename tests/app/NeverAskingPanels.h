#pragma once
// The document controller's panels as a test wants them when no panel may come up: changes are
// not saved, no path is chosen, nothing is reverted.

#include "app/ZMDocumentController.h"

#include <QString>
#include <QStringList>

namespace zmtest {

inline ZMDocumentController::Panels neverAskingPanels()
{
    ZMDocumentController::Panels panels;
    panels.saveChanges = [](ZMDocument *, QWidget *) { return ZMDocumentController::SaveChangesAnswer::DontSave; };
    panels.savePath = [](ZMDocument *, QWidget *) { return QString(); };
    panels.openPaths = [](QWidget *) { return QStringList(); };
    panels.confirmRevert = [](ZMDocument *, QWidget *) { return false; };
    return panels;
}

} // namespace zmtest
