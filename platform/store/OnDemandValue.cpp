#include "platform/store/OnDemandValue.h"

namespace {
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
    quint64 sizeHint() const override { return 0; }

private:
    Error m_why;
};
} // namespace

OnDemandValue OnDemandValue::failed(const Error &why) { return OnDemandValue(std::make_shared<const FailedMaker>(why)); }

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
