#pragma once

#include "Status.h"

// The notice that a newer version exists; clicking it starts the update check.
class NewUpdateStatus : public Status
{
public:
    NewUpdateStatus();
};
