#pragma once
// One entry of a sheet's error list: a one-line message and an optional longer detail.
// Immutable once made.

#include <QMetaType>
#include <QString>

class ZMSheetError
{
public:
    ZMSheetError() = default;
    ZMSheetError(const QString &message, const QString &detail) : m_message(message), m_detail(detail) {}

    static ZMSheetError errorWithMessage(const QString &message, const QString &detail = {})
    {
        return ZMSheetError(message, detail);
    }

    QString message() const { return m_message; }
    // Empty when there is none.
    QString detail() const { return m_detail; }

    bool operator==(const ZMSheetError &other) const = default;

private:
    QString m_message;
    QString m_detail;
};
Q_DECLARE_METATYPE(ZMSheetError)
