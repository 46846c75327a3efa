/*
 * Defines the lcWindows logging category, whose debug messages are off by default.
 */
#include "WindowsLogging.h"

Q_LOGGING_CATEGORY(lcWindows, "quillfen.windows", QtInfoMsg)
