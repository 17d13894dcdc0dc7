// The about window and the agreement shown at launch: pages and their buttons, the one border,
// the palette, when the agreement counts as seen, and the launch rule for newer agreements.
#include "ZMSheetTestSupport.h"
#include "app/VKAboutWindowController.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Three rounds without waiting: handling a show, an activation or a palette change can bring up
// further events, and a test should see the state after those too.
void processEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The delegate gets plain pointers to the document controller and the settings, so it is declared
// last and is destroyed before them. The folder comes first and so outlasts the settings file kept
// in it.
class AboutWindowTest : public ::testing::Test
{
protected:
    // AgreementAtLaunch also calls this by hand for each case. The file name is the same each
    // time, so a case can't count on an empty settings file and has to set the key itself.
    void SetUp() override
    {
        documents = std::make_unique<ZMDocumentController>();
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        delegate = std::make_unique<ZMApplicationDelegate>(documents.get(), defaults.get());
    }
    // The delegate goes first because it was given the document controller's pointer. The settings
    // stay until the next SetUp replaces them or the fixture ends.
    void TearDown() override
    {
        delegate.reset();
        documents.reset();
    }
    qint64 storedVersion() const { return defaults->integerForKey(ZMApplicationDelegate::LicenseAgreementVersionKey); }

    QTemporaryDir dir;
    std::unique_ptr<ZMDocumentController> documents;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ZMApplicationDelegate> delegate;
};

} // namespace

// The agreement's version is 20260115 throughout. With nothing stored it is recorded silently; a
// lower number, even 20260114, opens the window; an equal one does nothing; and the higher
// 20270101 is kept, not lowered.
TEST_F(AboutWindowTest, AgreementAtLaunch)
{
    const struct
    {
        QVariant stored; // invalid: none stored
        bool opens;
        qint64 afterwards;
    } cases[] = {
        {QVariant(), false, 20260115},
        {qint64(20250101), true, 20260115},
        {qint64(20260114), true, 20260115},
        {qint64(20260115), false, 20260115},
        {qint64(20270101), false, 20270101},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.stored.toString().toStdString());
        // Each case needs a fresh delegate, or an about window loaded by the case before would
        // still be there. The test framework's own SetUp and TearDown run around the whole loop,
        // so the calls stay paired.
        TearDown();
        SetUp();
        defaults->setValue(ZMApplicationDelegate::LicenseAgreementVersionKey, entry.stored);
        delegate->showLicenseAgreementIfNeeded();
        processEvents();
        VKAboutWindowController *about = delegate->aboutWindowController();
        // The order matters: window() loads the window if need be, so asking for it first would
        // make isWindowLoaded() true in the cases where nothing may open.
        const bool shown = about->isWindowLoaded() && about->window()->isVisible();
        EXPECT_EQ(shown, entry.opens);
        if (shown) {
            EXPECT_EQ(about->activePage(), VKAboutWindowController::LicenseAgreement);
        }
        EXPECT_EQ(storedVersion(), entry.afterwards);

        // The next launch shows nothing.
        if (shown)
            about->window()->hide();
        // The same delegate is asked again. The window was hidden just before, so if it is visible
        // now, this call must have opened it.
        delegate->showLicenseAgreementIfNeeded();
        EXPECT_FALSE(about->isWindowLoaded() && about->window()->isVisible());
    }
}

TEST_F(AboutWindowTest, WithoutAgreementTextNothingOpensAndNothingIsRecorded)
{
    VKAboutWindowController *about = delegate->aboutWindowController();
    // Set before anything can load the window, so that the pages are put together with the
    // agreement's text already absent.
    about->setLicenseAgreementPath(dir.filePath("missing.html"));
    for (const QVariant &stored : {QVariant(), QVariant(qint64(20200101))}) {
        defaults->setValue(ZMApplicationDelegate::LicenseAgreementVersionKey, stored);
        delegate->showLicenseAgreementIfNeeded();
        // Stricter than not visible: the window may not even be built when there is no text to
        // show.
        EXPECT_FALSE(about->isWindowLoaded());
        // Both starting points must survive: no value stays no value, and 20200101, which would
        // open the window if there were a text, is not raised.
        EXPECT_EQ(defaults->value(ZMApplicationDelegate::LicenseAgreementVersionKey), stored);
    }
    QAction item;
    // The delegate recognizes a menu item by the command name in this property, so a bare action
    // is enough to ask about the command.
    item.setProperty("action", QByteArrayLiteral("showLicenseAgreement"));
    EXPECT_FALSE(delegate->validateMenuItem(&item));
    // The page has no button and can't be reached.
    about->showLicenseAgreementWindow();
    EXPECT_EQ(about->button(VKAboutWindowController::LicenseAgreement), nullptr);
    EXPECT_EQ(about->activePage(), VKAboutWindowController::Credits);
    // The loop leaves 20200101 stored, so the key exists and the check comes down to the version:
    // showing the window on its credits page must not record 20260115.
    EXPECT_FALSE(defaults->contains(ZMApplicationDelegate::LicenseAgreementVersionKey) && storedVersion() == 20260115);
    about->window()->hide();
}

TEST_F(AboutWindowTest, AgreementCountsAsSeenOnlyInTheVisibleWindow)
{
    // An old version, so that recording the agreement as seen shows up as a change of the stored
    // number.
    defaults->setValue(ZMApplicationDelegate::LicenseAgreementVersionKey, qint64(20200101));
    VKAboutWindowController *about = delegate->aboutWindowController();
    about->window(); // loaded, not shown
    about->showLicenseAgreement();
    EXPECT_EQ(about->activePage(), VKAboutWindowController::LicenseAgreement);
    EXPECT_EQ(storedVersion(), 20200101);

    // Shown (the platform may activate it at once), then active.
    about->window()->show();
    processEvents();
    // Sent by hand because a test platform may never activate a window by itself. sendEvent
    // delivers at once, so the version can be checked straight after it.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(about->window(), &activate);
    EXPECT_EQ(storedVersion(), 20260115);
    about->window()->hide();
}

TEST_F(AboutWindowTest, PagesButtonsAndOneBorder)
{
    const QString appVersion = QCoreApplication::applicationVersion();
    // The application's version is global and goes into the label when the window is built. It is
    // therefore set before window() and put back right after it, ahead of the first check that
    // could leave the test.
    QCoreApplication::setApplicationVersion(QStringLiteral("7.0.3"));
    VKAboutWindowController about;
    // A path without a file leaves the acknowledgments page out, which the missing button and the
    // call without effect below rely on.
    about.setAcknowledgmentsPath(dir.filePath("none.html"));
    QWidget *window = about.window();
    QCoreApplication::setApplicationVersion(appVersion);
    EXPECT_EQ(window->findChild<QLabel *>("appVersion")->text(), QStringLiteral("Version 7.0 (Build 7.0.3)"));
    EXPECT_FALSE(window->findChild<QLabel *>("appName")->text().isEmpty());
    EXPECT_FALSE(window->findChild<QLabel *>("appCopyright")->text().isEmpty());

    // Credits first; its button disabled, the agreement's enabled; no acknowledgments button.
    EXPECT_EQ(about.activePage(), VKAboutWindowController::Credits);
    ASSERT_TRUE(about.button(VKAboutWindowController::Credits));
    ASSERT_TRUE(about.button(VKAboutWindowController::LicenseAgreement));
    EXPECT_EQ(about.button(VKAboutWindowController::Acknowledgments), nullptr);
    EXPECT_FALSE(about.button(VKAboutWindowController::Credits)->isEnabled());
    EXPECT_TRUE(about.button(VKAboutWindowController::LicenseAgreement)->isEnabled());
    EXPECT_FALSE(about.textView(VKAboutWindowController::Credits)->toPlainText().isEmpty());

    // The button of the page on show is disabled and the other one enabled, so one click must swap
    // the two states.
    about.button(VKAboutWindowController::LicenseAgreement)->click();
    EXPECT_EQ(about.activePage(), VKAboutWindowController::LicenseAgreement);
    EXPECT_TRUE(about.activeView()->toPlainText().contains(QStringLiteral("License Agreement")));
    EXPECT_TRUE(about.activeView()->isReadOnly());
    EXPECT_FALSE(about.button(VKAboutWindowController::LicenseAgreement)->isEnabled());
    EXPECT_TRUE(about.button(VKAboutWindowController::Credits)->isEnabled());
    about.showAcknowledgments(); // no page: nothing changes
    EXPECT_EQ(about.activePage(), VKAboutWindowController::LicenseAgreement);

    // One border: the content area's; the pages draw none, also after choosing a page again.
    about.showLicenseAgreement();
    EXPECT_EQ(about.placeHolderView()->frameShape(), QFrame::Box);
    int framed = 0;
    for (QFrame *frame : about.placeHolderView()->findChildren<QFrame *>())
        if (frame->isVisible() && frame->frameShape() != QFrame::NoFrame && qobject_cast<QTextBrowser *>(frame))
            ++framed;
    EXPECT_EQ(framed, 0);
}

TEST_F(AboutWindowTest, PageBackgroundFollowsThePalette)
{
    VKAboutWindowController about;
    about.showCreditsWindow();
    // The palette belongs to the whole application, so it has to be put back for the tests that
    // follow. The checks before that are EXPECT, not ASSERT, so a failure can't skip it.
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    processEvents();
    EXPECT_EQ(about.activeView()->palette().color(QPalette::Base), QColor(30, 30, 30));
    EXPECT_EQ(about.activeView()->palette().color(QPalette::Text), QColor(230, 230, 230));
    QApplication::setPalette(original);
    processEvents();
    // The way back is checked as well: a page that took the dark color once and then kept it would
    // fail here.
    EXPECT_EQ(about.activeView()->palette().color(QPalette::Base), original.color(QPalette::Base));
    about.window()->hide();
}

TEST_F(AboutWindowTest, AcknowledgmentsNameGeoNamesAndTheirLicence)
{
    VKAboutWindowController about;
    // Loads the window first, this time with the default path of the acknowledgments, unlike the
    // test that takes their page away.
    about.window();
    const QString text = about.acknowledgmentsString();
    for (const char *needle : {"GeoNames", "CC BY 4.0", "creativecommons.org/licenses/by/4.0", "Qt", "SQLite", "OpenSSL",
                               "libplist", "QtKeychain", "ExifTool", "GPSBabel"})
        EXPECT_TRUE(text.contains(QLatin1String(needle))) << needle;
}

TEST_F(AboutWindowTest, PicturesOfThePages)
{
    VKAboutWindowController about;
    about.showCreditsWindow();
    processEvents();
    zmsheettest::saveScreenshot(about.window(), QStringLiteral("about-credits"));
    about.showLicenseAgreement();
    zmsheettest::saveScreenshot(about.window(), QStringLiteral("about-license"));
    about.showAcknowledgments();
    // Guards the picture: had the page been missing, the call would have changed nothing and the
    // agreement would be saved under this name.
    EXPECT_EQ(about.activePage(), VKAboutWindowController::Acknowledgments);
    zmsheettest::saveScreenshot(about.window(), QStringLiteral("about-acknowledgments"));
    about.window()->hide();
}
