#include "opn_chip.h"
