// Diagnostic printers of composite entries (standard output), for
// inspecting the data structures; the program does not call them.
#pragma once

#include <cstdint>

#include "scoring/composite.h"

namespace kx {

void compmatelts_print(const int32_t* first, const int32_t* second, const compmatelt* entries,
                       int32_t n);
void print_spmat_both(const int32_t* row_start, const int32_t* row_length, const int32_t* col_index,
                      const compmatelt* entries, int32_t rows);
void print_spmat_sep(const int32_t* row_start, const int32_t* row_length, const int32_t* col_index,
                     const compmatelt* entries, int32_t rows);

}  // namespace kx
