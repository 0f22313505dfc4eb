// BMP files made byte by byte for the tests and the fuzz seeds, of any
// header size, depth, masks and row order, with the pixels given as the
// values they store, or with RLE codes as given. Written here from the
// layout of the format, not from the reader's records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bmpfiles {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<std::uint8_t, 3>;

inline constexpr std::uint32_t RGB = 0, RLE8 = 1, RLE4 = 2, BITFIELDS = 3, JPEG = 4, PNG = 5,
                               ALPHABITFIELDS = 6, CMYK = 11;

struct Layout {
  std::uint32_t header = 40;  // 12, 40, 52, 56, 108, 124 (or any other, for refusals)
  unsigned bits = 24;
  std::uint32_t compression = RGB;
  // Red, green, blue, alpha: into the header's fields where it has them
  // (from 52 bytes; alpha from 56), after a 40-byte header for BI_BITFIELDS
  // (three) and BI_ALPHABITFIELDS (four), and the alpha after a 52-byte one
  // for BI_ALPHABITFIELDS.
  std::uint32_t masks[4] = {};
  bool top_down = false;
  std::uint32_t colours_used = 0;
  std::uint16_t planes = 1;
};

inline void Put16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void Put32(Bytes& out, std::uint32_t value) {
  Put16(out, value & 0xffff);
  Put16(out, value >> 16);
}
inline void Set32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Bytes of a stored row of `width` values of `bits`, padded to 4 bytes.
inline std::size_t Stride(std::uint32_t width, unsigned bits) {
  return (std::size_t{width} * bits + 31) / 32 * 4;
}

// Everything before the pixel data: the file header, the header, the masks
// that follow it and the colour table (3-byte entries after a 12-byte
// header, 4-byte ones otherwise). The pixel offset is the end of it; the
// file size field counts `data_bytes` more.
inline Bytes Head(const Layout& layout, std::int32_t width, std::int32_t height,
                  const std::vector<Rgb>& palette, std::size_t data_bytes) {
  Bytes head = {'B', 'M'};
  Put32(head, 0);  // file size, below
  Put32(head, 0);
  Put32(head, 0);  // pixel offset, below
  if (layout.header == 12) {
    Put32(head, 12);
    Put16(head, static_cast<std::uint32_t>(width));
    Put16(head, static_cast<std::uint32_t>(height));
    Put16(head, layout.planes);
    Put16(head, layout.bits);
  } else {
    Bytes header;
    Put32(header, layout.header);
    Put32(header, static_cast<std::uint32_t>(width));
    Put32(header, static_cast<std::uint32_t>(layout.top_down ? -height : height));
    Put16(header, layout.planes);
    Put16(header, layout.bits);
    Put32(header, layout.compression);
    Put32(header, static_cast<std::uint32_t>(data_bytes));
    Put32(header, 2835);  // 72 dots per inch
    Put32(header, 2835);
    Put32(header, layout.colours_used);
    Put32(header, 0);
    for (const std::uint32_t mask : layout.masks) Put32(header, mask);
    Put32(header, 0x73524742);  // 'sRGB'
    while (header.size() < 124) header.push_back(0);
    header.resize(layout.header, 0);
    head.insert(head.end(), header.begin(), header.end());
    const bool masks = layout.compression == BITFIELDS || layout.compression == ALPHABITFIELDS;
    const std::uint32_t mask_count = layout.compression == ALPHABITFIELDS ? 4 : 3;
    if (masks) {
      for (std::uint32_t i = layout.header >= 52 ? (layout.header >= 56 ? 4 : 3) : 0; i < mask_count; ++i) {
        Put32(head, layout.masks[i]);
      }
    }
  }
  for (const Rgb& entry : palette) {
    head.push_back(entry[2]);
    head.push_back(entry[1]);
    head.push_back(entry[0]);
    if (layout.header != 12) head.push_back(0);
  }
  Set32(head, 2, static_cast<std::uint32_t>(head.size() + data_bytes));
  Set32(head, 10, static_cast<std::uint32_t>(head.size()));
  return head;
}

// A whole uncompressed file: `values` holds width x height stored values
// (indices, or pixels as the masks place their channels), rows from the
// top, packed from the most significant bits below 8 bits and
// little-endian above.
inline Bytes MakeBmp(const Layout& layout, std::uint32_t width, std::uint32_t height,
                     const std::vector<Rgb>& palette, const std::vector<std::uint32_t>& values) {
  const std::size_t stride = Stride(width, layout.bits);
  Bytes data(stride * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Bottom-up unless top-down, which a 12-byte header cannot say.
    const std::uint32_t stored = layout.top_down && layout.header != 12 ? y : height - 1 - y;
    std::uint8_t* row = data.data() + stride * stored;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t value = values[std::size_t{y} * width + x];
      if (layout.bits < 8) {
        const std::size_t bit = std::size_t{x} * layout.bits;
        row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - layout.bits - bit % 8));
      } else {
        for (unsigned i = 0; i < layout.bits / 8; ++i)
          row[x * (layout.bits / 8) + i] = std::uint8_t(value >> (8 * i));
      }
    }
  }
  Bytes file =
      Head(layout, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), palette, data.size());
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// A whole RLE file (RLE8 or RLE4 by the layout) with the codes as given.
inline Bytes MakeRleBmp(const Layout& layout, std::uint32_t width, std::uint32_t height,
                        const std::vector<Rgb>& palette, const Bytes& codes) {
  Bytes file = Head(layout, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), palette,
                    codes.size());
  file.insert(file.end(), codes.begin(), codes.end());
  return file;
}

}  // namespace bmpfiles
