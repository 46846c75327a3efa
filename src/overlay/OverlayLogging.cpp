#include "OverlayLogging.h"

Q_LOGGING_CATEGORY(lcOverlay, "quillfen.overlay", QtInfoMsg)
