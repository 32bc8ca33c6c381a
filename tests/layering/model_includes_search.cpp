// A model file that reaches up into the search: must not compile.
#include "model/graph.h"
#include "search/population.h"
