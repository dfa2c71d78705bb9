#include "ssg.h"

#include <gtest/gtest.h>
