/*
 * Defines a logging category whose debug messages are off by default.
 */
#include "CentrifugeLogging.h"

Q_LOGGING_CATEGORY(lcCentrifuge, "quillfen.centrifuge", QtInfoMsg)
