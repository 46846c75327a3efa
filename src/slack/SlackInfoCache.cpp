#include "SlackInfoCache.h"
