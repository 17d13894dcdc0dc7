#pragma once
// Writes a list element by element: element i by base formatter i, the last base formatter serving
// all further elements; the texts are joined by ", ". Does not read text.

#include "util/Formatter.h"

#include <memory>
#include <vector>

class ZMMultivalueFormatter : public Formatter
{
public:
    explicit ZMMultivalueFormatter(std::vector<std::shared_ptr<const Formatter>> formatters = {});
    // One base formatter, or none for nullptr.
    explicit ZMMultivalueFormatter(std::shared_ptr<const Formatter> formatter);

    const std::vector<std::shared_ptr<const Formatter>> &baseFormatters() const { return m_baseFormatters; }

    // A list gives the joined texts (an element without a formatter: its text form); a value that
    // is not a list gives its own text form; nothing gives a null text.
    QString stringForObjectValue(const QVariant &value) const override;

private:
    std::vector<std::shared_ptr<const Formatter>> m_baseFormatters;
};
