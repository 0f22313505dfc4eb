// m8preview's picture computed the plain way, for the tests and the fuzz
// target to compare with: the file read byte by byte from a vector, every
// rule written out as it is documented, the whole picture built in memory,
// and area averaging by the literal overlap of each source pixel with each
// target pixel. Only for small pictures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace m8preview_test {

using Bytes = std::vector<std::uint8_t>;

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgb;  // rows from the top, red, green, blue
};

struct PlainResult {
  std::string refusal;         // "", "too large", "cut short" or "no pixels"
  std::vector<int> shown;      // the levels in the picture
  std::vector<int> left_out;   // present levels left out of a sheet
  std::vector<bool> left_cut;  // for each of those: cut short (else not in the chain)
  Picture picture;
  // The indexed picture: level 0's indices and the header's 768 palette
  // bytes, as the file holds them (0 past its end).
  Bytes indices;
  Bytes palette;
};

inline std::uint32_t U32At(const Bytes& file, std::uint64_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | (at + i < file.size() ? file[at + i] : 0u);
  return v;
}

inline std::uint32_t Width(const Bytes& file, int level) { return U32At(file, 36 + 4 * level); }
inline std::uint32_t Height(const Bytes& file, int level) { return U32At(file, 100 + 4 * level); }
inline std::uint32_t Offset(const Bytes& file, int level) { return U32At(file, 164 + 4 * level); }

// Level `level` as colours; pixels past the end of the file are index 0.
inline Picture PlainLevel(const Bytes& file, int level) {
  Picture p{Width(file, level), Height(file, level), {}};
  const std::uint64_t offset = Offset(file, level);
  for (std::uint64_t k = 0; k < std::uint64_t{p.width} * p.height; ++k) {
    const std::uint64_t at = offset + k;
    const unsigned index = at < file.size() ? file[at] : 0u;
    for (unsigned c = 0; c < 3; ++c) {
      const std::uint64_t entry = 260 + 3 * index + c;
      p.rgb.push_back(entry < file.size() ? file[entry] : 0);
    }
  }
  return p;
}

// Target pixel (x, y) is the average of the source pixels weighted by the
// area of each inside [x sw / tw, (x + 1) sw / tw) x [y sh / th, (y + 1) sh / th),
// rounded to nearest, halves up; all in units of 1 / (tw th) of a pixel.
inline Picture PlainReduce(const Picture& source, std::uint32_t tw, std::uint32_t th) {
  const std::uint64_t sw = source.width, sh = source.height;
  Picture out{tw, th, Bytes(std::size_t{3} * tw * th)};
  const auto overlap = [](std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
    const std::uint64_t lo = std::max(a0, b0), hi = std::min(a1, b1);
    return hi > lo ? hi - lo : 0;
  };
  for (std::uint64_t y = 0; y < th; ++y) {
    for (std::uint64_t x = 0; x < tw; ++x) {
      std::uint64_t sum[3] = {0, 0, 0};
      // Only the source pixels that can overlap; the others add 0.
      for (std::uint64_t j = y * sh / th; j < sh && j * th < (y + 1) * sh; ++j) {
        const std::uint64_t wy = overlap(j * th, (j + 1) * th, y * sh, (y + 1) * sh);
        for (std::uint64_t i = x * sw / tw; i < sw && i * tw < (x + 1) * sw; ++i) {
          const std::uint64_t wx = overlap(i * tw, (i + 1) * tw, x * sw, (x + 1) * sw);
          for (int c = 0; c < 3; ++c) sum[c] += wx * wy * source.rgb[3 * (j * sw + i) + c];
        }
      }
      for (int c = 0; c < 3; ++c) {
        out.rgb[3 * (y * tw + x) + c] = static_cast<std::uint8_t>((sum[c] + sw * sh / 2) / (sw * sh));
      }
    }
  }
  return out;
}

// The sides of w x h fitted into n x n: unchanged when both fit, else the
// longer side n and the shorter rounded to nearest (halves up), at least 1.
inline void PlainFit(std::uint32_t w, std::uint32_t h, std::uint32_t n, std::uint32_t& fw,
                     std::uint32_t& fh) {
  fw = w;
  fh = h;
  if (w <= n && h <= n) return;
  const auto scaled = [n](std::uint64_t shorter, std::uint64_t longer) {
    // shorter x n / longer, rounded: the fraction compared with one half.
    std::uint64_t q = shorter * n / longer;
    if (2 * (shorter * n % longer) >= longer) ++q;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(q, 1));
  };
  if (w >= h) {
    fw = n;
    fh = scaled(h, w);
  } else {
    fw = scaled(w, h);
    fh = n;
  }
}

// m8preview's picture of `file` for --size `size` (0: none) and --levels,
// or with `indexed` (then neither) for --indexed.
inline PlainResult PlainPreview(const Bytes& file, std::uint32_t size, bool levels, bool indexed = false) {
  PlainResult r;
  const std::uint32_t w0 = Width(file, 0), h0 = Height(file, 0);
  const std::uint64_t pixels = std::uint64_t{w0} * h0;
  if (w0 > 65535 || h0 > 65535) {
    r.refusal = "too large";
    return r;
  }
  if (pixels > 65536 && file.size() < Offset(file, 0) + pixels) {
    r.refusal = "cut short";
    return r;
  }
  if (w0 == 0 || h0 == 0) {
    r.refusal = "no pixels";
    return r;
  }
  if (indexed) {
    r.shown.push_back(0);
    r.picture = PlainLevel(file, 0);
    for (std::uint64_t k = 0; k < pixels; ++k) {
      const std::uint64_t at = Offset(file, 0) + k;
      r.indices.push_back(at < file.size() ? file[at] : 0);
    }
    for (std::uint64_t at = 260; at < 260 + 768; ++at) r.palette.push_back(at < file.size() ? file[at] : 0);
    return r;
  }
  // Present: from level 1 while the width is not 0. Sound: the sides of the
  // halving rule, and all pixels in the file.
  int present = 1;
  while (present < 16 && Width(file, present) != 0) ++present;
  const auto side = [](std::uint32_t s, int level) { return std::max<std::uint32_t>(s >> level, 1); };
  const auto in_chain = [&](int level) {
    return Width(file, level) == side(w0, level) && Height(file, level) == side(h0, level);
  };
  const auto whole = [&](int level) {
    return file.size() >=
           std::uint64_t{Offset(file, level)} + std::uint64_t{Width(file, level)} * Height(file, level);
  };

  Picture source;
  if (levels) {
    std::vector<Picture> parts;
    for (int level = 0; level < present; ++level) {
      if (level > 0 && !(in_chain(level) && whole(level))) {
        r.left_out.push_back(level);
        r.left_cut.push_back(in_chain(level));
        continue;
      }
      r.shown.push_back(level);
      parts.push_back(PlainLevel(file, level));
    }
    source.height = h0;
    for (const Picture& p : parts) source.width += p.width;
    source.width += 4 * static_cast<std::uint32_t>(parts.size() - 1);
    source.rgb.assign(std::size_t{3} * source.width * source.height, 128);
    std::uint32_t x0 = 0;
    for (const Picture& p : parts) {
      for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
          for (int c = 0; c < 3; ++c) {
            source.rgb[3 * (std::size_t{y} * source.width + x0 + x) + c] =
                p.rgb[3 * (std::size_t{y} * p.width + x) + c];
          }
        }
      }
      x0 += p.width + 4;
    }
  }
  std::uint32_t fw = 0, fh = 0;
  if (levels) {
    PlainFit(source.width, source.height, size == 0 ? 0xFFFFFFFFu : size, fw, fh);
  } else {
    PlainFit(w0, h0, size == 0 ? 0xFFFFFFFFu : size, fw, fh);
    // At full size level 0; fitted, the smallest sound level with both
    // sides at least the fitted ones.
    int chosen = 0;
    for (int level = 1; level < present && size != 0; ++level) {
      if (side(w0, level) >= fw && side(h0, level) >= fh && in_chain(level) && whole(level)) chosen = level;
    }
    r.shown.push_back(chosen);
    source = PlainLevel(file, chosen);
  }
  r.picture = (fw == source.width && fh == source.height) ? source : PlainReduce(source, fw, fh);
  return r;
}

}  // namespace m8preview_test
