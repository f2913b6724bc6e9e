#include "outbox/outbox_worker.h"

#include <gtest/gtest.h>
