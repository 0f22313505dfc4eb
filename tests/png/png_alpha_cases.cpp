#include "tests/png/png_alpha_cases.h"

#include <cstring>
#include <random>

namespace pngalpha {

std::vector<AlphaKind> AlphaKinds() {
  std::vector<AlphaKind> kinds;
  const struct {
    int colour_type;
    std::vector<int> depths;
    std::vector<Trns> trns;
  } types[] = {
      {0, {1, 2, 4, 8, 16}, {Trns::None, Trns::KeyOfSomePixels, Trns::KeyOfNoPixel, Trns::KeyWithHighBits}},
      {2, {8, 16}, {Trns::None, Trns::KeyOfSomePixels, Trns::KeyOfNoPixel, Trns::KeyWithHighBits}},
      {3, {1, 2, 4, 8}, {Trns::None, Trns::SomeEntries, Trns::AllEntries}},
      {4, {8, 16}, {Trns::None}},
      {6, {8, 16}, {Trns::None}},
  };
  for (const auto& type : types) {
    for (const int depth : type.depths) {
      for (const Trns trns : type.trns) {
        if (trns == Trns::KeyWithHighBits && depth == 16) continue;
        for (const bool interlaced : {false, true}) {
          AlphaKind kind{{13, 7, type.colour_type, depth, interlaced}, trns};
          if (type.colour_type == 3) kind.palette_entries = depth == 8 ? 37 : 1 << depth;
          kinds.push_back(kind);
        }
      }
    }
  }
  return kinds;
}

std::string KindName(const AlphaKind& kind) {
  static const char* const names[] = {"no tRNS",
                                      "a key of some pixels",
                                      "a key of no pixel",
                                      "a key of high bits",
                                      "alpha of some entries",
                                      "alpha of every entry"};
  return "colour type " + std::to_string(kind.shape.colour_type) + ", " +
         std::to_string(kind.shape.bit_depth) + " bits, " + names[static_cast<int>(kind.trns)] +
         (kind.shape.interlaced ? ", interlaced" : "");
}

AlphaCase ExpectAlpha(const samples::PngShape& shape, const std::vector<std::uint16_t>& samples,
                      const Bytes& palette, const Bytes& trns) {
  AlphaCase c;
  c.samples = samples;
  c.palette = palette;
  c.trns = trns;
  PngInfo& info = c.info;
  info.width = shape.width;
  info.height = shape.height;
  info.colour_type = static_cast<std::uint8_t>(shape.colour_type);
  info.bit_depth = static_cast<std::uint8_t>(shape.bit_depth);
  info.interlaced = shape.interlaced;
  const std::size_t channels = static_cast<std::size_t>(samples::PngChannels(shape.colour_type));
  const std::size_t pixels = std::size_t{shape.width} * shape.height;
  const unsigned max = (1u << shape.bit_depth) - 1;
  auto eight = [&](std::uint16_t v) { return static_cast<std::uint8_t>(shape.bit_depth == 16 ? v >> 8 : v); };
  // The key's samples without the bits above the depth.
  std::uint16_t key[3] = {};
  for (std::size_t i = 0; 2 * i + 1 < trns.size() && i < 3; ++i) {
    key[i] = static_cast<std::uint16_t>((trns[2 * i] << 8 | trns[2 * i + 1]) & max);
  }
  const bool keyed =
      !trns.empty() && (shape.colour_type == 2 || (shape.colour_type == 0 && shape.bit_depth == 16));
  if (shape.colour_type == 3) {
    info.pixels = PngPixels::Indices;
    info.palette_entries = static_cast<int>(palette.size() / 3);
    std::memcpy(info.palette.bytes, palette.data(), palette.size());
    if (!trns.empty()) std::memcpy(info.palette_alpha, trns.data(), trns.size());
  } else if (shape.colour_type == 0 && shape.bit_depth <= 8) {
    info.pixels = PngPixels::Grey;
    if (!trns.empty()) info.grey_key = static_cast<int>(key[0] * (255 / max));
  } else if (shape.colour_type == 4 || shape.colour_type == 6 || keyed) {
    info.pixels = PngPixels::Rgba;
  } else {
    info.pixels = PngPixels::Rgb;
  }
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::uint16_t* s = &samples[p * channels];
    switch (info.pixels) {
      case PngPixels::Indices:
        c.rows.push_back(static_cast<std::uint8_t>(s[0]));
        break;
      case PngPixels::Grey:
        c.rows.push_back(static_cast<std::uint8_t>(s[0] * (255 / max)));
        break;
      case PngPixels::Rgb:
        for (int i = 0; i < 3; ++i) c.rows.push_back(eight(s[channels == 1 ? 0 : i]));
        break;
      case PngPixels::Rgba:
        if (shape.colour_type == 4) {
          c.rows.insert(c.rows.end(), {eight(s[0]), eight(s[0]), eight(s[0]), eight(s[1])});
        } else if (shape.colour_type == 6) {
          c.rows.insert(c.rows.end(), {eight(s[0]), eight(s[1]), eight(s[2]), eight(s[3])});
        } else {
          bool transparent = true;
          for (std::size_t i = 0; i < channels; ++i) transparent = transparent && s[i] == key[i];
          for (int i = 0; i < 3; ++i) c.rows.push_back(eight(s[channels == 1 ? 0 : i]));
          c.rows.push_back(transparent ? 0 : 255);
        }
        break;
    }
  }
  return c;
}

AlphaCase MakeAlphaCase(const AlphaKind& kind, unsigned seed) {
  const samples::PngShape& shape = kind.shape;
  std::mt19937 rng(seed);
  const std::size_t channels = static_cast<std::size_t>(samples::PngChannels(shape.colour_type));
  const std::size_t pixels = std::size_t{shape.width} * shape.height;
  const unsigned limit =
      shape.colour_type == 3 ? static_cast<unsigned>(kind.palette_entries) : 1u << shape.bit_depth;
  std::vector<std::uint16_t> values(pixels * channels);
  for (std::uint16_t& v : values) v = static_cast<std::uint16_t>(rng() % limit);
  Bytes palette;
  for (int i = 0; i < 3 * kind.palette_entries; ++i) palette.push_back(static_cast<std::uint8_t>(rng()));

  Bytes trns;
  auto put_key = [&](unsigned high_bits) {
    for (std::size_t i = 0; i < channels; ++i) {
      const unsigned v = values[i] | high_bits;
      trns.push_back(static_cast<std::uint8_t>(v >> 8));
      trns.push_back(static_cast<std::uint8_t>(v));
    }
  };
  auto pixel = [&](std::size_t p) { return &values[p * channels]; };
  switch (kind.trns) {
    case Trns::None:
      break;
    case Trns::KeyOfSomePixels:
    case Trns::KeyWithHighBits:
      // The key is pixel 0's colour, which pixels 3 and the last have too;
      // pixel 1 differs from it in its last sample alone (at 16 bits in the
      // low byte alone).
      std::memcpy(pixel(3), pixel(0), channels * 2);
      std::memcpy(pixel(pixels - 1), pixel(0), channels * 2);
      std::memcpy(pixel(1), pixel(0), channels * 2);
      pixel(1)[channels - 1] = static_cast<std::uint16_t>(pixel(1)[channels - 1] ^ 1u);
      put_key(kind.trns == Trns::KeyWithHighBits ? (0xFFFFu << shape.bit_depth) & 0xFFFFu : 0);
      break;
    case Trns::KeyOfNoPixel:
      put_key(0);
      for (std::size_t p = pixels; p-- > 0;) {
        if (std::memcmp(pixel(p), pixel(0), channels * 2) == 0 || p == 0) {
          pixel(p)[0] = static_cast<std::uint16_t>((pixel(p)[0] + 1) % limit);
        }
      }
      break;
    case Trns::SomeEntries:
    case Trns::AllEntries: {
      const int count = kind.trns == Trns::AllEntries ? kind.palette_entries : (kind.palette_entries + 1) / 2;
      for (int i = 0; i < count; ++i) trns.push_back(static_cast<std::uint8_t>(rng()));
      break;
    }
  }
  AlphaCase c = ExpectAlpha(shape, values, palette, trns);
  c.file = samples::EncodePng(shape, values, palette);
  if (!trns.empty() && !c.file.empty()) c.file = samples::InsertPngChunk(c.file, "IDAT", {"tRNS", trns});
  return c;
}

Bytes WithoutAlpha(const PngInfo& info, const Bytes& rows) {
  if (info.pixels != PngPixels::Rgba) return rows;
  Bytes out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 4 != 3) out.push_back(rows[i]);
  }
  return out;
}

Bytes ToRgba(const PngInfo& info, const Bytes& rows) {
  Bytes out;
  const std::size_t step = info.bytes_per_pixel();
  for (std::size_t at = 0; at < rows.size(); at += step) {
    const std::uint8_t v = rows[at];
    switch (info.pixels) {
      case PngPixels::Indices: {
        const bool entry = v < info.palette_entries;
        for (int c = 0; c < 3; ++c) out.push_back(entry ? info.palette.bytes[3 * v + c] : 0);
        out.push_back(info.palette_alpha[v]);
        break;
      }
      case PngPixels::Grey:
        out.insert(out.end(), {v, v, v, static_cast<std::uint8_t>(v == info.grey_key ? 0 : 255)});
        break;
      case PngPixels::Rgb:
        out.insert(out.end(), {rows[at], rows[at + 1], rows[at + 2], 255});
        break;
      case PngPixels::Rgba:
        out.insert(out.end(), rows.begin() + static_cast<std::ptrdiff_t>(at),
                   rows.begin() + static_cast<std::ptrdiff_t>(at + 4));
        break;
    }
  }
  return out;
}

}  // namespace pngalpha
