/*
 * Debug messages in these categories stay off until logging rules enable them.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcPlatform, "quillfen.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcKeychain, "quillfen.keychain", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDefaults, "quillfen.defaults", QtInfoMsg)
