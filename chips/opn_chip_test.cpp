#include "opn_chip.h"

#include <gtest/gtest.h>
