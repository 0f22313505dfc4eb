// The colours of a run's inputs, for the one palette made for them all
// (--shared-palette FILE, colours/set_palette.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "colours/colours.h"
#include "console/import_run.h"
#include "importer/kinds.h"

class SetColours;

// Counts into `colours` the colours of every input of `inputs` that has no
// failure yet, as a conversion with `options` sees them, read by the
// program's `kinds` (importer.h CountImageColours). Up to `jobs` inputs at
// a time (0: as many as there are processors), their images weighing at
// most `memory_budget` pixels together (a larger one alone); the order in
// which they are counted changes nothing. An input that fails to read
// takes its message as its failure, so that the run shows the message in
// its place and converts it no more. Returns how many were counted.
std::size_t CountInputColours(std::vector<ImportInput>& inputs, ImageKinds kinds,
                              const ColourOptions& options, unsigned jobs, std::uint64_t memory_budget,
                              SetColours& colours);
