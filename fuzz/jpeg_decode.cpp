// The JPEG reader on any bytes: every row of a pass from memory, a second
// pass after Rewind giving the same rows, the same verdict and rows from a
// stream, failures that stay, the header alone (ReadJpegHeader) agreeing
// with Start; and libjpeg on its own, as djpeg -strict
// decodes (its own memory source, its default decoding, every warning
// fatal): where the reader reads a file, libjpeg reads the same rows; where
// libjpeg reads a file that the reader refuses, one of the reader's rules
// (jpeg.h) refuses it.
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "fuzz/common.h"
#include "jpeg/jpeg.h"

namespace {

struct Pass {
  ImageStatus status = ImageStatus::Invalid;
  ImageInfo info;
  std::vector<std::uint8_t> pixels;
};

// Start's verdict, then every row as far as it goes. `skip` is set for an
// image too large to decode here (only its start is checked).
Pass ReadPass(JpegReader& reader, ImageStatus start, bool& skip) {
  Pass pass;
  pass.status = start;
  pass.info = reader.info();
  skip = start == ImageStatus::Ok && std::uint64_t{pass.info.width} * pass.info.height > fuzz::MAX_PIXELS;
  if (start != ImageStatus::Ok || skip) return pass;
  const std::size_t row_bytes = pass.info.row_bytes();
  pass.pixels.resize(row_bytes * pass.info.height);
  for (std::uint32_t y = 0; y < pass.info.height; ++y) {
    pass.status = reader.ReadRow(pass.pixels.data() + row_bytes * y);
    if (pass.status != ImageStatus::Ok) {
      pass.pixels.clear();
      break;
    }
  }
  return pass;
}

void CheckFailureStays(JpegReader& reader, ImageStatus status) {
  std::uint8_t row[4 * fuzz::MAX_PIXELS];
  FUZZ_CHECK(reader.ReadRow(row) == status);
  FUZZ_CHECK(reader.Rewind() == status);
  FUZZ_CHECK(reader.ReadRow(row) == status);
}

bool SameInfo(const ImageInfo& a, const ImageInfo& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// libjpeg alone. Each call into it behind a setjmp of its own; warnings
// jump too.
struct Plain {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  std::jmp_buf jump;
};

[[noreturn]] void PlainExit(j_common_ptr cinfo) {
  std::longjmp(static_cast<Plain*>(cinfo->client_data)->jump, 1);
}
void PlainMessage(j_common_ptr cinfo, int level) {
  if (level < 0) PlainExit(cinfo);
}
void PlainOutput(j_common_ptr) {}

bool PlainHeader(Plain& p, const std::uint8_t* data, std::size_t size) {
  if (setjmp(p.jump) != 0) return false;
  jpeg_create_decompress(&p.cinfo);
  jpeg_mem_src(&p.cinfo, data, static_cast<unsigned long>(size));
  return jpeg_read_header(&p.cinfo, TRUE) == JPEG_HEADER_OK;
}

bool PlainRows(Plain& p, std::vector<std::uint8_t>& samples) {
  if (setjmp(p.jump) != 0) return false;
  jpeg_start_decompress(&p.cinfo);
  const std::size_t row_bytes =
      std::size_t{p.cinfo.output_width} * static_cast<std::size_t>(p.cinfo.output_components);
  samples.resize(row_bytes * p.cinfo.output_height);
  while (p.cinfo.output_scanline < p.cinfo.output_height) {
    JSAMPROW row = samples.data() + row_bytes * p.cinfo.output_scanline;
    if (jpeg_read_scanlines(&p.cinfo, &row, 1) != 1) return false;
  }
  return jpeg_finish_decompress(&p.cinfo) != FALSE;
}

struct PlainResult {
  bool header = false;            // the header was read
  bool read = false;              // and the image, without a warning
  std::vector<std::uint8_t> rgb;  // grey, or red, green, blue
  bool arithmetic = false;
  bool too_short = false;  // by the reader's rule of bits per block
  int scans = 0;
  int components = 0;
  std::uint64_t pixels = 0;
};

PlainResult DecodePlainly(const std::uint8_t* data, std::size_t size) {
  PlainResult result;
  Plain p;
  std::memset(&p.cinfo, 0, sizeof p.cinfo);
  p.cinfo.client_data = &p;
  p.cinfo.err = jpeg_std_error(&p.error);
  p.error.error_exit = PlainExit;
  p.error.emit_message = PlainMessage;
  p.error.output_message = PlainOutput;
  result.header = PlainHeader(p, data, size);
  if (result.header) {
    result.arithmetic = p.cinfo.arith_code != FALSE;
    result.components = p.cinfo.num_components;
    result.pixels = std::uint64_t{p.cinfo.image_width} * p.cinfo.image_height;
    std::uint64_t blocks = 0;
    for (int c = 0; c < p.cinfo.num_components; ++c) {
      blocks += std::uint64_t{p.cinfo.comp_info[c].width_in_blocks} * p.cinfo.comp_info[c].height_in_blocks;
    }
    result.too_short = blocks * (p.cinfo.progressive_mode ? 1 : 2) > std::uint64_t{size} * 8;
    // Small images of a kind the reader gives: the coefficients of several
    // scans and the work of any number of them stay small.
    std::vector<std::uint8_t> samples;
    if (result.pixels <= fuzz::MAX_PIXELS && p.cinfo.out_color_space != JCS_UNKNOWN) {
      result.read = PlainRows(p, samples);
      result.scans = p.cinfo.input_scan_number;
    }
    if (result.read && p.cinfo.out_color_space == JCS_CMYK) {
      // djpeg's conversion of Adobe's inverted CMYK.
      for (std::size_t i = 0; i + 4 <= samples.size(); i += 4) {
        const double k = samples[i + 3];
        for (int c = 0; c < 3; ++c) {
          result.rgb.push_back(
              static_cast<std::uint8_t>(static_cast<double>(samples[i + c]) * k / 255.0 + 0.5));
        }
      }
    } else if (result.read) {
      result.rgb = samples;
    }
  }
  jpeg_destroy_decompress(&p.cinfo);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool skip = false;
  JpegReader from_memory;
  const Pass pass = ReadPass(from_memory, from_memory.Start(data, size), skip);
  const ImageInfo& info = pass.info;
  const JpegDecoding decoding = from_memory.decoding();
  const std::uint64_t copy_bytes = from_memory.copy_bytes();
  if (pass.status == ImageStatus::TooLarge)
    FUZZ_CHECK(info.width > JPEG_MAX_SIDE || info.height > JPEG_MAX_SIDE);
  FUZZ_CHECK((from_memory.unsupported() != nullptr) == (pass.status == ImageStatus::Unsupported));
  if (pass.status != ImageStatus::Ok) {
    CheckFailureStays(from_memory, pass.status);
  } else if (!skip) {
    FUZZ_CHECK(info.width >= 1 && info.width <= JPEG_MAX_SIDE && info.height >= 1 &&
               info.height <= JPEG_MAX_SIDE);
    FUZZ_CHECK(info.pixels == ImagePixels::Grey || info.pixels == ImagePixels::Rgb);
    FUZZ_CHECK(info.palette_entries == 0 && info.grey_key == -1);
    // Past the last row nothing more, then a second pass from the top.
    std::uint8_t row[4 * fuzz::MAX_PIXELS];
    FUZZ_CHECK(from_memory.Rewind() == ImageStatus::Ok);
    bool skip_again = false;
    const Pass again = ReadPass(from_memory, ImageStatus::Ok, skip_again);
    FUZZ_CHECK(again.status == ImageStatus::Ok && again.pixels == pass.pixels);
    FUZZ_CHECK(from_memory.ReadRow(row) == ImageStatus::Invalid);
    CheckFailureStays(from_memory, ImageStatus::Invalid);
  }

  // The same from a stream.
  const FilePtr stream = fuzz::StreamOf(data, size);
  JpegReader from_stream;
  bool skip_stream = false;
  const Pass streamed = ReadPass(from_stream, from_stream.Start(stream.get()), skip_stream);
  FUZZ_CHECK(streamed.status == pass.status);
  FUZZ_CHECK(pass.status == ImageStatus::Invalid || SameInfo(streamed.info, info));
  FUZZ_CHECK(streamed.pixels == pass.pixels);

  // The header alone: where it fails, Start fails the same way; where Start
  // is Ok, the same image, and memory held beyond rows just for a file of
  // several scans, whose copy, if any, stays within what is held while
  // rows are read.
  std::rewind(stream.get());
  JpegHeader header;
  const ImageStatus header_status = ReadJpegHeader(stream.get(), header);
  if (header_status != ImageStatus::Ok) FUZZ_CHECK(header_status == pass.status);
  if (pass.status == ImageStatus::Ok) {
    FUZZ_CHECK(header_status == ImageStatus::Ok && SameInfo(header.info, info));
    FUZZ_CHECK((header.held_at_start > 0) == (decoding != JpegDecoding::OneScan));
    FUZZ_CHECK((copy_bytes > 0) == (decoding == JpegDecoding::Copy));
    FUZZ_CHECK(copy_bytes <= header.held_while_reading && header.held_while_reading <= header.held_at_start);
  }
  if (skip) return 0;

  const PlainResult plain = DecodePlainly(data, size);
  if (pass.status == ImageStatus::Ok) {
    FUZZ_CHECK(plain.read);
    FUZZ_CHECK(plain.rgb == pass.pixels);
  } else if (plain.read) {
    // Refused by a rule of the reader's, or by memory.
    const bool by_rule = plain.arithmetic || plain.too_short || plain.scans > JPEG_MAX_SCANS;
    FUZZ_CHECK(by_rule || pass.status == ImageStatus::OutOfMemory);
    if (pass.status == ImageStatus::Unsupported) FUZZ_CHECK(plain.arithmetic || plain.scans > JPEG_MAX_SCANS);
  }
  return 0;
}
