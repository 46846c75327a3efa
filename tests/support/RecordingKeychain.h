#pragma once

#include "Keychain.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>

// A keychain in front of another (the session's real keyring) that notes every call and the
// thread it came on, and can make a store fail or hold it until the test lets it go.
class RecordingKeychain final : public Keychain
{
public:
    struct Call
    {
        QString operation; // "add", "findOne", "store", "update", "remove", "removeOthers"
        KeychainAttributes attributes;
        QThread *thread = nullptr;
    };

    explicit RecordingKeychain(Keychain &real) : m_real(real) {}

    KeychainStatus add(const KeychainAttributes &attributes, const QString &secret) override
    {
        note(QStringLiteral("add"), attributes);
        return m_failAdds ? KeychainStatus::Failed : m_real.add(attributes, secret);
    }
    FindResult findOne(const KeychainAttributes &query) override
    {
        note(QStringLiteral("findOne"), query);
        return m_failLookups ? FindResult{KeychainStatus::Failed, std::nullopt} : m_real.findOne(query);
    }
    KeychainStatus store(const KeychainAttributes &attributes, const QString &secret) override
    {
        note(QStringLiteral("store"), attributes);
        if (m_holdStores) {
            m_storeEntered.release();
            // Bounded, so a test that never lets go fails instead of hanging.
            m_storeGate.tryAcquire(1, 10000);
        }
        const KeychainStatus status = m_failAdds ? KeychainStatus::Failed : m_real.store(attributes, secret);
        m_storesDone.fetch_add(1);
        return status;
    }
    KeychainStatus update(const KeychainAttributes &query, const QString &secret) override
    {
        note(QStringLiteral("update"), query);
        return m_real.update(query, secret);
    }
    KeychainStatus remove(const KeychainAttributes &query) override
    {
        note(QStringLiteral("remove"), query);
        return m_real.remove(query);
    }
    KeychainStatus removeOthers(const KeychainAttributes &query, const KeychainAttributes &keep) override
    {
        note(QStringLiteral("removeOthers"), query);
        return m_real.removeOthers(query, keep);
    }

    QList<Call> calls() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    int count(const QString &operation) const
    {
        int n = 0;
        for (const Call &call : calls()) {
            n += call.operation == operation ? 1 : 0;
        }
        return n;
    }
    bool anyCallOn(QThread *thread) const
    {
        for (const Call &call : calls()) {
            if (call.thread == thread) {
                return true;
            }
        }
        return false;
    }
    void clear()
    {
        const QMutexLocker lock(&m_mutex);
        m_calls.clear();
    }

    // Adds and stores fail without reaching the keyring, as a refusing or vanished keyring does.
    void setFailAdds(bool fail) { m_failAdds = fail; }
    // Look-ups fail as with a keyring that is locked or not running.
    void setFailLookups(bool fail) { m_failLookups = fail; }
    // Stores wait inside the keyring call until `releaseStores`; `waitForStoreEntered` sees one arrive.
    void setHoldStores(bool hold) { m_holdStores = hold; }
    bool waitForStoreEntered(int timeoutMs) { return m_storeEntered.tryAcquire(1, timeoutMs); }
    void releaseStores(int n = 1) { m_storeGate.release(n); }
    int storesDone() const { return m_storesDone.load(); }

private:
    void note(const QString &operation, const KeychainAttributes &attributes)
    {
        const QMutexLocker lock(&m_mutex);
        m_calls.append({operation, attributes, QThread::currentThread()});
    }

    Keychain &m_real;
    mutable QMutex m_mutex;
    QList<Call> m_calls;
    std::atomic<bool> m_failAdds = false;
    std::atomic<bool> m_failLookups = false;
    std::atomic<bool> m_holdStores = false;
    QSemaphore m_storeEntered;
    QSemaphore m_storeGate;
    std::atomic<int> m_storesDone = 0;
};
