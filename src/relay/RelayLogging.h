#pragma once

#include <QLoggingCategory>

// The relay link's log. Lines begin "Quillfen: " and never carry a token or a reply body.
Q_DECLARE_LOGGING_CATEGORY(lcRelay)
