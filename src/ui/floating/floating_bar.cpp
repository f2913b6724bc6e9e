#include "ui/floating/floating_bar.h"
