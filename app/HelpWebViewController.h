#pragma once
// HelpWebViewController: the help page, the resource "help_mac.html" in a text browser, in which
// every topic is an anchor. Setting the anchor scrolls the page to it; when the user scrolls, the
// page reports the last anchor above its top edge as the "scrolledToAnchor" message, which becomes
// the current anchor (the window and the outline follow; the page is not moved again). Anchor
// positions are gathered once per layout of the page and searched by halves.
//
// It finds text in the page (case-blind, wrapping, forwards or backwards; an empty text clears the
// highlight), goes back and forward in the page history, opens the page in the desktop's browser
// at the current anchor (a copy written to the private temporary folder) and prints it. Help links
// stay inside the viewer; http, https and mailto links go to the desktop.

#include "ui/ZMViewController.h"

#include <QList>
#include <QPointer>
#include <QUrl>

class HelpWindowController;
class QLineEdit;
class QPagedPaintDevice;
class QTextBrowser;

class HelpWebViewController : public ZMViewController
{
    Q_OBJECT
public:
    static inline const QString DocumentResource = QStringLiteral(":/help/help_mac.html");
    static inline const QString ScrolledToAnchorMessage = QStringLiteral("scrolledToAnchor");
    // Find menu tags of performFindPanelAction.
    enum FindTag { ShowFindInterface = 1, FindNext = 2, FindPrevious = 3 };

    explicit HelpWebViewController(QWidget *parent = nullptr);
    ~HelpWebViewController() override;

    QTextBrowser *webView();
    HelpWindowController *windowController() const;
    void setWindowController(HelpWindowController *controller);
    QLineEdit *searchField() const;
    void setSearchField(QLineEdit *field);

    // The document's location (the resource unless a test sets another file).
    QUrl documentUrl() const { return m_documentUrl; }
    void setDocumentUrl(const QUrl &url) { m_documentUrl = url; }

    QString anchor() const { return m_anchor; }
    // A different anchor goes on to the window controller and, unless it came from the page,
    // scrolls the page to it.
    void setAnchor(const QString &anchor);

    // A message from the page: "scrolledToAnchor" with a string body sets the anchor without
    // moving the page; anything else is ignored.
    void userContentControllerDidReceiveScriptMessage(const QString &name, const QVariant &body);
    // The anchor that the page reports for its current scroll position (empty above the first).
    QString anchorAtScrollPosition();

    // Searching.
    QString searchString() const { return m_searchString; }
    // Stores the text and searches forwards (an empty text clears the highlight).
    void setSearchString(const QString &text);
    bool searchMatchFound() const { return m_searchMatchFound; }
    void searchForward();
    void searchBackward();

    // Actions (sender: a menu item, toolbar button or nullptr).
    Q_INVOKABLE void performFindPanelAction(QObject *sender);
    Q_INVOKABLE void nextMatch(QObject *sender = nullptr);
    Q_INVOKABLE void previousMatch(QObject *sender = nullptr);
    Q_INVOKABLE void goBack(QObject *sender = nullptr);
    Q_INVOKABLE void goForward(QObject *sender = nullptr);
    Q_INVOKABLE void openHelpDocumentInBrowser(QObject *sender = nullptr);
    Q_INVOKABLE void printHelpDocument(QObject *sender = nullptr);
    // Prints the page on `printer` (a printer or a PDF writer; the print action shows the print
    // dialog first).
    void printDocument(QPagedPaintDevice *printer);

    // Item validation: an item's action is its "action" property ("goBack", "goForward",
    // "nextMatch", "previousMatch", "performFindPanelAction") and its tag its "tag" property.
    Q_INVOKABLE bool validateToolbarItem(QObject *item);
    Q_INVOKABLE bool validateMenuItem(QObject *item);

    // The URL of the document with `anchor` as its fragment (none when empty).
    QUrl documentUrlWithAnchor(const QString &anchor) const;

signals:
    // Search results, history moves and loads change what the items allow.
    void validationChanged();

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void loadDocument(const QString &anchor);
    void search(bool backwards);
    void gatherAnchorPositions();
    void pageDidScroll();
    void linkClicked(const QUrl &url);

    QPointer<HelpWindowController> m_windowController;
    QPointer<QLineEdit> m_searchField;
    QTextBrowser *m_webView = nullptr;
    QUrl m_documentUrl;
    QString m_anchor;
    QString m_searchString;
    bool m_searchMatchFound = false;
    bool m_isSettingAnchor = false;
    bool m_isScrollingToAnchor = false;
    // Anchors of the page in document order with their vertical positions.
    QList<QPair<qreal, QString>> m_anchorPositions;
    bool m_anchorPositionsValid = false;
};
