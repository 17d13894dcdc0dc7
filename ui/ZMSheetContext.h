#pragma once
// What a sheet needs of the project it runs on: the project window it is attached to, the undo
// manager that brackets its changes, the project's object context, the project document (when
// there is one) and the window controller's sheet hooks. A plain value: the project window
// controller fills one in for every feature it starts; tests build one from a bare window,
// context and undo manager.

#include "model/ZMDocument.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"

#include <QPointer>
#include <QWidget>

#include <functional>

struct ZMSheetContext
{
    // The project window; the sheet's parent.
    QPointer<QWidget> window;
    // The project's undo manager (the document context's).
    QPointer<UndoManager> undoManager;
    // The project's object context, for pages that read or change the project.
    QPointer<ManagedObjectContext> managedObjectContext;
    // The project document itself, when the sheet runs on one.
    QPointer<QObject> document;
    // Told before a sheet is shown and after it was ordered out (the main window controller's
    // willBeginSheet / didEndSheet); either may be empty.
    std::function<void()> willBeginSheet;
    std::function<void()> didEndSheet;

    // The context of a sheet on `document`, shown on its project window `window`.
    static ZMSheetContext forDocument(ZMDocument *document, QWidget *window)
    {
        ZMSheetContext context;
        context.window = window;
        context.document = document;
        if (document) {
            context.undoManager = document->undoManager();
            context.managedObjectContext = document->managedObjectContext();
        }
        return context;
    }
};
