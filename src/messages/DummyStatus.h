#pragma once

#include "Status.h"

// A plain notice ("Connecting to …", a chat line, a scripted text). Its identifier is fresh for
// every notice so two notices with the same words are never taken for duplicates.
class DummyStatus : public Status
{
public:
    DummyStatus();
    explicit DummyStatus(const QString &text);
};

// "<prefix>-<UUID in upper case>".
QString makeUniqueStatusID(const QString &prefix);
