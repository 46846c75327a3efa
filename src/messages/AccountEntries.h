#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

class UserDefaults;

// The saved accounts of one kind in the preferences: under the kind's key, a map from server to
// account id to the account's entry (its non-secret fields). A kind's account class makes one
// whenever it loads, saves or deletes accounts; the preferences it names must outlive it.
class AccountEntries
{
public:
    struct Stored
    {
        QString server;
        QString accountId;
        QVariantMap entry;
    };

    AccountEntries(UserDefaults &defaults, QString key);

    // Every stored entry, in stored order.
    QList<Stored> all() const;
    // The entry of that account; empty when there is none.
    QVariantMap entry(const QString &server, const QString &accountId) const;
    // Stores `entry` as that account's, then writes the preferences.
    void save(const QString &server, const QString &accountId, const QVariantMap &entry);
    // Stores what `change` makes of that account's entry (empty when there is none), with no other
    // change to the preferences in between, then writes them. `change` must not use the preferences.
    void update(const QString &server, const QString &accountId,
                const std::function<QVariantMap(const QVariantMap &stored)> &change);
    // Removes that account's entry, then writes the preferences. An emptied server stays, as an
    // entry without accounts.
    void remove(const QString &server, const QString &accountId);

private:
    UserDefaults &m_defaults;
    const QString m_key;
};
