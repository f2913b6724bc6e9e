#include "outbox/outbox_repo.h"
