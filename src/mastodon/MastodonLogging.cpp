#include "MastodonLogging.h"

Q_LOGGING_CATEGORY(lcMastodon, "quillfen.mastodon", QtInfoMsg)
