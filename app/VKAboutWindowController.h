#pragma once
// VKAboutWindowController: the about window. It shows the application's name, version and
// copyright over one content area that holds one of three pages, switched by three buttons:
// Credits, License Agreement and Acknowledgments. The pages are HTML resources shown read-only;
// a page whose file is missing loses its button and can't be shown (the credits page then stays
// empty). Pages use the palette's base colour and follow palette changes; the content area draws
// one border around the page shown.
//
// While the License Agreement page is shown in the visible window (when it is switched to, and
// whenever the window becomes active), the delegate's `noteLicenseAgreementDisplay()` is called
// (an invokable method of the delegate object).
//
// The window is built on first show (windowDidLoad) and kept; values set before fill it.

#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractButton;
class QFrame;
class QLabel;
class QTextBrowser;
class QWidget;

class VKAboutWindowController : public QObject
{
    Q_OBJECT
public:
    enum Page { Credits, LicenseAgreement, Acknowledgments };

    static inline const QString CreditsResource = QStringLiteral(":/about/Credits.html");
    static inline const QString LicenseResource = QStringLiteral(":/about/License.html");
    static inline const QString AcknowledgmentsResource = QStringLiteral(":/about/Acknowledgments.html");

    explicit VKAboutWindowController(QObject *parent = nullptr);
    ~VKAboutWindowController() override;

    // Values shown in the window; empty ones are filled from the application when the window
    // loads (name, "Version %1 (Build %2)", copyright).
    QString appName() const { return m_appName; }
    void setAppName(const QString &name) { m_appName = name; }
    QString appVersion() const { return m_appVersion; }
    void setAppVersion(const QString &version) { m_appVersion = version; }
    QString appCopyright() const { return m_appCopyright; }
    void setAppCopyright(const QString &copyright) { m_appCopyright = copyright; }
    // The credits text (HTML); read from CreditsResource when empty as the window loads.
    QString appCredits() const { return m_appCredits; }
    void setAppCredits(const QString &html) { m_appCredits = html; }

    // The files of the agreement and acknowledgments pages. Setting one reads it; an empty path
    // or a file that can't be read removes the page's button. Unset, the window loads the
    // resources above.
    QString licenseAgreementPath() const { return m_licenseAgreementPath; }
    void setLicenseAgreementPath(const QString &path);
    QString acknowledgmentsPath() const { return m_acknowledgmentsPath; }
    void setAcknowledgmentsPath(const QString &path);
    QString licenseAgreementString() const { return m_licenseAgreementString; }
    QString acknowledgmentsString() const { return m_acknowledgmentsString; }
    // Whether the agreement page can be shown (its text was read).
    bool hasLicenseAgreement();

    QObject *delegate() const { return m_delegate; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }

    // The window (built on first call).
    QWidget *window();
    bool isWindowLoaded() const { return m_window != nullptr; }

    // Show the window, then switch to the page.
    void showCreditsWindow(QObject *sender = nullptr);
    void showLicenseAgreementWindow(QObject *sender = nullptr);
    void showAcknowledgmentsWindow(QObject *sender = nullptr);
    // Switch to the page (its button is disabled, the others enabled). A page that can't be shown
    // changes nothing.
    void showCredits(QObject *sender = nullptr);
    void showLicenseAgreement(QObject *sender = nullptr);
    void showAcknowledgments(QObject *sender = nullptr);

    // The page shown, its text view, and the buttons (nullptr for a removed one).
    Page activePage() const { return m_activePage; }
    QTextBrowser *activeView() const;
    QTextBrowser *textView(Page page) const;
    QAbstractButton *button(Page page) const;
    // The frame around the page shown (the one border).
    QFrame *placeHolderView() const { return m_placeHolder; }

    // Calls the delegate when the agreement page is shown in the visible window.
    void noteLicenseAgreementDisplay();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void windowDidLoad();
    void showView(Page page);
    void updateBackgroundColor(QTextBrowser *view);
    static QString readText(const QString &path);

    QString m_appName;
    QString m_appVersion;
    QString m_appCopyright;
    QString m_appCredits;
    QString m_licenseAgreementPath;
    QString m_acknowledgmentsPath;
    bool m_licenseAgreementPathSet = false;
    bool m_acknowledgmentsPathSet = false;
    QString m_licenseAgreementString;
    QString m_acknowledgmentsString;
    QPointer<QObject> m_delegate;

    QWidget *m_window = nullptr;
    QFrame *m_placeHolder = nullptr;
    QTextBrowser *m_views[3] = {nullptr, nullptr, nullptr};
    QPointer<QAbstractButton> m_buttons[3];
    Page m_activePage = Credits;
    bool m_hasActivePage = false;
};
