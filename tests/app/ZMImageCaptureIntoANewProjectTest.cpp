// The camera import window's hand-over into a new project of the real application: the project
// the application opens gets the photo import sheet with the downloaded file.

#include "app/ZMApplicationDelegate.h"
#include "tests/app/NeverAskingPanels.h"
#include "app/ZMDocumentController.h"
#include "app/ZMMainWindowController.h"

#include "ImageCaptureWindowFixture.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

class ImageCaptureInTheApplicationTest : public zmtest::ImageCaptureWindowFixture
{
protected:
    void startServices() override
    {
        ZMMainWindowController::installAsDocumentWindowFactory();
        m_delegate = std::make_unique<ZMApplicationDelegate>();
    }

    void stopServices() override
    {
        // Projects the hand-over opened close now, not while the program ends.
        ZMDocumentController *documents = ZMDocumentController::sharedDocumentController();
        documents->setPanels(zmtest::neverAskingPanels());
        documents->closeAllDocuments();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_delegate.reset();
    }

    std::unique_ptr<ZMApplicationDelegate> m_delegate;
};

} // namespace

TEST_F(ImageCaptureInTheApplicationTest, ATakenNameIsImportedUnderItsSavedNameIntoANewProject)
{
    ASSERT_NO_FATAL_FAILURE(downloadATakenNameIntoANewProject());
    EXPECT_EQ(ZMDocumentController::sharedDocumentController()->documents().size(), 1);
}
