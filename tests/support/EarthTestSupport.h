#pragma once
// Pieces several Google Earth tests share: free local ports, and a worker page run to its end.

#include "tests/support/ZMSheetTestSupport.h"

#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetErrorsController.h"

#include <QApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>

#include <gtest/gtest.h>

// A start port whose next `count` ports are all free on 127.0.0.1 (0 when none was found).
inline quint16 freePortRange(int count)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const quint16 base = quint16(30000 + QRandomGenerator::global()->bounded(30000));
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, quint16(base + i));
        }
        if (free)
            return base;
    }
    return 0;
}

// Runs a worker as the first page of a sheet on the project, closing error lists on the way;
// returns the listed errors.
inline QList<ZMSheetError> runWorker(zmsheettest::Project &project, ZMSheetViewController *worker, int milliseconds = 120000)
{
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), worker);
    QList<ZMSheetError> errors;
    bool ended = false;
    sheet->beginSheetWithCompletionHandler([&](ZMSheetController *s, int) {
        errors = s->errors();
        ended = true;
    });
    const bool done = zmsheettest::waitFor(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    if (auto *c = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w)))
                        c->dismissSheetWithReturnCode(1);
            return ended;
        },
        milliseconds);
    EXPECT_TRUE(done) << "the export did not end";
    return errors;
}
