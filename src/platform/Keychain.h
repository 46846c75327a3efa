#pragma once

#include <QString>

#include <optional>

// Internet-password items in the desktop keyring, found by server, account and a 32-bit item type.
// `Keychain` is the boundary the services talk to; the process uses the Secret Service through
// `Keychain::system()` (a `CachedKeychain` in front of it), tests may hand a service another
// implementation.
// Item types used by the services (four-character codes).
namespace KeychainItemType {
inline constexpr quint32 AppRegistration = 0x6F617070; // "oapp"
inline constexpr quint32 Token = 0x6F746F6B;           // "otok"
inline constexpr quint32 Password = 0x70617373;        // "pass"
} // namespace KeychainItemType

// A set of attributes. In a query an unset member matches anything.
struct KeychainAttributes
{
    std::optional<QString> server{};
    std::optional<QString> account{};
    std::optional<quint32> type{};

    bool operator==(const KeychainAttributes &) const = default;
};

struct KeychainItem
{
    KeychainAttributes attributes; // every member set
    QString secret;
};

// Posted on the default notification center, on the main thread, when a keyring that failed may
// answer again: its service appeared on the session bus, or one of its collections changed (was
// unlocked). Whoever left something out because a look-up failed reads again.
namespace KeychainNotification {
inline const QString MayAnswerAgain = QStringLiteral("KeychainMayAnswerAgainNotification");
} // namespace KeychainNotification

// Result codes keep the numbers the account code logs ("Pass saved: %d").
enum class KeychainStatus : int
{
    Success = 0,
    DuplicateItem = -25299,
    ItemNotFound = -25300,
    Failed = -25293,
};

class Keychain
{
public:
    virtual ~Keychain() = default;

    // Adds a new item; every attribute must be set. An item with the same three attributes
    // already present gives DuplicateItem and leaves it alone.
    virtual KeychainStatus add(const KeychainAttributes &attributes, const QString &secret) = 0;

    // The first item matching the query, with all its attributes and its secret;
    // ItemNotFound when nothing matches; Failed when the keyring could not answer (locked, not
    // running yet), which says nothing about the item.
    struct FindResult
    {
        KeychainStatus status = KeychainStatus::ItemNotFound;
        std::optional<KeychainItem> item;
    };
    virtual FindResult findOne(const KeychainAttributes &query) = 0;

    // Adds the item, or replaces the secret of the item with exactly these attributes, in one step:
    // when it fails, the item that was there is still there. Every attribute must be set.
    virtual KeychainStatus store(const KeychainAttributes &attributes, const QString &secret) = 0;

    // Replaces the secret of every item matching the query; ItemNotFound when none does.
    virtual KeychainStatus update(const KeychainAttributes &query, const QString &secret) = 0;

    // Deletes every item matching the query; ItemNotFound when none did.
    virtual KeychainStatus remove(const KeychainAttributes &query) = 0;

    // Deletes every item matching the query except the one whose attributes are exactly `keep`
    // (every attribute set), in one call: "one item per server" without a moment with none.
    // ItemNotFound when there was nothing else to delete.
    virtual KeychainStatus removeOthers(const KeychainAttributes &query, const KeychainAttributes &keep) = 0;

    // Whether the latest look-up failed: a list of accounts read meanwhile may lack some that exist.
    virtual bool isFailing() const { return false; }

    // The desktop keyring over the Secret Service (libsecret), one per process. Its look-ups are
    // made once and kept, its changes go to the keyring on a thread of their own (see CachedKeychain).
    static Keychain &system();
};
