#include "outbox/outbox_worker.h"
