/*
 * Hands requests for an on-demand value to its maker, either for all bytes at once or for writing
 * in pieces. A value without a maker reports an error instead, and a failed value carries a maker
 * that answers both requests with the stored reason.
 */
#include "platform/store/OnDemandValue.h"

#include <atomic>

namespace {
std::atomic<quint64> g_madeWhole{0};

Error noMakerError()
{
    return Error(QStringLiteral("ZMStoreErrorDomain"), 1, QStringLiteral("The value has nothing to make it from."));
}
class FailedMaker : public OnDemandValue::Maker
{
public:
    explicit FailedMaker(const Error &why) : m_why(why) {}
    QByteArray bytes(Error *error) const override
    {
        Error::set(error, m_why);
        return {};
    }
    std::unique_ptr<OnDemandValue::Writing> startWriting(Error *error) const override
    {
        Error::set(error, m_why);
        return nullptr;
    }
    // Being below the save's large-value threshold, a failed value is not laid out early; its
    // error comes up when its row is bound, and the transaction is rolled back.
    quint64 sizeHint() const override { return 0; }

private:
    Error m_why;
};
} // namespace

// Equality compares makers, so two failed values made from the same error differ, while copies of
// one are equal.
OnDemandValue OnDemandValue::failed(const Error &why) { return OnDemandValue(std::make_shared<const FailedMaker>(why)); }

QByteArray OnDemandValue::bytes(Error *error) const
{
    if (!m_maker) {
        Error::set(error, noMakerError());
        return {};
    }
    // Counted before the maker runs, so failed attempts count too. Relaxed order is enough, as no
    // other data depends on the counter.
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
