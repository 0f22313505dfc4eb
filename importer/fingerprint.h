// The options of an importer's run that change the bytes of its outputs, as
// the fingerprint that its records keep (records/import_records.h): an
// output made with other options is out of date.
#pragma once

#include <cstdint>

#include "colours/colours.h"
#include "importer/kinds.h"

// What else makes an output: levels painted by hand (--mip-images), and a
// palette made for the run's inputs (--shared-palette), which depends on
// every input: `set` is the XXH64 of their bytes' hashes, in order.
struct FingerprintExtras {
  bool mip_images = false;
  bool shared_palette = false;
  std::uint64_t set = 0;
};

// The fingerprint of converting with `options` the kinds of `kinds`: the
// palette's 768 bytes (or none), --dither, --background,
// --transparent-index, and of the options added later (each only when
// given): --linear, --chain-palette, --use-entries, --mip-images and
// --shared-palette with its inputs' hash; and the kinds the program reads
// (m8import reads a file by its content, pcximport every file as a PCX). An
// option that changes the bytes joins here with its name and its value.
std::uint64_t ImportFingerprint(const ColourOptions& options, ImageKinds kinds,
                                const FingerprintExtras& extras = {});
