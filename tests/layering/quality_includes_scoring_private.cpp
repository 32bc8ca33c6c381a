// A quality file that reaches into a header private to the scoring layer:
// must not compile.
#include "scoring/composite.h"
#include "scoring/composite_build.h"
