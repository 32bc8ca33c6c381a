// A driver file that reaches up into the front end: must not compile.
#include "cli/options.h"
#include "driver/run.h"
