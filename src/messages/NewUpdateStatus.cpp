#include "NewUpdateStatus.h"

#include "DummyStatus.h"

NewUpdateStatus::NewUpdateStatus()
{
    setStatusID(makeUniqueStatusID(QStringLiteral("NewUpdate")));
}
