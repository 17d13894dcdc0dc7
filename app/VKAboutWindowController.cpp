/*
 * Builds the about window lazily and switches one stacked area between three HTML pages. The
 * buttons, text views and page texts are all indexed by the Page value, so the arrays in the
 * building code must keep that order. Page switches end in one method, which updates the stack,
 * the colours, the buttons and the record of the active page, then tells the delegate when the
 * agreement is visible. The window's own events, caught by an event filter, repeat that notice on
 * activation and refresh the colours after a palette change. Texts must be read before the buttons
 * are made, because an empty text means no button.
 */
#include "app/VKAboutWindowController.h"

#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextBrowser>
#include <QVBoxLayout>

VKAboutWindowController::VKAboutWindowController(QObject *parent) : QObject(parent) {}

// The window has no parent, so it is deleted here; its labels, buttons and views go with it.
VKAboutWindowController::~VKAboutWindowController() { delete m_window; }

// An empty path, a file that won't open and an empty file all give an empty string, which callers
// treat alike as a page that isn't available.
QString VKAboutWindowController::readText(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void VKAboutWindowController::setLicenseAgreementPath(const QString &path)
{
    // The flag records that a path was chosen, even an empty one. Without it, loading the window
    // would replace a deliberate empty path with the built-in resource.
    m_licenseAgreementPathSet = true;
    m_licenseAgreementPath = path;
    m_licenseAgreementString = readText(path);
    // Deleting the button also clears its guarded pointer, so the loop that enables and disables
    // buttons skips it from then on.
    if (m_licenseAgreementString.isEmpty() && m_buttons[LicenseAgreement])
        delete m_buttons[LicenseAgreement];
    else if (m_views[LicenseAgreement])
        m_views[LicenseAgreement]->setHtml(m_licenseAgreementString);
}

// Works as the agreement's setter does: before the window loads only the text is kept, afterwards
// the button or the view is changed at once.
void VKAboutWindowController::setAcknowledgmentsPath(const QString &path)
{
    m_acknowledgmentsPathSet = true;
    m_acknowledgmentsPath = path;
    m_acknowledgmentsString = readText(path);
    if (m_acknowledgmentsString.isEmpty() && m_buttons[Acknowledgments])
        delete m_buttons[Acknowledgments];
    else if (m_views[Acknowledgments])
        m_views[Acknowledgments]->setHtml(m_acknowledgmentsString);
}

// Can be asked before the window exists: it reads the default text if no path was set, which also
// fills the path, but builds no widgets.
bool VKAboutWindowController::hasLicenseAgreement()
{
    if (!m_licenseAgreementPathSet)
        setLicenseAgreementPath(LicenseResource);
    return !m_licenseAgreementString.isEmpty();
}

QWidget *VKAboutWindowController::window()
{
    if (!m_window)
        windowDidLoad();
    return m_window;
}

void VKAboutWindowController::windowDidLoad()
{
    if (m_appName.isEmpty())
        m_appName = ZMApplicationDelegate::applicationName();
    if (m_appVersion.isEmpty()) {
        // The short version is major.minor; the build is the full version.
        const QString version = QCoreApplication::applicationVersion();
        // Takes the first two dot-separated parts: "2.5.1" gives "2.5", shown as "Version 2.5
        // (Build 2.5.1)". With no application version set, the label stays empty.
        const QString shortVersion = version.section(QLatin1Char('.'), 0, 1);
        if (!version.isEmpty())
            m_appVersion = tr("Version %1 (Build %2)").arg(shortVersion, version);
    }
    if (m_appCopyright.isEmpty())
        m_appCopyright = tr("Copyright \u00a9 2026 Varnok Software. All rights reserved.");

    // Assigned before anything below asks for the window. The page switch at the end of this
    // method calls window() again, and a null pointer there would start a second build.
    m_window = new QWidget(nullptr, Qt::Window);
    m_window->setObjectName(QStringLiteral("aboutWindow"));
    m_window->setWindowTitle(tr("About %1").arg(m_appName));
    m_window->installEventFilter(this);

    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(6);
    auto *name = new QLabel(m_appName, m_window);
    name->setObjectName(QStringLiteral("appName"));
    QFont nameFont = name->font();
    nameFont.setBold(true);
    // Scales the platform's own font size instead of fixing one: 10 points become 16.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignHCenter);
    auto *version = new QLabel(m_appVersion, m_window);
    version->setObjectName(QStringLiteral("appVersion"));
    version->setAlignment(Qt::AlignHCenter);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *copyright = new QLabel(m_appCopyright, m_window);
    copyright->setObjectName(QStringLiteral("appCopyright"));
    copyright->setAlignment(Qt::AlignHCenter);
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addWidget(copyright);
    layout->addSpacing(10);

    // Steps 5 and 6: the page texts.
    if (!m_licenseAgreementPathSet)
        setLicenseAgreementPath(LicenseResource);
    if (!m_acknowledgmentsPathSet)
        setAcknowledgmentsPath(AcknowledgmentsResource);
    // Credits have no flag: an empty text set by the caller counts as unset and the resource is
    // used.
    if (m_appCredits.isEmpty())
        m_appCredits = readText(CreditsResource);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const QString titles[3] = {tr("Credits"), tr("License Agreement"), tr("Acknowledgments")};
    const char *names[3] = {"creditsButton", "licenseAgreementButton", "acknowledgmentsButton"};
    // Credits are available even when their text is empty, so there is a page to start on.
    const bool available[3] = {true, !m_licenseAgreementString.isEmpty(), !m_acknowledgmentsString.isEmpty()};
    for (int page = Credits; page <= Acknowledgments; ++page) {
        // A skipped page keeps a null button, which the code that uses the buttons has to allow
        // for.
        if (!available[page])
            continue;
        auto *button = new QPushButton(titles[page], m_window);
        button->setObjectName(QLatin1String(names[page]));
        buttons->addWidget(button);
        m_buttons[page] = button;
        // The page number is captured by value, as the loop variable is gone when a click arrives.
        // Clicks go through the public methods, so the check for an empty text applies to them
        // too.
        connect(button, &QPushButton::clicked, this, [this, page] {
            switch (page) {
            case Credits: showCredits(m_buttons[Credits]); break;
            case LicenseAgreement: showLicenseAgreement(m_buttons[LicenseAgreement]); break;
            default: showAcknowledgments(m_buttons[Acknowledgments]); break;
            }
        });
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // The content area: one border around the page shown; the pages draw none of their own.
    m_placeHolder = new QFrame(m_window);
    m_placeHolder->setObjectName(QStringLiteral("placeHolderView"));
    m_placeHolder->setFrameShape(QFrame::Box);
    m_placeHolder->setLineWidth(1);
    m_placeHolder->setMinimumSize(520, 300);
    auto *stack = new QStackedLayout(m_placeHolder);
    stack->setContentsMargins(1, 1, 1, 1);
    const QString texts[3] = {m_appCredits, m_licenseAgreementString, m_acknowledgmentsString};
    const char *viewNames[3] = {"creditsTextView", "licenseAgreementTextView", "acknowledgmentsTextView"};
    // Views are made for all three pages, even those without a button, so no entry of the view
    // array is null once the window has loaded.
    for (int page = Credits; page <= Acknowledgments; ++page) {
        auto *view = new QTextBrowser(m_placeHolder);
        view->setObjectName(QLatin1String(viewNames[page]));
        view->setFrameShape(QFrame::NoFrame);
        view->setReadOnly(true);
        // Web links open in the user's browser instead of replacing the page in this view.
        view->setOpenExternalLinks(true);
        view->setHtml(texts[page]);
        stack->addWidget(view);
        m_views[page] = view;
    }
    layout->addWidget(m_placeHolder, 1);
    m_window->resize(600, 520);

    // Comes last because switching needs the frame's layout, the views and the buttons to be in
    // place.
    showCredits();
}

void VKAboutWindowController::showCreditsWindow(QObject *)
{
    window()->show();
    window()->raise();
    window()->activateWindow();
    showCredits();
}

// The window is shown before the page is switched: the delegate is told only if the window is
// already visible. If the agreement was the active page already, the switch does nothing and the
// notice comes from the window's activation instead.
void VKAboutWindowController::showLicenseAgreementWindow(QObject *)
{
    window()->show();
    window()->raise();
    window()->activateWindow();
    showLicenseAgreement();
}

void VKAboutWindowController::showAcknowledgmentsWindow(QObject *)
{
    window()->show();
    window()->raise();
    window()->activateWindow();
    showAcknowledgments();
}

void VKAboutWindowController::showCredits(QObject *) { showView(Credits); }

// Without a text the current page stays, whether or not the window has been built.
void VKAboutWindowController::showLicenseAgreement(QObject *)
{
    if (m_licenseAgreementString.isEmpty())
        return;
    showView(LicenseAgreement);
}

void VKAboutWindowController::showAcknowledgments(QObject *)
{
    if (m_acknowledgmentsString.isEmpty())
        return;
    showView(Acknowledgments);
}

// The active page starts out as Credits before anything is shown, so the separate flag tells "none
// yet" from "Credits".
QTextBrowser *VKAboutWindowController::activeView() const { return m_hasActivePage ? m_views[m_activePage] : nullptr; }

QTextBrowser *VKAboutWindowController::textView(Page page) const { return m_views[page]; }

QAbstractButton *VKAboutWindowController::button(Page page) const { return m_buttons[page]; }

void VKAboutWindowController::showView(Page page)
{
    // May build the window, which itself switches to Credits. A first call for the agreement
    // therefore runs this method twice: the inner call makes Credits active, then the outer one
    // goes on to the agreement. A first call for Credits finds its work done and stops at the next
    // test.
    if (!window())
        return;
    if (m_hasActivePage && m_activePage == page)
        return;
    // The cast relies on the frame having been given a stacked layout when the window was built.
    auto *stack = static_cast<QStackedLayout *>(m_placeHolder->layout());
    stack->setCurrentWidget(m_views[page]);
    updateBackgroundColor(m_views[page]);
    m_activePage = page;
    m_hasActivePage = true;
    // For LicenseAgreement, the buttons for Credits and Acknowledgments are enabled and its own is
    // disabled, so a disabled button marks the page shown.
    for (int other = Credits; other <= Acknowledgments; ++other)
        if (m_buttons[other])
            m_buttons[other]->setEnabled(other != page);
    // Runs after the active page has been recorded, since the check inside reads it.
    noteLicenseAgreementDisplay();
}

// Copies the application's base, text and link colours into the view for all three colour groups.
// Colours set on a widget this way no longer follow the application, so they must be copied again
// after a palette change. Only the active view is refreshed then; the others catch up when they
// are switched to.
void VKAboutWindowController::updateBackgroundColor(QTextBrowser *view)
{
    if (!view)
        return;
    const QPalette application = QApplication::palette();
    QPalette palette = view->palette();
    for (const auto role : {QPalette::Base, QPalette::Text, QPalette::Link})
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, role, application.color(group, role));
    view->setPalette(palette);
    view->viewport()->setAutoFillBackground(true);
}

// Calls the delegate by method name, so it needs no particular type, only an invokable method of
// that name. One opening can cause more than one call, from the switch and from the activation, so
// the delegate must cope with repeats.
void VKAboutWindowController::noteLicenseAgreementDisplay()
{
    if (!m_window || !m_window->isVisible() || !m_hasActivePage || m_activePage != LicenseAgreement || !m_delegate)
        return;
    QMetaObject::invokeMethod(m_delegate, "noteLicenseAgreementDisplay", Qt::DirectConnection);
}

bool VKAboutWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::WindowActivate)
            noteLicenseAgreementDisplay();
        else if (event->type() == QEvent::ApplicationPaletteChange)
            updateBackgroundColor(activeView());
    }
    // The events are only observed: the base class returns false, and the window still handles
    // them itself.
    return QObject::eventFilter(watched, event);
}
