#pragma once

#include "Status.h"
#include "StatusIdentity.h"

#include <memory>

class StreamController;

// Implemented by the QObject given to StreamController::setDelegate (the overlay). Called on the
// thread that called StreamController::showStatus, which may be a service's own thread: the
// implementation moves the status to its own thread itself. The reports of one stream come in the
// order the stream made them: a deletion or an edit after the status it concerns.
class StreamControllerDelegate
{
public:
    virtual ~StreamControllerDelegate() = default;
    virtual void streamControllerDidReceivedStatus(StreamController &controller,
                                                   const std::shared_ptr<Status> &status) = 0;
    // The status of `identity` was deleted: whatever shows it must stop offering it. A receiver
    // that keeps nothing of earlier statuses has nothing to do.
    virtual void streamControllerDidDeleteStatus(StreamController & /*controller*/, const StatusIdentity & /*identity*/)
    {}
    // `status` is the new version of the status of the same identity; one not shown is not news.
    virtual void streamControllerDidEditStatus(StreamController & /*controller*/,
                                               const std::shared_ptr<Status> & /*status*/)
    {}
};
