#pragma once

#include "Status.h"

#include <memory>

class StreamController;

// Implemented by the QObject given to StreamController::setDelegate (the overlay). Called on the
// main thread.
class StreamControllerDelegate
{
public:
    virtual ~StreamControllerDelegate() = default;
    virtual void streamControllerDidReceivedStatus(StreamController &controller,
                                                   const std::shared_ptr<Status> &status) = 0;
};
