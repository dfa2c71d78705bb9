#include "rhythm.h"

#include <gtest/gtest.h>
