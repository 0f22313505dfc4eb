#include "importer/fingerprint.h"

#include "records/import_records.h"

std::uint64_t ImportFingerprint(const ColourOptions& options, ImageKinds kinds,
                                const FingerprintExtras& extras) {
  OptionsFingerprint fingerprint;
  // No palette adds an empty value, which no palette of 768 bytes is.
  const std::uint8_t none = 0;
  if (options.palette != nullptr) {
    fingerprint.Add("palette", options.palette->bytes, sizeof options.palette->bytes);
  } else {
    fingerprint.Add("palette", &none, 0);
  }
  const std::uint8_t dither = options.dither ? 1 : 0;
  fingerprint.Add("dither", &dither, 1);
  fingerprint.Add("background", options.background, sizeof options.background);
  const std::int32_t cut_out = options.transparent_index;
  fingerprint.Add("transparent-index", &cut_out, sizeof cut_out);
  // Options added later join only when given, so that an output made
  // without them keeps its fingerprint.
  const std::uint8_t on = 1;
  if (options.linear) fingerprint.Add("linear", &on, 1);
  if (options.chain_palette) fingerprint.Add("chain-palette", &on, 1);
  if (options.first_entry != 0 || options.last_entry != 255) {
    const std::int32_t entries[2] = {options.first_entry, options.last_entry};
    fingerprint.Add("use-entries", entries, sizeof entries);
  }
  if (extras.mip_images) fingerprint.Add("mip-images", &on, 1);
  if (extras.shared_palette) fingerprint.Add("shared-palette", &extras.set, sizeof extras.set);
  const std::uint32_t read_kinds = kinds;
  fingerprint.Add("kinds", &read_kinds, sizeof read_kinds);
  return fingerprint.Value();
}
