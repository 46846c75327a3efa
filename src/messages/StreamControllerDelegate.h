#pragma once

#include "Status.h"

#include <memory>

class StreamController;

// Implemented by the QObject given to StreamController::setDelegate (the overlay). Called on the
// thread that called StreamController::showStatus, which may be a service's own thread: the
// implementation moves the status to its own thread itself.
class StreamControllerDelegate
{
public:
    virtual ~StreamControllerDelegate() = default;
    virtual void streamControllerDidReceivedStatus(StreamController &controller,
                                                   const std::shared_ptr<Status> &status) = 0;
};
