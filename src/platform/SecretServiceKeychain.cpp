#include "SecretServiceKeychain.h"

#include "CachedKeychain.h"
#include "Logging.h"

#include <QByteArray>
#include <QMutexLocker>

#include <libsecret/secret.h>

namespace {

constexpr const char *ServerKey = "server";
constexpr const char *AccountKey = "account";
constexpr const char *TypeKey = "type";

// Other programs find our items by this schema name and these attributes; keep them as they are.
const SecretSchema &schema()
{
    // Without flags the schema name is part of the match, so items with equal attributes under
    // another schema are not found. The entry with a null name ends the attribute list.
    static const SecretSchema s = {
        .name = "org.quillfen.InternetPassword",
        .flags = SECRET_SCHEMA_NONE,
        .attributes = {{ServerKey, SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {AccountKey, SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {TypeKey, SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        .reserved = 0,
        .reserved1 = nullptr,
        .reserved2 = nullptr,
        .reserved3 = nullptr,
        .reserved4 = nullptr,
        .reserved5 = nullptr,
        .reserved6 = nullptr,
        .reserved7 = nullptr,
    };
    return s;
}

// libsecret keeps integer attributes as signed 32-bit decimal text.
QByteArray typeText(quint32 type)
{
    // Values above the signed range wrap to negative text: 3000000000 is written as "-1294967296",
    // and readItem casts it back to 3000000000.
    return QByteArray::number(static_cast<qint32>(type));
}

// The set members of `attributes` as libsecret's string-to-string table.
GHashTable *attributeTable(const KeychainAttributes &attributes)
{
    // The table frees its keys and values with g_free, so both must be g_strdup copies, even the
    // constant key names. The caller owns the table.
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    const auto insert = [table](const char *key, const QByteArray &value) {
        g_hash_table_insert(table, g_strdup(key), g_strdup(value.constData()));
    };
    // An unset member is left out, which widens a search to any value of it; a set but empty
    // string is still compared.
    if (attributes.server) {
        insert(ServerKey, attributes.server->toUtf8());
    }
    if (attributes.account) {
        insert(AccountKey, attributes.account->toUtf8());
    }
    if (attributes.type) {
        insert(TypeKey, typeText(*attributes.type));
    }
    return table;
}

SecretValue *textValue(const QString &secret)
{
    // libsecret copies the bytes, so this buffer may go when the function returns.
    const QByteArray utf8 = secret.toUtf8();
    return secret_value_new(utf8.constData(), utf8.size(), "text/plain");
}

void logError(const char *what, const GError *error)
{
    qCWarning(lcKeychain) << what << (error ? error->message : "(no details)");
}

// A new reference to the process's Secret Service connection, or null when there is none.
SecretService *openService()
{
    // Opening the session here sets up the transfer of secrets before the first of them is read or
    // stored.
    g_autoptr(GError) error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        logError("Cannot reach the Secret Service:", error);
    }
    return service;
}

// Our items matching `query` into `items` (owned by the caller); false when the search failed.
bool searchItems(SecretService *service, const KeychainAttributes &query, SecretSearchFlags flags, GList **items)
{
    g_autoptr(GHashTable) table = attributeTable(query);
    g_autoptr(GError) error = nullptr;
    *items = secret_service_search_sync(service, &schema(), table, flags, nullptr, &error);
    // The error decides, not the list: a null list without an error simply means that nothing
    // matched.
    if (error) {
        logError("Keyring search failed:", error);
        return false;
    }
    return true;
}

// The item's attributes and secret; nothing when it is still locked or not one of ours in full.
std::optional<KeychainItem> readItem(SecretItem *item)
{
    // Null unless the secret has been loaded, so the search that found the item must ask for
    // SECRET_SEARCH_LOAD_SECRETS.
    g_autoptr(SecretValue) value = secret_item_get_secret(item);
    if (!value) {
        return std::nullopt;
    }
    // The three texts looked up below belong to this table and are copied into the result before
    // it is released.
    g_autoptr(GHashTable) table = secret_item_get_attributes(item);
    const auto *server = static_cast<const char *>(g_hash_table_lookup(table, ServerKey));
    const auto *account = static_cast<const char *>(g_hash_table_lookup(table, AccountKey));
    const auto *type = static_cast<const char *>(g_hash_table_lookup(table, TypeKey));
    // Stays false when the type is missing, so a missing type and one that is not a 32-bit number
    // are turned down by the same test.
    bool typeOk = false;
    const qint32 typeCode = type ? QByteArray(type).toInt(&typeOk) : 0;
    if (!server || !account || !typeOk) {
        return std::nullopt;
    }
    // The bytes belong to `value`; their length is taken from libsecret instead of searching for a
    // terminator.
    gsize length = 0;
    const gchar *data = secret_value_get(value, &length);
    KeychainItem result;
    result.attributes.server = QString::fromUtf8(server);
    result.attributes.account = QString::fromUtf8(account);
    result.attributes.type = static_cast<quint32>(typeCode);
    result.secret = QString::fromUtf8(data, static_cast<qsizetype>(length));
    return result;
}

// Stores into the default collection; the Secret Service replaces an item with the same attributes
// there in the same call instead of adding a second one.
KeychainStatus storeItem(SecretService *service, const KeychainAttributes &attributes, const QString &secret)
{
    const QByteArray label = QStringLiteral("Quillfen: %1@%2").arg(*attributes.account, *attributes.server).toUtf8();
    g_autoptr(GHashTable) table = attributeTable(attributes);
    g_autoptr(SecretValue) value = textValue(secret);
    g_autoptr(GError) error = nullptr;
    if (!secret_service_store_sync(service, &schema(), table, SECRET_COLLECTION_DEFAULT, label.constData(), value,
                                   nullptr, &error)) {
        logError("Cannot store the keyring item:", error);
        return KeychainStatus::Failed;
    }
    return KeychainStatus::Success;
}

} // namespace

KeychainStatus SecretServiceKeychain::add(const KeychainAttributes &attributes, const QString &secret)
{
    if (!attributes.server || !attributes.account || !attributes.type) {
        qCWarning(lcKeychain) << "A new keyring item needs a server, an account and a type";
        return KeychainStatus::Failed;
    }
    // Held over both the search and the store, so two threads adding the same item through this
    // object cannot both find nothing.
    const QMutexLocker lock(&m_mutex);
    g_autoptr(SecretService) service = openService();
    if (!service) {
        return KeychainStatus::Failed;
    }
    // Storing the same attributes again would silently replace the item; the interface reports it.
    g_autolist(SecretItem) existing = nullptr;
    // Existence is all that matters here, so the search neither unlocks items nor loads secrets
    // nor asks for all matches.
    if (!searchItems(service, attributes, SECRET_SEARCH_NONE, &existing)) {
        return KeychainStatus::Failed;
    }
    if (existing) {
        return KeychainStatus::DuplicateItem;
    }
    return storeItem(service, attributes, secret);
}

// Unlike add, it does not look for an existing item first and so overwrites it.
KeychainStatus SecretServiceKeychain::store(const KeychainAttributes &attributes, const QString &secret)
{
    if (!attributes.server || !attributes.account || !attributes.type) {
        qCWarning(lcKeychain) << "A keyring item needs a server, an account and a type";
        return KeychainStatus::Failed;
    }
    const QMutexLocker lock(&m_mutex);
    g_autoptr(SecretService) service = openService();
    if (!service) {
        return KeychainStatus::Failed;
    }
    return storeItem(service, attributes, secret);
}

Keychain::FindResult SecretServiceKeychain::findOne(const KeychainAttributes &query)
{
    const QMutexLocker lock(&m_mutex);
    g_autoptr(SecretService) service = openService();
    if (!service) {
        return {KeychainStatus::Failed, std::nullopt};
    }
    g_autolist(SecretItem) items = nullptr;
    // All matches are wanted so that an unreadable first item does not hide a readable later one.
    // Unlocking may prompt the user and wait for the answer.
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    if (!searchItems(service, query, flags, &items)) {
        return {KeychainStatus::Failed, std::nullopt};
    }
    if (!items) {
        return {KeychainStatus::ItemNotFound, std::nullopt};
    }
    for (GList *node = items; node; node = node->next) {
        if (auto item = readItem(static_cast<SecretItem *>(node->data))) {
            return {KeychainStatus::Success, std::move(item)};
        }
    }
    // Reported as a failure and not as ItemNotFound, so the caller can tell that an item does
    // exist.
    qCWarning(lcKeychain) << "Matching keyring items exist but none could be read (locked or incomplete)";
    return {KeychainStatus::Failed, std::nullopt};
}

KeychainStatus SecretServiceKeychain::update(const KeychainAttributes &query, const QString &secret)
{
    const QMutexLocker lock(&m_mutex);
    g_autoptr(SecretService) service = openService();
    if (!service) {
        return KeychainStatus::Failed;
    }
    g_autolist(SecretItem) items = nullptr;
    // The old secret is not needed, so it is not loaded.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    if (!searchItems(service, query, flags, &items)) {
        return KeychainStatus::Failed;
    }
    if (!items) {
        return KeychainStatus::ItemNotFound;
    }
    g_autoptr(SecretValue) value = textValue(secret);
    bool failed = false;
    // One failure does not stop the loop: the remaining items are still changed, and Failed can
    // therefore mean that some already hold the new secret. The error is declared inside the loop
    // because each call must start with a null one.
    for (GList *node = items; node; node = node->next) {
        g_autoptr(GError) error = nullptr;
        if (!secret_item_set_secret_sync(static_cast<SecretItem *>(node->data), value, nullptr, &error)) {
            logError("Cannot change a keyring item's secret:", error);
            failed = true;
        }
    }
    return failed ? KeychainStatus::Failed : KeychainStatus::Success;
}

KeychainStatus SecretServiceKeychain::remove(const KeychainAttributes &query)
{
    const QMutexLocker lock(&m_mutex);
    g_autoptr(SecretService) service = openService();
    if (!service) {
        return KeychainStatus::Failed;
    }
    g_autolist(SecretItem) items = nullptr;
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    if (!searchItems(service, query, flags, &items)) {
        return KeychainStatus::Failed;
    }
    if (!items) {
        return KeychainStatus::ItemNotFound;
    }
    bool failed = false;
    // Goes on after a failure as update does, so Failed may leave some of the matches deleted.
    for (GList *node = items; node; node = node->next) {
        g_autoptr(GError) error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem *>(node->data), nullptr, &error)) {
            logError("Cannot delete a keyring item:", error);
            failed = true;
        }
    }
    return failed ? KeychainStatus::Failed : KeychainStatus::Success;
}

KeychainStatus SecretServiceKeychain::removeOthers(const KeychainAttributes &query, const KeychainAttributes &keep)
{
    const QMutexLocker lock(&m_mutex);
    g_autoptr(SecretService) service = openService();
    if (!service) {
        return KeychainStatus::Failed;
    }
    g_autolist(SecretItem) items = nullptr;
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    if (!searchItems(service, query, flags, &items)) {
        return KeychainStatus::Failed;
    }
    bool failed = false;
    bool removed = false;
    for (GList *node = items; node; node = node->next) {
        auto *item = static_cast<SecretItem *>(node->data);
        const std::optional<KeychainItem> read = readItem(item);
        if (read && read->attributes == keep) {
            continue;
        }
        g_autoptr(GError) error = nullptr;
        if (!secret_item_delete_sync(item, nullptr, &error)) {
            logError("Cannot delete a keyring item:", error);
            failed = true;
        } else {
            removed = true;
        }
    }
    if (failed) {
        return KeychainStatus::Failed;
    }
    return removed ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
}

Keychain &Keychain::system()
{
    // Function statics are destroyed in reverse order; built first, the backing keychain outlives
    // the cache that was given a reference to it.
    static SecretServiceKeychain secretService;
    static CachedKeychain keychain(secretService);
    return keychain;
}
