// A scoring file that reaches up into the quality layer: must not compile.
#include "quality/polish.h"
#include "scoring/alignment.h"
