#include "LXMisskeyAccount.h"

#include "AccountEntries.h"
#include "AccountTokens.h"
#include "ApplicationImage.h"
#include "Keychain.h"
#include "MisskeyEmojiRenderer.h"
#include "MisskeyLogging.h"
#include "UserDefaults.h"

#include <QMutexLocker>

namespace {

// The emoji table: account identifier → emoji by name. Kept for the process's lifetime.
struct EmojiTable
{
    QMutex mutex;
    QHash<QString, LXMisskeyAccount::EmojiDict> dicts;
};

EmojiTable &emojiTable()
{
    static auto *table = new EmojiTable;
    return *table;
}

// The kind's accounts in the preferences: server → account id → entry.
AccountEntries savedAccounts(UserDefaults &defaults)
{
    return {defaults, QString::fromLatin1(LXMisskeyAccount::kindName)};
}

bool isWebPicture(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
}

AccountTokens savedTokens(Keychain &keychain, const QString &server, const QString &accountId)
{
    return {keychain, server, accountId, AccountTokens::Refresh::None, &lcMisskey};
}

} // namespace

LXMisskeyAccount::Stores LXMisskeyAccount::Stores::system()
{
    return {.keychain = &Keychain::system(), .defaults = &UserDefaults::standard()};
}

LXMisskeyAccount::LXMisskeyAccount(QString hostName, QString accountId, QString accessToken,
                                   const QVariantMap &dictionary, Stores stores)
    : m_hostName(std::move(hostName))
    , m_accountId(std::move(accountId))
    , m_displayName(dictionary.value(QStringLiteral("displayName")).toString())
    , m_accessToken(std::move(accessToken))
    , m_stores(stores)
{
    const QVariant sources = dictionary.value(QStringLiteral("streamSources"));
    if (sources.typeId() == QMetaType::QVariantList) {
        const QVariantList list = sources.toList();
        for (const QVariant &source : list) {
            m_streamSources.append(LXMisskeyStreamSource::fromDictionary(source.toMap()));
        }
    }
}

std::shared_ptr<LXMisskeyAccount> LXMisskeyAccount::newAccount(const QString &hostName, const QString &accessToken,
                                                               const QString &accountId, const QString &username,
                                                               Stores stores)
{
    const QVariantMap entry{
        {QStringLiteral("displayName"), QStringLiteral("@%1@%2").arg(username, QUrl(hostName).host())},
        {QStringLiteral("streamSources"),
         QVariantList{LXMisskeyStreamSource(LXMisskeyStreamSource::Home).dictionaryRepresentation()}},
    };
    return std::make_shared<LXMisskeyAccount>(hostName, accountId, accessToken, entry, stores);
}

QList<std::shared_ptr<LXMisskeyAccount>> LXMisskeyAccount::allAccounts(const Stores &stores)
{
    QList<std::shared_ptr<LXMisskeyAccount>> accounts;
    const QList<AccountEntries::Stored> stored = savedAccounts(*stores.defaults).all();
    for (const AccountEntries::Stored &entry : stored) {
        if (auto account = accountWithHostName(entry.server, entry.accountId, stores)) {
            accounts.append(std::move(account));
        }
    }
    return accounts;
}

std::shared_ptr<LXMisskeyAccount> LXMisskeyAccount::accountWithHostName(const QString &hostName,
                                                                        const QString &accountId, const Stores &stores)
{
    if (hostName.isEmpty()) {
        return nullptr;
    }
    const std::optional<AccountTokens::Tokens> tokens = savedTokens(*stores.keychain, hostName, accountId).load();
    if (!tokens) {
        return nullptr;
    }
    const QVariantMap entry = savedAccounts(*stores.defaults).entry(hostName, accountId);
    if (!entry.contains(QStringLiteral("host"))) {
        return nullptr;
    }
    return std::make_shared<LXMisskeyAccount>(hostName, accountId, tokens->accessToken, entry, stores);
}

QList<LXMisskeyStreamSource> LXMisskeyAccount::streamSources() const
{
    const QMutexLocker locker(&m_sourcesMutex);
    return m_streamSources;
}

void LXMisskeyAccount::setStreamSources(const QList<LXMisskeyStreamSource> &sources)
{
    const QMutexLocker locker(&m_sourcesMutex);
    m_streamSources = sources;
}

void LXMisskeyAccount::save()
{
    savedTokens(*m_stores.keychain, m_hostName, m_accountId).save({.accessToken = m_accessToken, .refreshToken = {}});

    savedAccounts(*m_stores.defaults).save(m_hostName, m_accountId, dictionaryRepresentation());
}

void LXMisskeyAccount::saveSigningIn()
{
    savedTokens(*m_stores.keychain, m_hostName, m_accountId).save({.accessToken = m_accessToken, .refreshToken = {}});

    const QVariantMap entry = dictionaryRepresentation();
    const QString sourcesKey = QStringLiteral("streamSources");
    std::optional<QVariantList> kept;
    // One step with the read: a sheet saving the stored account's sources meanwhile is not undone.
    savedAccounts(*m_stores.defaults).update(m_hostName, m_accountId, [&](const QVariantMap &stored) {
        QVariantMap merged = entry;
        const QVariant sources = stored.value(sourcesKey);
        if (stored.contains(QStringLiteral("host")) && sources.typeId() == QMetaType::QVariantList) {
            kept = sources.toList();
            merged.insert(sourcesKey, *kept);
        }
        return merged;
    });
    if (kept) {
        QList<LXMisskeyStreamSource> sources;
        for (const QVariant &source : std::as_const(*kept)) {
            sources.append(LXMisskeyStreamSource::fromDictionary(source.toMap()));
        }
        setStreamSources(sources);
    }
}

QVariantMap LXMisskeyAccount::dictionaryRepresentation() const
{
    QVariantList sources;
    for (const LXMisskeyStreamSource &source : streamSources()) {
        sources.append(source.dictionaryRepresentation());
    }
    return {
        {QStringLiteral("accountId"), m_accountId},
        {QStringLiteral("displayName"), m_displayName},
        {QStringLiteral("host"), m_hostName},
        {QStringLiteral("streamSources"), sources},
    };
}

void LXMisskeyAccount::deleteAccount()
{
    savedAccounts(*m_stores.defaults).remove(m_hostName, m_accountId);
    savedTokens(*m_stores.keychain, m_hostName, m_accountId).remove();
}

QString LXMisskeyAccount::displayNameForStreamSource() const
{
    QStringList names;
    for (const LXMisskeyStreamSource &source : streamSources()) {
        names.append(source.displayName());
    }
    return names.join(QStringLiteral(", "));
}

void LXMisskeyAccount::setEmojiDict(const EmojiDict &emojis)
{
    EmojiTable &table = emojiTable();
    const QMutexLocker locker(&table.mutex);
    table.dicts.insert(identifier(), emojis);
}

LXMisskeyAccount::EmojiDict LXMisskeyAccount::emojiDict() const
{
    EmojiTable &table = emojiTable();
    const QMutexLocker locker(&table.mutex);
    return table.dicts.value(identifier());
}

QUrl LXMisskeyAccount::urlForEmoji(const QString &code, const std::optional<QString> &host,
                                   const LXMisskeyEmoji::URLMap &carried) const
{
    const qsizetype at = code.indexOf(QLatin1Char('@'));
    const QString name = at < 0 ? code : code.left(at);
    // The emoji's server: the one the code names, else the author's; none for this server.
    std::optional<QString> server = at < 0 ? host : std::optional<QString>(code.mid(at + 1));
    if (server && (server->isEmpty() || *server == QLatin1String("."))) {
        server.reset();
    }

    QStringList keys{code};
    if (server) {
        keys << name + QLatin1Char('@') + *server;
        if (server == host) {
            keys << name;
        }
    } else if (at >= 0) {
        keys << name;
    }
    for (const QString &key : std::as_const(keys)) {
        const auto picture = carried.constFind(key);
        if (picture != carried.constEnd() && isWebPicture(*picture)) {
            return *picture;
        }
    }

    if (!server) {
        EmojiTable &table = emojiTable();
        const QMutexLocker locker(&table.mutex);
        const auto dict = table.dicts.constFind(identifier());
        if (dict != table.dicts.constEnd()) {
            const auto emoji = dict->constFind(name);
            // A picture that is not on the web is never fetched; the server's own path serves instead.
            if (emoji != dict->constEnd() && isWebPicture(emoji->URL())) {
                return emoji->URL();
            }
        }
    }
    QUrl url(m_hostName);
    const QString file = server ? QStringLiteral("%1@%2").arg(name, *server) : name;
    url.setPath(QStringLiteral("/emoji/%1.webp").arg(file));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

RichText LXMisskeyAccount::attributedString(const LXMisskeyAccount *account, const QString &text,
                                            const std::optional<QString> &host,
                                            const std::optional<QList<LXMisskeyEmoji>> &emojis,
                                            const LXMisskeyEmoji::URLMap &carried)
{
    if (text.isEmpty()) {
        return {};
    }
    const auto lookup = [account, &host, &carried](const QString &code) {
        return account ? account->urlForEmoji(code, host, carried) : QUrl();
    };
    return RichText::fromHtml(MisskeyEmojiRenderer::htmlWithEmojisReplaced(text, emojis, lookup));
}

QString LXMisskeyAccount::identifier() const
{
    return QStringLiteral("%1:%2").arg(m_hostName, m_accountId);
}

QIcon LXMisskeyAccount::serviceImage() const
{
    return ApplicationImage::icon(QStringLiteral("Misskey"));
}

QString LXMisskeyAccount::kind() const
{
    return QString::fromLatin1(kindName);
}
