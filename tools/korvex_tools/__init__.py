"""Helpers shared by the korvex tools (tools/korvex-*), the workflow's
scripts and their tests; one module per rule:

  errors    Failure, the one-line error a tool prints before exiting with 1
  cli       the argument parser and main wrapper every tool uses
  binary    finding the korvex program and the other tools, running them,
            and korvex's own memory estimate
  stats     statistics files and run records that korvex writes
  contacts  network files, pair files (alignments, truths), pair lists and
            vertex order
  files     writing an output file whole or not at all
  streams   the seeded random-number generators the tools draw from
  summary   medians and quantiles of replicate results

Standard library only. The tools find this package beside themselves in the
source tree and in the installed data directory after `cmake --install`.
"""
