#pragma once
// The two cloud steps of a Dropbox export, each an asynchronous operation whose requests run on
// the main thread:
//   ZMDropboxCreateFolderOperation  creates the folder and the empty "DO NOT MOVE OR RENAME" file
//                                   in it;
//   ZMDropboxUploadOperation        uploads one local file and gets its shared link (a direct
//                                   link, "raw=1", when asked).
// Each calls its callback exactly once and then finishes. Rate-limit answers are waited out and
// the same request is sent again (at most ZMDropboxRequest::MaxBackOffs times); a failure is
// registered with the delegate unless the operation was cancelled. Cancelling stops the request
// in flight (or the back-off) and ends the operation at once.

#include "earth/ZMDropboxClient.h"
#include "ui/ZMAsynchronousOperation.h"

#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class ZMDropboxUploadOperation;

class ZMDropboxCreateFolderDelegate
{
public:
    virtual ~ZMDropboxCreateFolderDelegate() = default;
    virtual void registerErrorWithMessage(const QString &message, const QString &detail) = 0;
};

class ZMDropboxUploadDelegate
{
public:
    virtual ~ZMDropboxUploadDelegate() = default;
    virtual void registerErrorWithMessage(const QString &message, const QString &detail) = 0;
    // The fraction sent, 0 to 1 (any thread).
    virtual void dropboxUploadOperation(ZMDropboxUploadOperation *operation, double progress) = 0;
};

// What both operations share: the client, the request in flight, back-off and cancelling.
class ZMDropboxOperation : public ZMAsynchronousOperation
{
    Q_OBJECT
public:
    ZMDropboxClient *client() const;
    ZMDropboxRequest *task() const { return m_task; }
    void cancel() override;

protected:
    explicit ZMDropboxOperation(ZMDropboxClient *client);
    // Sends `request` as the task; `handler` gets its answers except rate limits, which are
    // waited out here (a request that asks too often fails through `fail`).
    void send(ZMDropboxRequest *request, std::function<void(const ZMDropboxRequest::Result &)> handler);
    // Ends the operation with a failure text (registered unless cancelled).
    virtual void fail(const QString &text) = 0;
    bool isDone() const { return m_done; }
    // Marks the end (once); false when it had already ended.
    bool markDone();

private:
    QPointer<ZMDropboxClient> m_client;
    QPointer<ZMDropboxRequest> m_task;
    bool m_done = false;
};

class ZMDropboxCreateFolderOperation : public ZMDropboxOperation
{
    Q_OBJECT
public:
    ZMDropboxCreateFolderOperation(const QString &path, ZMDropboxClient *client, std::function<void(bool ok)> callback);

    QString folderPath() const { return m_folderPath; }
    void setDelegate(ZMDropboxCreateFolderDelegate *delegate, QObject *owner);

protected:
    void process() override;
    void fail(const QString &text) override;

private:
    void uploadMarker();

    QString m_folderPath;
    std::function<void(bool)> m_callback;
    ZMDropboxCreateFolderDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateOwner;
};

class ZMDropboxUploadOperation : public ZMDropboxOperation
{
    Q_OBJECT
public:
    ZMDropboxUploadOperation(const QString &file, const QString &toPath, const QString &fromPath, ZMDropboxClient *client,
                             bool rawLink, std::function<void(bool ok, const QUrl &url)> callback);

    QString file() const { return m_file; }
    QString toPath() const { return m_toPath; }
    QString fromPath() const { return m_fromPath; }
    bool rawLink() const { return m_rawLink; }
    QUrl publicURL() const { return m_publicURL; }
    void setDelegate(ZMDropboxUploadDelegate *delegate, QObject *owner);
    // Asked when the operation runs: false ends it at once without uploading or registering
    // anything (the callback gets NO).
    void setCondition(std::function<bool()> condition) { m_condition = std::move(condition); }

    // The link with "raw=1" appended after its query items.
    static QUrl rawLinkURL(const QUrl &url);

protected:
    void process() override;
    void fail(const QString &text) override;

private:
    void createLink(const QString &path);

    QString m_file;
    QString m_toPath;
    QString m_fromPath;
    bool m_rawLink;
    std::function<void(bool, const QUrl &)> m_callback;
    std::function<bool()> m_condition;
    ZMDropboxUploadDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateOwner;
    QUrl m_publicURL;
};
