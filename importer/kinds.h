// Which kind of image a file is, and what its image weighs in memory.
//
// Kinds are told apart by content: PNG by its signature, JPEG by its first
// bytes (FF D8 FF), BMP by "BM", PCX by its first three bytes (Manufacturer
// 10, a version of 0 to 5, encoding 0 or 1). TGA has no signature: a file
// of none of those kinds is TGA when its name ends in ".tga" (any letter
// case) or when it ends in the TGA 2.0 footer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "images/source.h"

// A set of kinds, one bit each (1 << ImageKind).
using ImageKinds = unsigned;
inline constexpr ImageKinds KindBit(ImageKind kind) { return 1u << static_cast<unsigned>(kind); }
inline constexpr ImageKinds ALL_IMAGE_KINDS = KindBit(ImageKind::Pcx) | KindBit(ImageKind::Png) |
                                              KindBit(ImageKind::Tga) | KindBit(ImageKind::Jpeg) |
                                              KindBit(ImageKind::Bmp);

// The names that stand for images of these kinds where files are chosen
// by name (a folder's images, a file dialog's filter), with their dots, in
// any letter case: PCX, PNG, TGA, JPEG (both spellings), BMP. A file is
// still read by its content, whatever its name.
inline constexpr const char* IMAGE_EXTENSIONS[] = {".pcx", ".png", ".tga", ".jpg", ".jpeg", ".bmp"};

// The kind that the extension of `path` names (".pcx", ".png", ".tga",
// ".jpg" or ".jpeg", ".bmp", any letter case), if any: only what the name
// says, not what the file holds.
std::optional<ImageKind> KindByName(const char* path);

// The one kind of `kinds`, if it has only one.
std::optional<ImageKind> OnlyKind(ImageKinds kinds);

// The kind of the file open as `file` (at offset 0; left there) and named
// `path`, by the rules above; nothing for none of them.
std::optional<ImageKind> DetectImageKind(std::FILE* file, const char* path);

// The pixels that a conversion holds for the image in `file` (open at
// offset 0), in indices' worth (bytes), from its header: one per pixel for
// an image that never needs its colours held (indexed and grey images, and
// every image on a given palette), four for the others (their colours and
// level 0); for a JPEG file of several scans, with the bytes that its
// reader holds beside them, or those it holds at its start, before they
// are taken, if that is more (JpegHeader). Nothing for a file that the
// conversion refuses before it allocates anything.
std::optional<std::uint64_t> ImageWeight(std::FILE* file, ImageKind kind, bool on_palette);
