#pragma once

#include <QHashFunctions>
#include <QString>

class Status;

// Which status a stream talks about when it is not the status itself (a deletion, an edit): the
// account whose stream delivered it and the service's own ID of it. IDs are unique per server
// only, so the account is part of it. Statuses from scripts and notices have none (an empty ID).
struct StatusIdentity
{
    QString accountIdentifier;
    QString statusID;

    static StatusIdentity of(const Status &status);
    bool isValid() const { return !statusID.isEmpty(); }
    bool operator==(const StatusIdentity &other) const = default;
};

inline size_t qHash(const StatusIdentity &identity, size_t seed = 0) noexcept
{
    return qHashMulti(seed, identity.accountIdentifier, identity.statusID);
}
