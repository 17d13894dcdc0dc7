#pragma once
// A navigation sheet begun on a test project with an export page, and what it ended with.

#include "tests/support/ZMSheetTestSupport.h"

#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetErrorsController.h"

#include <QApplication>
#include <QPointer>

struct SheetRun
{
    QPointer<ZMNavigationSheetController> sheet;
    int calls = 0;
    int code = -1;
    QList<ZMSheetError> errors;
};

// Begins the sheet with `page` first (pushes not animated).
inline void begin(SheetRun &run, zmsheettest::Project &project, ZMSheetViewController *page)
{
    run.sheet = new ZMNavigationSheetController(project.sheetContext(), page);
    ZMNavigationSheetController::setAnimatesPushes(false);
    SheetRun *r = &run;
    run.sheet->beginSheetWithCompletionHandler([r](ZMSheetController *sheet, int code) {
        ++r->calls;
        r->code = code;
        r->errors = sheet->errors();
    });
}

// The error list on screen, if any.
inline ZMSheetErrorsController *visibleErrorSheet()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            if (auto *c = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w)))
                return c;
    return nullptr;
}
