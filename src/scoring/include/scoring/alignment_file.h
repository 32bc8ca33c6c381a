// Alignment files: one aligned pair per line, the -G network's vertex first.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "scoring/alignment.h"

namespace kx {

/// Writes "%s %s\n" per domain vertex (the -G name first) to `path`, or to
/// standard output when path is null.
void alignment_write(const alignment& a, const char* path);
/// Reads an alignment file into a->perm, completing the unmapped tail at
/// random (exactly m-1 draws for m unmapped range vertices, m >= 2). Tokens
/// may have any length. A file that names a vertex of either network twice
/// is refused. Prints "Alignment %s read.\n"; every failure is fatal.
int alignment_read(alignment& a, const char* path, int32_t swapped);
/// The same with the tail's draws taken from `draws`.
int alignment_read(alignment& a, const char* path, int32_t swapped, draw_source draws);
/// Sets a's mapping from pairs given in memory: pair k names first_names[k]
/// of the -G network and second_names[k] of the -H network (`swapped` is 1
/// when the domain is the -H network). Checked as alignment_read checks a
/// file's pairs (known names, no vertex twice), and every domain vertex must
/// be named exactly once. The unnamed range vertices fill the tail in
/// increasing order, without a draw. Every failure is fatal.
void alignment_set_pairs(alignment& a, std::span<const std::string> first_names,
                         std::span<const std::string> second_names, int32_t swapped);
/// Writes both networks and the mapping as one interaction file; "dom_"
/// always names the alignment's domain and "ran_" its range. The program
/// does not call it.
void alignment_graph_write(const alignment& a, const char* path);

}  // namespace kx
