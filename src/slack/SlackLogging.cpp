#include "SlackLogging.h"

Q_LOGGING_CATEGORY(lcSlack, "quillfen.slack", QtInfoMsg)
