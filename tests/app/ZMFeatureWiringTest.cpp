// What the wiring installs at start-up for the floors below the application: the photo library's
// alert, which library/ cannot show itself, reaches the user as a message box.
#include "TestSupport.h"

#include "app/ZMFeatureWiring.h"
#include "library/PhotoLibraryManager.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

TEST(FeatureWiring, PhotoLibraryAlertIsShownAsAMessageBox)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.path() + QStringLiteral("/config");
    zmtest::EnvironmentScope xdg("XDG_CONFIG_HOME", config);
    QDir().mkpath(config + "/digikamrc"); // a folder where the settings file should be
    ZMFeatureWiring::install();
    PhotoLibraryManager::resetForTesting();

    QString shown;
    QString informative;
    // The box is modal: read and close it from inside its own loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->text();
            informative = box->informativeText();
            box->accept();
        }
    });
    poll.start(10);
    PhotoLibraryManager::photoLibraryURL();
    EXPECT_TRUE(zmtest::waitFor([&] { return !shown.isEmpty(); }));
    poll.stop();
    EXPECT_EQ(shown, QStringLiteral("Failed to Read digiKam Settings"));
    EXPECT_EQ(informative, QStringLiteral("Zemlograf was not allowed to read digiKam's settings. Zemlograf will work without a photo library."));

    PhotoLibraryManager::setAlertPresenter({});
    PhotoLibraryManager::resetForTesting();
}
