#include "platform/store/OnDemandValue.h"

namespace {
Error noMakerError()
{
    return Error(QStringLiteral("ZMStoreErrorDomain"), 1, QStringLiteral("The value has nothing to make it from."));
}
} // namespace

QByteArray OnDemandValue::bytes(Error *error) const
{
    if (!m_maker) {
        Error::set(error, noMakerError());
        return {};
    }
    return m_maker->bytes(error);
}

std::unique_ptr<OnDemandValue::Writing> OnDemandValue::startWriting(Error *error) const
{
    if (!m_maker) {
        Error::set(error, noMakerError());
        return nullptr;
    }
    return m_maker->startWriting(error);
}
