#include "CachedKeychain.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QSemaphore>

#include <pthread.h>

namespace {

bool matches(const KeychainAttributes &query, const KeychainAttributes &attributes)
{
    return (!query.server || query.server == attributes.server) &&
           (!query.account || query.account == attributes.account) && (!query.type || query.type == attributes.type);
}

// Whether some item could match both.
bool overlaps(const KeychainAttributes &a, const KeychainAttributes &b)
{
    return (!a.server || !b.server || a.server == b.server) && (!a.account || !b.account || a.account == b.account) &&
           (!a.type || !b.type || a.type == b.type);
}

bool isExact(const KeychainAttributes &query)
{
    return query.server && query.account && query.type;
}

KeychainAttributes
queryOf(const std::tuple<std::optional<QString>, std::optional<QString>, std::optional<quint32>> &key)
{
    return {.server = std::get<0>(key), .account = std::get<1>(key), .type = std::get<2>(key)};
}

} // namespace

CachedKeychain::CachedKeychain(Keychain &backend) : m_backend(backend), m_thread([this] { run(); })
{
    if (QCoreApplication *app = QCoreApplication::instance()) {
        // The quitting thread waits here until the keyring has every change.
        m_quitConnection = QObject::connect(app, &QCoreApplication::aboutToQuit, [this] { waitForPendingWrites(); });
    }
}

CachedKeychain::~CachedKeychain()
{
    QObject::disconnect(m_quitConnection);
    {
        const QMutexLocker lock(&m_queueMutex);
        m_stopping = true; // the thread still does the work queued so far
        m_queueChanged.wakeAll();
    }
    m_thread.join();
}

void CachedKeychain::run()
{
    pthread_setname_np(pthread_self(), "Keyring");
    for (;;) {
        std::function<void()> work;
        {
            const QMutexLocker lock(&m_queueMutex);
            while (m_work.empty() && !m_stopping) {
                m_queueChanged.wait(&m_queueMutex);
            }
            if (m_work.empty()) {
                return;
            }
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        work();
    }
}

void CachedKeychain::post(std::function<void()> work)
{
    const QMutexLocker lock(&m_queueMutex);
    m_work.push_back(std::move(work));
    m_queueChanged.wakeAll();
}

void CachedKeychain::postAndWait(const std::function<void()> &work)
{
    if (std::this_thread::get_id() == m_thread.get_id()) {
        work();
        return;
    }
    QSemaphore done;
    post([&] {
        work();
        done.release();
    });
    done.acquire();
}

CachedKeychain::Key CachedKeychain::keyOf(const KeychainAttributes &query)
{
    return {query.server, query.account, query.type};
}

void CachedKeychain::waitForPendingWrites()
{
    postAndWait([] {});
}

Keychain::FindResult CachedKeychain::findOne(const KeychainAttributes &query)
{
    quint64 generation = 0;
    {
        const QMutexLocker lock(&m_mutex);
        const auto it = m_results.find(keyOf(query));
        if (it != m_results.end()) {
            return it->second;
        }
        generation = m_generation;
    }
    FindResult result;
    postAndWait([&] { result = m_backend.findOne(query); });
    m_failing = result.status == KeychainStatus::Failed;
    if (result.status == KeychainStatus::Failed) {
        return result;
    }
    const QMutexLocker lock(&m_mutex);
    // A change made while the keyring answered may already have made this answer old.
    if (generation == m_generation) {
        m_results.insert_or_assign(keyOf(query), result);
    }
    return result;
}

KeychainStatus CachedKeychain::add(const KeychainAttributes &attributes, const QString &secret)
{
    KeychainStatus status = KeychainStatus::Failed;
    postAndWait([&] { status = m_backend.add(attributes, secret); });
    if (status == KeychainStatus::Success) {
        rememberStored(attributes, secret);
    }
    return status;
}

KeychainStatus CachedKeychain::store(const KeychainAttributes &attributes, const QString &secret)
{
    if (!isExact(attributes)) {
        qCWarning(lcKeychain) << "A keyring item needs a server, an account and a type";
        return KeychainStatus::Failed;
    }
    rememberStored(attributes, secret);
    post([this, attributes, secret] {
        const KeychainStatus status = m_backend.store(attributes, secret);
        if (status != KeychainStatus::Success) {
            qCWarning(lcKeychain) << "Storing a keyring item failed with" << static_cast<int>(status);
            forgetOverlapping(attributes);
        }
    });
    return KeychainStatus::Success;
}

KeychainStatus CachedKeychain::update(const KeychainAttributes &query, const QString &secret)
{
    KeychainStatus status = KeychainStatus::Failed;
    postAndWait([&] { status = m_backend.update(query, secret); });
    if (status == KeychainStatus::Success) {
        rememberUpdated(query, secret);
    } else {
        forgetOverlapping(query);
    }
    return status;
}

KeychainStatus CachedKeychain::remove(const KeychainAttributes &query)
{
    rememberRemoved(query);
    post([this, query] {
        const KeychainStatus status = m_backend.remove(query);
        if (status != KeychainStatus::Success && status != KeychainStatus::ItemNotFound) {
            qCWarning(lcKeychain) << "Removing keyring items failed with" << static_cast<int>(status);
            forgetOverlapping(query);
        }
    });
    return KeychainStatus::Success;
}

KeychainStatus CachedKeychain::removeOthers(const KeychainAttributes &query, const KeychainAttributes &keep)
{
    rememberRemovedOthers(query, keep);
    post([this, query, keep] {
        const KeychainStatus status = m_backend.removeOthers(query, keep);
        if (status != KeychainStatus::Success && status != KeychainStatus::ItemNotFound) {
            qCWarning(lcKeychain) << "Removing keyring items failed with" << static_cast<int>(status);
            forgetOverlapping(query);
        }
    });
    return KeychainStatus::Success;
}

void CachedKeychain::rememberRemovedOthers(const KeychainAttributes &query, const KeychainAttributes &keep)
{
    const QMutexLocker lock(&m_mutex);
    // The kept item, when its secret is known here: it answers every query it matches from now on.
    std::optional<FindResult> kept;
    if (const auto it = m_results.find(keyOf(keep)); it != m_results.end() && it->second.item) {
        kept = it->second;
    }
    for (auto it = m_results.begin(); it != m_results.end();) {
        const FindResult &result = it->second;
        if (result.status == KeychainStatus::Success && result.item && matches(query, result.item->attributes) &&
            result.item->attributes != keep) {
            if (isExact(queryOf(it->first))) {
                it->second = FindResult{KeychainStatus::ItemNotFound, std::nullopt};
            } else if (kept && matches(queryOf(it->first), keep)) {
                it->second = *kept;
            } else {
                it = m_results.erase(it); // some other item may answer it now
                continue;
            }
        }
        ++it;
    }
    ++m_generation;
}

void CachedKeychain::rememberStored(const KeychainAttributes &attributes, const QString &secret)
{
    const FindResult stored{KeychainStatus::Success, KeychainItem{attributes, secret}};
    const QMutexLocker lock(&m_mutex);
    for (auto &[key, result] : m_results) {
        if (!matches(queryOf(key), attributes)) {
            continue;
        }
        if (result.status != KeychainStatus::Success) {
            result = stored; // it is the only match now
        } else if (result.item && result.item->attributes == attributes) {
            result.item->secret = secret;
        } // otherwise another item answers that query first, as before
    }
    m_results.insert_or_assign(keyOf(attributes), stored);
    ++m_generation;
}

void CachedKeychain::rememberRemoved(const KeychainAttributes &query)
{
    const QMutexLocker lock(&m_mutex);
    for (auto it = m_results.begin(); it != m_results.end();) {
        const FindResult &result = it->second;
        if (result.status == KeychainStatus::Success && result.item && matches(query, result.item->attributes)) {
            if (isExact(queryOf(it->first))) {
                it->second = FindResult{KeychainStatus::ItemNotFound, std::nullopt};
            } else {
                it = m_results.erase(it); // some other item may answer it now
                continue;
            }
        }
        ++it;
    }
    ++m_generation;
}

void CachedKeychain::rememberUpdated(const KeychainAttributes &query, const QString &secret)
{
    const QMutexLocker lock(&m_mutex);
    for (auto &[key, result] : m_results) {
        if (result.status == KeychainStatus::Success && result.item && matches(query, result.item->attributes)) {
            result.item->secret = secret;
        }
    }
    ++m_generation;
}

void CachedKeychain::forgetOverlapping(const KeychainAttributes &attributes)
{
    const QMutexLocker lock(&m_mutex);
    std::erase_if(m_results, [&](const auto &entry) { return overlaps(queryOf(entry.first), attributes); });
    ++m_generation;
}
