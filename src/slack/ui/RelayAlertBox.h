#pragma once

#include "RelayAlert.h"

class QMessageBox;
class QString;
class QWidget;

// The Slack windows' warnings as message boxes. Their texts often carry a server's or a
// workspace's words, so they are always shown as plain text. Never blocks: the caller goes on.
namespace RelayAlertBox {

// The relay link's warnings: on the active window when the alert may go there and one exists,
// otherwise application-modal and in front, since a tray application usually has no window in front.
void present(const RelayAlert &alert);

// A warning window-modal on `window`, or application-modal and in front without one. Deletes
// itself once answered.
QMessageBox *show(const QString &message, const QString &informativeText, QWidget *window);

// Shows `sheet` modal to `parent`'s window (a plain window without a parent), in front.
void beginSheet(QWidget *sheet, QWidget *parent);

} // namespace RelayAlertBox
