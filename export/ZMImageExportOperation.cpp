/*
 * Keeps a photo together with its delegate and sends errors there, or to the log when there is no
 * delegate.
 */
#include "export/ZMImageExportOperation.h"

#include <QDebug>

ZMImageExportOperation::ZMImageExportOperation(Image *image, ZMImageExportDelegate *delegate)
    : m_image(image), m_delegate(delegate)
{
}

void ZMImageExportOperation::registerError(const QString &message, const QString &detail) const
{
    if (m_delegate)
        m_delegate->registerErrorWithMessage(message, detail);
    else
        qWarning().noquote() << message << detail;
}
