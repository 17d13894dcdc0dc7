#pragma once
// Upper-cases text as it is written and read (country codes); reading cuts the text to maxLength
// characters, and typing beyond maxLength is refused. maxLength 0 means no limit.

#include "util/Formatter.h"

class ZMUppercaseStringFromatter : public Formatter
{
public:
    explicit ZMUppercaseStringFromatter(uint maxLength = 0)
        : m_maxLength(maxLength)
    {
    }

    uint maxLength() const { return m_maxLength; }
    void setMaxLength(uint maxLength) { m_maxLength = maxLength; }

    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;
    bool isPartialStringValid(const QString &partialString, QString *errorDescription) const override;

private:
    uint m_maxLength = 0;
};
