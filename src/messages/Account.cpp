/*
 * Supplies neutral defaults for account classes to override; `shortDisplayName` follows an
 * overridden `displayName` because that call is virtual.
 */
#include "Account.h"

QString Account::displayName() const
{
    return QStringLiteral("[Account]");
}

QString Account::shortDisplayName() const
{
    return displayName();
}

QString Account::identifier() const
{
    return QStringLiteral("");
}

QIcon Account::serviceImage() const
{
    return {};
}

void Account::deleteAccount()
{}

QString Account::kind() const
{
    return {};
}
