#include "rhythm.h"
