/*
 * Defines the settings logging category, which leaves debug messages off by default.
 */
#include "SettingsLogging.h"

Q_LOGGING_CATEGORY(lcSettings, "quillfen.settings", QtInfoMsg)
