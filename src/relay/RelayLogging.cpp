/*
 * Defines the lcRelay category, which Qt's logging rules filter as "quillfen.relay".
 */
#include "RelayLogging.h"

Q_LOGGING_CATEGORY(lcRelay, "quillfen.relay")
