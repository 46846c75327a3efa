#pragma once

#include "Keychain.h"

#include <QMetaObject>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

// The process's keychain: a memory of look-ups in front of another keychain (the Secret Service),
// which is only ever called on a thread of its own. A desktop keyring answers over D-Bus and,
// when locked, waits for the user to unlock it; neither may hold up the user interface, and the
// account list, rebuilt after every change, must not ask again for secrets it already has.
//
// - `findOne` answers from memory; a query not asked before is answered by the keyring (the caller
//   waits for that one answer) and remembered until a change here touches it. A failure is not
//   remembered: a keyring that is locked or not running yet may answer the next time.
// - `store`, `remove` and `removeOthers` change the memory at once and the keyring after every change before them,
//   without waiting: they answer Success when accepted (Failed for a store without every
//   attribute); the keyring's own answer is logged, and a failure makes the memory forget what it
//   said about those items, so the next look-up asks the keyring again.
// - `add` and `update` wait for the keyring's answer, which they return.
//
// Items changed behind the process's back (another program) are seen at the next start.
// Thread-safe. Pending changes reach the keyring before the application quits and before the
// object is destroyed.
class CachedKeychain final : public Keychain
{
public:
    explicit CachedKeychain(Keychain &backend);
    ~CachedKeychain() override;
    CachedKeychain(const CachedKeychain &) = delete;
    CachedKeychain &operator=(const CachedKeychain &) = delete;

    KeychainStatus add(const KeychainAttributes &attributes, const QString &secret) override;
    FindResult findOne(const KeychainAttributes &query) override;
    KeychainStatus store(const KeychainAttributes &attributes, const QString &secret) override;
    KeychainStatus update(const KeychainAttributes &query, const QString &secret) override;
    KeychainStatus remove(const KeychainAttributes &query) override;
    KeychainStatus removeOthers(const KeychainAttributes &query, const KeychainAttributes &keep) override;
    bool isFailing() const override { return m_failing; }

    // Returns once every change made so far has reached the keyring.
    void waitForPendingWrites();

private:
    using Key = std::tuple<std::optional<QString>, std::optional<QString>, std::optional<quint32>>;
    static Key keyOf(const KeychainAttributes &query);

    void rememberStored(const KeychainAttributes &attributes, const QString &secret);
    void rememberRemoved(const KeychainAttributes &query);
    void rememberRemovedOthers(const KeychainAttributes &query, const KeychainAttributes &keep);
    void rememberUpdated(const KeychainAttributes &query, const QString &secret);
    void forgetOverlapping(const KeychainAttributes &attributes);

    // The keyring thread: a plain thread and queue rather than an event loop, so that it still
    // works while the process exits, after the application object is gone.
    void post(std::function<void()> work);
    void postAndWait(const std::function<void()> &work);
    void run();

    Keychain &m_backend;
    QMutex m_mutex;
    std::map<Key, FindResult> m_results;
    quint64 m_generation = 0; // counts changes of m_results, so a slow look-up never undoes one
    std::atomic<bool> m_failing = false;

    QMutex m_queueMutex;
    QWaitCondition m_queueChanged;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread; // the only thread that calls m_backend
    QMetaObject::Connection m_quitConnection;
};
