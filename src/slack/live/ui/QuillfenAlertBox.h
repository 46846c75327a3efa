#pragma once

#include "QuillfenAlert.h"

// Shows the relay link's warnings as message boxes: on the active window when the alert may go
// there and one exists (window-modal), otherwise application-modal and brought to the front, since
// a tray application usually has no window in front. Never blocks: the caller's state changes go on.
namespace QuillfenAlertBox {

void present(const QuillfenAlert &alert);

} // namespace QuillfenAlertBox
