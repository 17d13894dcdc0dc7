#include "platform/store/OnDemandValue.h"

#include <atomic>

namespace {
std::atomic<quint64> g_madeWhole{0};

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
    g_madeWhole.fetch_add(1, std::memory_order_relaxed);
    return m_maker->bytes(error);
}

quint64 OnDemandValue::madeWholeCount() { return g_madeWhole.load(std::memory_order_relaxed); }

std::unique_ptr<OnDemandValue::Writing> OnDemandValue::startWriting(Error *error) const
{
    if (!m_maker) {
        Error::set(error, noMakerError());
        return nullptr;
    }
    return m_maker->startWriting(error);
}
