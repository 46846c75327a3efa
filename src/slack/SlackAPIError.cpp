#include "SlackAPIError.h"
