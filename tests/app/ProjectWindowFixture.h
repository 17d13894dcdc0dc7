#pragma once
// A new project's window, shown 1200 x 800, with its photo list bound to the project and its
// inspector at hand: for tests that type into the window's fields as a person does.

#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "model/ZMDocument.h"
#include "photos/ZMInspectorViewController.h"
#include "platform/store/ArrayController.h"

#include <gtest/gtest.h>

#include <memory>

class ProjectWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Error error;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        controller = std::make_unique<ZMMainWindowController>(&document);
        if (!controller->imagesArrayController()->managedObjectContext())
            controller->imagesArrayController()->setManagedObjectContext(document.managedObjectContext());
        inspector = controller->mainViewController()->inspectorViewController();
        ASSERT_TRUE(inspector);
        controller->window()->resize(1200, 800);
        controller->showWindow();
    }

    ZMDocument document;
    std::unique_ptr<ZMMainWindowController> controller;
    ZMInspectorViewController *inspector = nullptr;
};
