/*
 * Defines the shell's log category; debug messages are off by default.
 */
#include "ShellLogging.h"

Q_LOGGING_CATEGORY(lcShell, "quillfen.shell", QtInfoMsg)
