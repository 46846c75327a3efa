#include "MessagesLogging.h"

Q_LOGGING_CATEGORY(lcStreams, "quillfen.streams", QtInfoMsg)
