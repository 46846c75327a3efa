#include "SlackAPIClient.h"
