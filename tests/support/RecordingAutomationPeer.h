#pragma once
// An automation peer for tests: answers property reads from a table, records every event and
// every script handler call (script text, handler, parameters), fails on request.

#include "util/VKAutomation.h"

#include <QMutex>

class RecordingAutomationPeer : public VKAutomationPeer
{
public:
    struct Call
    {
        QString script;
        QString handler;
        QVariantList parameters;
    };

    bool running = true;
    bool permitted = true;
    QString name = QStringLiteral("Photos");
    // (object specifier, property code) -> answer; missing: an error.
    QHash<std::pair<QString, QString>, QVariant> properties;
    // What handlers answer (by handler name); missing: 1.
    QHash<QString, QVariant> handlerAnswers;
    // Handlers that fail with this message.
    QHash<QString, QString> handlerErrors;

    bool isRunning(const QString &) const override { return running; }
    QString localizedName(const QString &) const override { return name; }
    bool mayAutomate(const QString &) const override { return permitted; }

    QVariant sendEvent(const VKAppleEvent &event, Error *error) override
    {
        QMutexLocker lock(&m_lock);
        m_events.append(event);
        const auto key = std::make_pair(event.object, event.parameters.value(QStringLiteral("----")).toString());
        if (!properties.contains(key)) {
            Error::set(error, Error(VKAutomation::ErrorDomain, -1728, QStringLiteral("Can't get that.")));
            return {};
        }
        return properties.value(key);
    }
    QVariant executeSubroutine(const QString &script, const QString &handler, const QVariantList &parameters,
                               Error *error) override
    {
        QMutexLocker lock(&m_lock);
        m_calls.append({script, handler, parameters});
        if (handlerErrors.contains(handler)) {
            Error::set(error, Error(VKAutomation::ErrorDomain, -1743, handlerErrors.value(handler)));
            return {};
        }
        return handlerAnswers.value(handler, 1);
    }

    QList<VKAppleEvent> events() const
    {
        QMutexLocker lock(&m_lock);
        return m_events;
    }
    QList<Call> calls() const
    {
        QMutexLocker lock(&m_lock);
        return m_calls;
    }

private:
    mutable QMutex m_lock;
    QList<VKAppleEvent> m_events;
    QList<Call> m_calls;
};

// Installs a peer for the scope of a test.
struct AutomationPeerScope
{
    std::shared_ptr<RecordingAutomationPeer> peer = std::make_shared<RecordingAutomationPeer>();
    AutomationPeerScope() { VKAutomation::setPeer(peer); }
    ~AutomationPeerScope() { VKAutomation::setPeer(nullptr); }
};
