#include "QuillfenSlackAccount.h"
