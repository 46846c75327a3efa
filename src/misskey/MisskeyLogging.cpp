#include "MisskeyLogging.h"

Q_LOGGING_CATEGORY(lcMisskey, "quillfen.misskey", QtInfoMsg)
