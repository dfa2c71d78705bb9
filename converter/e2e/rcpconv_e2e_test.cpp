#include <gtest/gtest.h>
#include "process.h"
