#include "outbox/outbox_repo.h"

#include <gtest/gtest.h>
