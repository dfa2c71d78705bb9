#include "ssg.h"
