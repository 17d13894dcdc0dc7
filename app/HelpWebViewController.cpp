/*
 * Shows the help page in a text browser and keeps its scroll position and one current anchor in
 * step. An anchor set from outside is stored, passed to the window controller and loaded as the
 * URL's fragment; scrolling or a history move goes the other way, through the same setter but with
 * a flag that stops it from loading the page again. A second flag silences scroll reports while
 * the page is moved by code. Anchor positions are cached until the layout size or the source
 * changes. Searching moves the browser's text cursor.
 */
#include "app/HelpWebViewController.h"

#include "app/HelpWindowController.h"
#include "app/printing/ZMPrinting.h"
#include "util/VKTemporary.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPagedPaintDevice>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// How far below the page's top edge an anchor may sit and still count as scrolled to (pixels).
constexpr qreal AnchorTolerance = 4.0;

QByteArray actionOf(QObject *item) { return item ? item->property("action").toByteArray() : QByteArray(); }

int tagOf(QObject *item)
{
    // A missing item or tag gives 0, which matches no FindTag value.
    if (!item)
        return 0;
    const QVariant tag = item->property("tag");
    return tag.isValid() ? tag.toInt() : 0;
}

// Copies the files of `source` (a folder, also a resource folder) into `target`, replacing what
// is there. Returns false when one can't be copied.
bool copyFolder(const QString &source, const QString &target)
{
    bool ok = true;
    QDirIterator files(source, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // Keeps the subfolders: with source ":/help" and target "/tmp/h", ":/help/img/a.png" goes
        // to "/tmp/h/img/a.png".
        const QString destination = target + QLatin1Char('/') + QDir(source).relativeFilePath(path);
        QDir().mkpath(QFileInfo(destination).absolutePath());
        // QFile::copy refuses to overwrite, so an earlier copy has to go first.
        QFile::remove(destination);
        if (!QFile::copy(path, destination)) {
            ok = false;
            continue;
        }
        QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner);
    }
    return ok;
}

} // namespace

HelpWebViewController::HelpWebViewController(QWidget *parent)
    : ZMViewController(parent), m_documentUrl(QStringLiteral("qrc") + DocumentResource)
{
}

HelpWebViewController::~HelpWebViewController() = default;

HelpWindowController *HelpWebViewController::windowController() const { return m_windowController; }

void HelpWebViewController::setWindowController(HelpWindowController *controller) { m_windowController = controller; }

QLineEdit *HelpWebViewController::searchField() const { return m_searchField; }

void HelpWebViewController::setSearchField(QLineEdit *field) { m_searchField = field; }

QTextBrowser *HelpWebViewController::webView()
{
    loadViewIfNeeded();
    return m_webView;
}

void HelpWebViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_webView = new QTextBrowser(this);
    m_webView->setObjectName(QStringLiteral("helpPage"));
    m_webView->setFrameShape(QFrame::NoFrame);
    // With both off the browser doesn't follow clicks on its own, and linkClicked decides where
    // each one goes.
    m_webView->setOpenLinks(false);
    m_webView->setOpenExternalLinks(false);
    layout->addWidget(m_webView);

    connect(m_webView, &QTextBrowser::anchorClicked, this, &HelpWebViewController::linkClicked);
    connect(m_webView->verticalScrollBar(), &QScrollBar::valueChanged, this, &HelpWebViewController::pageDidScroll);
    connect(m_webView, &QTextBrowser::historyChanged, this, &HelpWebViewController::validationChanged);
    // Back and forward move the page: the anchor they land on becomes the current one.
    connect(m_webView, &QTextBrowser::sourceChanged, this, [this](const QUrl &url) {
        m_anchorPositionsValid = false;
        // Our own loads carry the current anchor already: only history moves change it.
        if (url.fragment() == m_anchor)
            return;
        // The browser is already at this place, so setAnchor must pass the anchor on without
        // loading it again.
        m_isSettingAnchor = true;
        setAnchor(url.fragment());
        m_isSettingAnchor = false;
    });
}

void HelpWebViewController::viewDidLoad()
{
    // A new window width wraps the lines anew and moves the anchors, so a changed document size
    // drops the cached positions.
    connect(m_webView->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { m_anchorPositionsValid = false; });
    loadDocument(QString());
}

QUrl HelpWebViewController::documentUrlWithAnchor(const QString &anchor) const
{
    QUrl url = m_documentUrl.adjusted(QUrl::RemoveFragment);
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    return url;
}

void HelpWebViewController::loadDocument(const QString &anchor)
{
    // The page moves because we asked: that is no report of the user's scrolling.
    m_isScrollingToAnchor = true;
    const QUrl url = documentUrlWithAnchor(anchor);
    // Going to the top of the page already shown needs only the scroll bar. On the first load the
    // browser's source is still empty, so setSource runs even without an anchor.
    if (m_webView->source().adjusted(QUrl::RemoveFragment) == url.adjusted(QUrl::RemoveFragment) && anchor.isEmpty())
        m_webView->verticalScrollBar()->setValue(0);
    else
        m_webView->setSource(url);
    if (m_webView->document()->isEmpty())
        qWarning("Help page unavailable: %s", qPrintable(url.toString()));
    // Cleared only once control is back in the event loop, so scroll signals sent during the load
    // are still ignored.
    QTimer::singleShot(0, this, [this] { m_isScrollingToAnchor = false; });
}

void HelpWebViewController::setAnchor(const QString &anchor)
{
    if (anchor == m_anchor)
        return;
    m_anchor = anchor;
    if (m_windowController)
        m_windowController->setAnchor(anchor);
    // An anchor reported by the page must not move it: the user would be pulled from the scroll
    // position to the anchor's line.
    if (isViewLoaded() && !m_isSettingAnchor)
        loadDocument(anchor);
}

void HelpWebViewController::userContentControllerDidReceiveScriptMessage(const QString &name, const QVariant &body)
{
    if (name != ScrolledToAnchorMessage || body.typeId() != QMetaType::QString)
        return;
    m_isSettingAnchor = true;
    setAnchor(body.toString());
    m_isSettingAnchor = false;
}

void HelpWebViewController::gatherAnchorPositions()
{
    if (m_anchorPositionsValid)
        return;
    m_anchorPositions.clear();
    QTextDocument *document = m_webView->document();
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // All anchors in a block get the block's top, even those further down in a wrapped
        // paragraph.
        const qreal top = layout->blockBoundingRect(block).top();
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            if (!format.isAnchor())
                continue;
            for (const QString &name : format.anchorNames())
                if (!name.isEmpty())
                    m_anchorPositions.append({top, name});
        }
    }
    // Document order is top to bottom already; keep it stable for equal positions.
    std::stable_sort(m_anchorPositions.begin(), m_anchorPositions.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    m_anchorPositionsValid = true;
}

QString HelpWebViewController::anchorAtScrollPosition()
{
    // Uses the member and not webView(), so asking for the position never loads the page.
    if (!m_webView)
        return {};
    gatherAnchorPositions();
    // At scroll value 100 the limit is 104: of anchors at 0, 103 and 110 the search stops at 110,
    // the first beyond it, and the one before, at 103, is returned.
    const qreal top = m_webView->verticalScrollBar()->value() + AnchorTolerance;
    // The last anchor at or above the top edge.
    const auto after = std::upper_bound(m_anchorPositions.cbegin(), m_anchorPositions.cend(), top,
                                        [](qreal y, const auto &entry) { return y < entry.first; });
    if (after == m_anchorPositions.cbegin())
        return {};
    return std::prev(after)->second;
}

void HelpWebViewController::pageDidScroll()
{
    if (m_isScrollingToAnchor)
        return;
    // Above the first anchor the result is empty and the current anchor stays as it was.
    const QString anchor = anchorAtScrollPosition();
    if (!anchor.isEmpty())
        userContentControllerDidReceiveScriptMessage(ScrolledToAnchorMessage, anchor);
}

void HelpWebViewController::linkClicked(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
        QDesktopServices::openUrl(url);
        return;
    }
    // Links inside the help page: only anchors of this document.
    const QUrl resolved = m_webView->source().resolved(url);
    // A link "#intro" resolves to the current page plus a fragment and passes; one to another page
    // is dropped here.
    if (resolved.adjusted(QUrl::RemoveFragment) != m_documentUrl.adjusted(QUrl::RemoveFragment))
        return;
    const QString anchor = resolved.fragment();
    if (anchor.isEmpty())
        return;
    // The reader may have scrolled away from the current anchor's line; setAnchor would return
    // early as nothing changed, so the page is moved directly.
    if (anchor == m_anchor)
        loadDocument(anchor);
    else
        setAnchor(anchor);
}

void HelpWebViewController::setSearchString(const QString &text)
{
    m_searchString = text;
    // webView() loads the view if needed, which makes the direct use of m_webView in the next line
    // valid.
    if (!text.isEmpty() && webView()->window())
        m_webView->setFocus(Qt::OtherFocusReason);
    searchForward();
}

void HelpWebViewController::searchForward() { search(false); }

void HelpWebViewController::searchBackward() { search(true); }

void HelpWebViewController::search(bool backwards)
{
    QTextBrowser *view = webView();
    // After a match this cursor holds it as its selection. A forward search starts at the
    // selection's end and a backward one at its start, so with a match at 5 to 8 they start from 8
    // and from 5, and repeated calls move from match to match.
    QTextCursor cursor = view->textCursor();
    if (m_searchString.isEmpty()) {
        cursor.clearSelection();
        view->setTextCursor(cursor);
        m_searchMatchFound = false;
        emit validationChanged();
        return;
    }
    const QTextDocument::FindFlags flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextCursor found = view->document()->find(m_searchString, cursor, flags);
    if (found.isNull()) {
        // Wrap around: from the start, or from the end when searching backwards.
        QTextCursor edge(view->document());
        edge.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
        // Comes back to the current match when it is the only one; a null result now means there
        // is no match anywhere.
        found = view->document()->find(m_searchString, edge, flags);
    }
    m_searchMatchFound = !found.isNull();
    if (m_searchMatchFound) {
        view->setTextCursor(found);
        view->ensureCursorVisible();
    } else {
        // Drops the old match so that nothing stays highlighted for a text that isn't there; the
        // cursor keeps its position.
        cursor.clearSelection();
        view->setTextCursor(cursor);
    }
    emit validationChanged();
}

void HelpWebViewController::performFindPanelAction(QObject *sender)
{
    switch (tagOf(sender)) {
    case ShowFindInterface:
        if (m_searchField) {
            m_searchField->setFocus(Qt::ShortcutFocusReason);
            m_searchField->selectAll();
        }
        break;
    case FindNext:
        nextMatch(sender);
        break;
    case FindPrevious:
        previousMatch(sender);
        break;
    default:
        break;
    }
}

void HelpWebViewController::nextMatch(QObject *)
{
    if (!m_searchString.isEmpty())
        webView()->setFocus(Qt::OtherFocusReason);
    searchForward();
}

void HelpWebViewController::previousMatch(QObject *)
{
    if (!m_searchString.isEmpty())
        webView()->setFocus(Qt::OtherFocusReason);
    searchBackward();
}

void HelpWebViewController::goBack(QObject *) { webView()->backward(); }

void HelpWebViewController::goForward(QObject *) { webView()->forward(); }

void HelpWebViewController::openHelpDocumentInBrowser(QObject *)
{
    // The browser gets a copy of the page and its images in our private temporary folder.
    const QString folder = vk_sharedTemporaryFolder(QStringLiteral("Help"));
    // The file functions know resources by a leading colon, so "qrc:/help/help_mac.html" becomes
    // ":/help/help_mac.html".
    const QString source = m_documentUrl.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + m_documentUrl.path()
                                                                         : m_documentUrl.toLocalFile();
    const QFileInfo document(source);
    // A failed file ends the action, so the browser never opens a partial copy.
    if (!copyFolder(document.absolutePath(), folder)) {
        qWarning("Help page could not be copied to %s", qPrintable(folder));
        return;
    }
    QUrl url = QUrl::fromLocalFile(folder + QLatin1Char('/') + document.fileName());
    if (!m_anchor.isEmpty())
        url.setFragment(m_anchor);
    QDesktopServices::openUrl(url);
}

void HelpWebViewController::printHelpDocument(QObject *)
{
    QTextBrowser *view = webView();
    if (!view->window() || !view->window()->isVisible())
        return;
    zm_printDocumentWithDialog(view->document(), view, tr("Print Help"));
}

void HelpWebViewController::printDocument(QPagedPaintDevice *printer)
{
    if (printer)
        webView()->document()->print(printer);
}

bool HelpWebViewController::validateToolbarItem(QObject *item)
{
    const QByteArray action = actionOf(item);
    // Before the view is loaded there is no history, and checking the member avoids loading the
    // page just to validate an item.
    if (action == "goBack")
        return m_webView && m_webView->isBackwardAvailable();
    if (action == "goForward")
        return m_webView && m_webView->isForwardAvailable();
    if (action == "nextMatch" || action == "previousMatch")
        return m_searchMatchFound;
    return true;
}

bool HelpWebViewController::validateMenuItem(QObject *item)
{
    const QByteArray action = actionOf(item);
    if (action != "performFindPanelAction")
        return validateToolbarItem(item);
    switch (tagOf(item)) {
    case ShowFindInterface:
        return m_searchField != nullptr;
    case FindNext:
    case FindPrevious:
        return m_searchMatchFound;
    default:
        // An unknown tag is refused, whereas an unknown action in validateToolbarItem is allowed.
        return false;
    }
}
