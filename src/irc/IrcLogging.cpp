/*
 * Defines the IRC logging category, with debug messages off by default.
 */
#include "IrcLogging.h"

Q_LOGGING_CATEGORY(lcIrc, "quillfen.irc", QtInfoMsg)
