#pragma once
// Base of a per-photo export operation: the photo it writes and the worker sheet it reports to.
// The delegate outlives its operations (the sheet waits for its queue before it goes), so it is
// held as a plain pointer.

#include "platform/OperationQueue.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

class Image;
class ZMImageExportOperation;

// What an export operation tells its worker sheet; both are called on the operation's thread.
class ZMImageExportDelegate
{
public:
    virtual ~ZMImageExportDelegate() = default;
    // A failure to list in the sheet's error list.
    virtual void registerErrorWithMessage(const QString &message, const QString &detail) = 0;
    // The operation finished its photo successfully (`info` is empty in every present caller).
    virtual void imageOperationDidComplete(ZMImageExportOperation *operation, const QVariantMap &info) = 0;
};

class ZMImageExportOperation : public Operation
{
    Q_OBJECT
public:
    ZMImageExportOperation(Image *image, ZMImageExportDelegate *delegate);

    // The photo; read its values on the main thread only.
    Image *image() const { return m_image; }
    ZMImageExportDelegate *delegate() const { return m_delegate; }

protected:
    void registerError(const QString &message, const QString &detail) const;

private:
    Image *m_image;
    ZMImageExportDelegate *m_delegate;
};
