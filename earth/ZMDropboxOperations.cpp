/*
 * Runs each Dropbox export step as a chain of two requests: a folder and then a marker file in it,
 * or a file upload and then its shared link. process() sends the first request, and its success
 * handler sends the second. Answers pass through the shared send(), which deals with rate limits
 * and cancelling before a handler sees them. Each ending goes through markDone(), then the
 * callback, then finish().
 */
#include "earth/ZMDropboxOperations.h"

#include "earth/ZMDropboxClient.h"
#include "platform/MainThread.h"
#include "util/Formatter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrlQuery>

namespace {

// Adds a slash only where the folder lacks one: "/Trip" and "/Trip/" with "a.kmz" both give
// "/Trip/a.kmz".
QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Tag "path" with subTag "conflict" shows "conflict" when pathError is set and "path" when it is
// not; an empty subTag falls back to the tag.
QString errorCode(const ZMDropboxRequest::Result &result, bool pathError)
{
    const QString tag = pathError && !result.subTag.isEmpty() ? result.subTag : result.tag;
    return zm_localizedString("Error code: %@").replace(QLatin1String("%@"), tag);
}

} // namespace

// ---- ZMDropboxOperation ---------------------------------------------------------------------------

ZMDropboxOperation::ZMDropboxOperation(ZMDropboxClient *client) : m_client(client) {}

ZMDropboxClient *ZMDropboxOperation::client() const { return m_client; }

// The first caller gets true and goes on to the callback and finish(); a later one, such as a
// cancel after success, must return without touching either.
bool ZMDropboxOperation::markDone()
{
    if (m_done)
        return false;
    m_done = true;
    return true;
}

// The request refers back only weakly, so an answer that outlives the operation is dropped. While
// an answer is handled, the locked `self` keeps the operation alive, which is why subclass
// handlers may capture a bare `this`.
void ZMDropboxOperation::send(ZMDropboxRequest *request, std::function<void(const ZMDropboxRequest::Result &)> handler)
{
    m_task = request;
    std::weak_ptr<Operation> weak = weak_from_this();
    QPointer<ZMDropboxRequest> task(request);
    request->setResponseHandler([weak, task, handler](const ZMDropboxRequest::Result &result) {
        std::shared_ptr<Operation> self = weak.lock();
        if (!self)
            return;
        auto *operation = static_cast<ZMDropboxOperation *>(self.get());
        if (operation->m_done)
            return;
        // After a successful scheduleRestart() the next answer comes through this same lambda.
        // Five waits are allowed, so the sixth rate limit fails the operation. A cancelled
        // operation skips this branch, or it would begin another wait.
        if (result.kind == ZMDropboxRequest::Result::RateLimited && !operation->isCancelled()) {
            // Waited out on the main thread; the operation stays executing meanwhile.
            if (task && task->scheduleRestart(result.retryAfter))
                return;
            operation->fail(QCoreApplication::translate("ZMDropboxOperation", "Dropbox asked to wait too many times."));
            return;
        }
        // isCancelled() is tested too because a successful answer may arrive after cancel(); it
        // must still end the operation here, before the handler sends the next request.
        if (result.kind == ZMDropboxRequest::Result::Cancelled || operation->isCancelled()) {
            operation->fail(result.description);
            return;
        }
        handler(result);
    });
    request->start();
}

// The base call comes first so that isCancelled() is already true when fail() runs, which keeps
// the error from the delegate. With no active request, only an executing operation is ended here;
// process() makes its own check for one cancelled before it starts.
void ZMDropboxOperation::cancel()
{
    Operation::cancel();
    std::weak_ptr<Operation> weak = weak_from_this();
    MainThread::run([weak] {
        std::shared_ptr<Operation> self = weak.lock();
        if (!self)
            return;
        auto *operation = static_cast<ZMDropboxOperation *>(self.get());
        if (operation->m_task && operation->m_task->isActive())
            operation->m_task->cancel(); // answers Cancelled, which ends the operation
        else if (operation->isExecuting() && !operation->m_done)
            operation->fail(QString());
    }, false);
}

// ---- ZMDropboxCreateFolderOperation ---------------------------------------------------------------

ZMDropboxCreateFolderOperation::ZMDropboxCreateFolderOperation(const QString &path, ZMDropboxClient *client,
                                                               std::function<void(bool)> callback)
    : ZMDropboxOperation(client), m_folderPath(path), m_callback(std::move(callback))
{
}

// The owner guards the raw delegate pointer: once it is destroyed, or when it is null, errors are
// not reported, but the callback still comes.
void ZMDropboxCreateFolderOperation::setDelegate(ZMDropboxCreateFolderDelegate *delegate, QObject *owner)
{
    m_delegate = delegate;
    m_delegateOwner = owner;
}

void ZMDropboxCreateFolderOperation::process()
{
    if (isDone())
        return;
    if (isCancelled()) {
        fail(QString());
        return;
    }
    if (!client()) {
        fail(tr("No Dropbox account is linked."));
        return;
    }
    send(client()->createFolder(m_folderPath), [this](const ZMDropboxRequest::Result &result) {
        if (result.ok())
            uploadMarker();
        else if (result.kind == ZMDropboxRequest::Result::RouteError)
            fail(errorCode(result, result.tag == QLatin1String("path")));
        else
            fail(result.description);
    });
}

// The client is tested again because it may have been destroyed during the first request. If this
// step fails the callback gets false, yet the new folder stays on Dropbox.
void ZMDropboxCreateFolderOperation::uploadMarker()
{
    if (!client()) {
        fail(tr("No Dropbox account is linked."));
        return;
    }
    send(client()->uploadData(joined(m_folderPath, QStringLiteral("DO NOT MOVE OR RENAME")), QByteArray()),
         [this](const ZMDropboxRequest::Result &result) {
             if (result.ok()) {
                 if (!markDone())
                     return;
                 if (m_callback)
                     m_callback(true);
                 finish();
             } else if (result.kind == ZMDropboxRequest::Result::RouteError) {
                 fail(errorCode(result, false));
             } else {
                 fail(result.description);
             }
         });
}

void ZMDropboxCreateFolderOperation::fail(const QString &text)
{
    if (!markDone())
        return;
    if (!isCancelled() && m_delegate && m_delegateOwner) {
        const QString name = m_folderPath.section(QLatin1Char('/'), -1);
        m_delegate->registerErrorWithMessage(zm_localizedString("Failed to create folder %@").replace(QLatin1String("%@"), name), text);
    }
    if (m_callback)
        m_callback(false);
    finish();
}

// ---- ZMDropboxUploadOperation ---------------------------------------------------------------------

ZMDropboxUploadOperation::ZMDropboxUploadOperation(const QString &file, const QString &toPath, const QString &fromPath,
                                                   ZMDropboxClient *client, bool rawLink,
                                                   std::function<void(bool, const QUrl &)> callback)
    : ZMDropboxOperation(client), m_file(file), m_toPath(toPath), m_fromPath(fromPath), m_rawLink(rawLink),
      m_callback(std::move(callback))
{
}

void ZMDropboxUploadOperation::setDelegate(ZMDropboxUploadDelegate *delegate, QObject *owner)
{
    m_delegate = delegate;
    m_delegateOwner = owner;
}

// A link ending in "?dl=0" becomes "?dl=0&raw=1"; one without a query gets "?raw=1".
QUrl ZMDropboxUploadOperation::rawLinkURL(const QUrl &url)
{
    QUrl result = url;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("raw"), QStringLiteral("1"));
    result.setQuery(query);
    return result;
}

void ZMDropboxUploadOperation::process()
{
    if (isDone())
        return;
    if (isCancelled()) {
        fail(QString());
        return;
    }
    // Asked before the client test, so an unwanted upload ends quietly even without an account. It
    // bypasses fail(), which would register an error.
    if (m_condition && !m_condition()) {
        if (!markDone())
            return;
        if (m_callback)
            m_callback(false, QUrl());
        finish();
        return;
    }
    if (!client()) {
        fail(tr("No Dropbox account is linked."));
        return;
    }
    const QString path = joined(m_toPath, m_file);
    ZMDropboxRequest *request = client()->uploadFile(path, m_fromPath);
    std::weak_ptr<Operation> weak = weak_from_this();
    // An expired operation gives a null pointer, which the test below catches. A total of 0 is
    // skipped to avoid dividing by it; 5 of 20 bytes gives 0.25.
    request->setProgressHandler([weak](qint64 sent, qint64 total) {
        std::shared_ptr<Operation> self = weak.lock();
        auto *operation = static_cast<ZMDropboxUploadOperation *>(self.get());
        if (operation && operation->m_delegate && operation->m_delegateOwner && total > 0)
            operation->m_delegate->dropboxUploadOperation(operation, double(sent) / double(total));
    });
    send(request, [this, path](const ZMDropboxRequest::Result &result) {
        if (result.ok())
            createLink(path);
        else if (result.kind == ZMDropboxRequest::Result::RouteError)
            fail(errorCode(result, false));
        else
            fail(result.description);
    });
}

// A failure from here on is registered as a failed upload, although the file is already on Dropbox
// and stays there.
void ZMDropboxUploadOperation::createLink(const QString &path)
{
    if (!client()) {
        fail(tr("No Dropbox account is linked."));
        return;
    }
    send(client()->createSharedLink(path), [this](const ZMDropboxRequest::Result &result) {
        if (result.kind == ZMDropboxRequest::Result::RouteError) {
            fail(errorCode(result, false));
            return;
        }
        if (!result.ok()) {
            fail(result.description);
            return;
        }
        // An answer without "url" gives an invalid QUrl and fails below, so the callback gets true
        // only with an http or https link.
        const QUrl link(result.value.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
        if (!link.isValid() || (link.scheme() != QLatin1String("https") && link.scheme() != QLatin1String("http"))) {
            fail(tr("The Dropbox server sent an answer that cannot be read."));
            return;
        }
        if (!markDone())
            return;
        m_publicURL = m_rawLink ? rawLinkURL(link) : link;
        if (m_callback)
            m_callback(true, m_publicURL);
        finish();
    });
}

void ZMDropboxUploadOperation::fail(const QString &text)
{
    if (!markDone())
        return;
    if (!isCancelled() && m_delegate && m_delegateOwner)
        m_delegate->registerErrorWithMessage(zm_localizedString("Failed to upload %@").replace(QLatin1String("%@"), m_file), text);
    if (m_callback)
        m_callback(false, QUrl());
    finish();
}
