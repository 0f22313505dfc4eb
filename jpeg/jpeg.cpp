#include "jpeg/jpeg.h"

#include <cassert>
#include <climits>
#include <csetjmp>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it, and jerror.h (the
// message codes) comes after it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "blocks/block.h"
#include "files/stream.h"

static_assert(JPEG_MAX_SIDE == JPEG_MAX_DIMENSION);
static_assert(BITS_IN_JSAMPLE == 8 && sizeof(JSAMPLE) == 1);
static_assert(JPEG_MAX_SCANS == 100, "the text of Unsupported names the limit");

namespace {

// Bits that each 8 x 8 block of every component costs a sound file at the
// least (see jpeg.h): a sequential scan codes a DC difference and at least
// one AC symbol (an end of block) with Huffman codes of at least one bit
// each; a progressive file's first DC scan codes the DC difference alone.
constexpr std::uint64_t SEQUENTIAL_BITS_PER_BLOCK = 2;
constexpr std::uint64_t PROGRESSIVE_BITS_PER_BLOCK = 1;
// What the library may take for itself besides the coefficients: tables,
// the entropy decoder, the rows of the upsampling and colour conversion,
// which grow with the width (about 160 KiB in all beside the coefficients
// of 4096 x 4096, measured). Only a limit, set well above that: the library
// takes what it needs within it.
constexpr std::uint64_t LIBRARY_FIXED_BYTES = std::uint64_t{4} << 20;
constexpr std::uint64_t LIBRARY_BYTES_PER_COLUMN = 1024;
// The pieces in which a stream is read.
constexpr std::size_t STREAM_BUFFER_BYTES = std::size_t{64} << 10;

// Why the library gave up, as far as it told.
struct Failure {
  int code = 0;          // the message code of the error or warning
  int parameter = 0;     // its first number (the SOF marker of JERR_SOF_UNSUPPORTED)
  bool warning = false;  // a warning: data that are not sound
  bool too_many_scans = false;
  bool read_error = false;  // the stream failed
};

// One decompression: libjpeg's object and the managers it calls back,
// found through client_data. The object exists between Open() and Close().
struct Decoder {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  jpeg_source_mgr source;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  Failure failure;
  bool created = false;

  // Memory, or a stream read through `buffer`.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = nullptr;
  std::uint8_t* buffer = nullptr;

  int scans_seen = 0;

  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { Close(); }

  void Close() {
    if (created) jpeg_destroy_decompress(&cinfo);
    created = false;
  }
};

Decoder& DecoderOf(j_common_ptr cinfo) { return *static_cast<Decoder*>(cinfo->client_data); }
Decoder& DecoderOf(j_decompress_ptr cinfo) { return *static_cast<Decoder*>(cinfo->client_data); }

// ---- The library's call-backs. error_exit and a warning jump back to the
// setjmp of the call into the library that led to them (below); the
// call-backs hold no object with a destructor.

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  Decoder& d = DecoderOf(cinfo);
  d.failure.code = cinfo->err->msg_code;
  d.failure.parameter = cinfo->err->msg_parm.i[0];
  std::longjmp(d.jump, 1);
}

// Level -1 is a warning: the data are damaged (or the library fills in for
// missing data), so the file is not read. Trace messages (0 and up) are
// dropped.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  Decoder& d = DecoderOf(cinfo);
  d.failure.warning = true;
  ErrorExit(cinfo);
}

// Never called (the errors jump before their message is made); nothing is
// printed on any path.
void OutputMessage(j_common_ptr) {}

// Called before each piece of input the library consumes: the scan that
// has just started is counted.
void ProgressMonitor(j_common_ptr cinfo) {
  Decoder& d = DecoderOf(cinfo);
  const int scan = d.cinfo.input_scan_number;
  if (scan <= d.scans_seen) return;
  d.scans_seen = scan;
  if (scan > JPEG_MAX_SCANS) {
    d.failure.too_many_scans = true;
    ErrorExit(cinfo);
  }
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// The bytes ran out (the whole of memory was handed over at once) or the
// next piece of the stream is read. The end of the data before EOI is a
// warning, as in the library's own sources, and so Invalid; so is a read
// error.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  Decoder& d = DecoderOf(cinfo);
  if (d.stream != nullptr) {
    const std::size_t got = std::fread(d.buffer, 1, STREAM_BUFFER_BYTES, d.stream);
    if (got > 0) {
      d.source.next_input_byte = d.buffer;
      d.source.bytes_in_buffer = got;
      return TRUE;
    }
    if (std::ferror(d.stream)) {
      d.failure.read_error = true;
      ErrorExit(reinterpret_cast<j_common_ptr>(cinfo));
    }
  }
  WARNMS(cinfo, JWRN_JPEG_EOF);
  // Not reached: the warning ends the decoding.
  static const JOCTET end[2] = {0xFF, JPEG_EOI};
  d.source.next_input_byte = end;
  d.source.bytes_in_buffer = 2;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  Decoder& d = DecoderOf(cinfo);
  auto left = static_cast<unsigned long>(count);
  while (left > d.source.bytes_in_buffer) {
    left -= static_cast<unsigned long>(d.source.bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  d.source.next_input_byte += left;
  d.source.bytes_in_buffer -= left;
}

// ---- Every call into the library that may end in error_exit, each behind
// a setjmp of its own. Nothing with a destructor lives in these frames or
// in the library's between them and the jump; after a jump the decoder is
// only closed.

bool CreateDecompress(Decoder& d) {
  if (setjmp(d.jump) != 0) return false;
  jpeg_create_decompress(&d.cinfo);
  return true;
}

bool ReadHeader(Decoder& d) {
  if (setjmp(d.jump) != 0) return false;
  return jpeg_read_header(&d.cinfo, TRUE) == JPEG_HEADER_OK;
}

bool HasMultipleScans(Decoder& d, bool& multiple) {
  if (setjmp(d.jump) != 0) return false;
  multiple = jpeg_has_multiple_scans(&d.cinfo) != FALSE;
  return true;
}

bool StartDecompress(Decoder& d) {
  if (setjmp(d.jump) != 0) return false;
  return jpeg_start_decompress(&d.cinfo) != FALSE;
}

bool ReadScanline(Decoder& d, std::uint8_t* row) {
  if (setjmp(d.jump) != 0) return false;
  JSAMPROW rows[1] = {row};
  return jpeg_read_scanlines(&d.cinfo, rows, 1) == 1;
}

bool FinishDecompress(Decoder& d) {
  if (setjmp(d.jump) != 0) return false;
  return jpeg_finish_decompress(&d.cinfo) != FALSE;
}

// A new decompression of the decoder's bytes from their start.
bool Open(Decoder& d) {
  d.Close();
  std::memset(&d.cinfo, 0, sizeof d.cinfo);
  d.failure = Failure{};
  d.scans_seen = 0;
  d.cinfo.client_data = &d;
  d.cinfo.err = jpeg_std_error(&d.error);
  d.error.error_exit = ErrorExit;
  d.error.emit_message = EmitMessage;
  d.error.output_message = OutputMessage;
  d.created = true;  // jpeg_destroy_decompress takes a failed creation too
  if (!CreateDecompress(d)) return false;
  d.source.init_source = InitSource;
  d.source.fill_input_buffer = FillInputBuffer;
  d.source.skip_input_data = SkipInputData;
  d.source.resync_to_restart = jpeg_resync_to_restart;
  d.source.term_source = TermSource;
  d.source.next_input_byte = d.stream != nullptr ? d.buffer : d.data;
  d.source.bytes_in_buffer = d.stream != nullptr ? 0 : d.size;
  d.cinfo.src = &d.source;
  d.progress.progress_monitor = ProgressMonitor;
  d.cinfo.progress = &d.progress;
  return true;
}

// What the library's failure means for the reader; `variant` is set for
// Unsupported.
ImageStatus StatusOf(const Decoder& d, const char*& variant) {
  const Failure& f = d.failure;
  if (f.read_error || f.warning) return ImageStatus::Invalid;
  if (f.too_many_scans) {
    variant = "in more than 100 scans";
    return ImageStatus::Unsupported;
  }
  switch (f.code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:  // more than the limit set from the header
      return ImageStatus::OutOfMemory;
    case JERR_IMAGE_TOO_BIG:
      return ImageStatus::TooLarge;
    case JERR_BAD_PRECISION:
      // Lossy JPEG has 8- and 12-bit samples; nothing else is sound.
      if (d.cinfo.data_precision != 12) return ImageStatus::Invalid;
      variant = "12-bit";
      return ImageStatus::Unsupported;
    case JERR_SOF_UNSUPPORTED:
      switch (f.parameter) {
        case 0xC3:  // SOF3, Huffman
        case 0xCB:  // SOF11, arithmetic
          variant = "lossless";
          return ImageStatus::Unsupported;
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xCD:
        case 0xCE:
        case 0xCF:
          variant = "hierarchical";
          return ImageStatus::Unsupported;
        default:  // JPG, a reserved marker
          return ImageStatus::Invalid;
      }
    case JERR_FRACT_SAMPLE_NOTIMPL:
      variant = "with sampling factors that are not whole multiples of one another";
      return ImageStatus::Unsupported;
    default:
      return ImageStatus::Invalid;
  }
}

// Blocks of each component as coded in a scan of it alone, summed: the
// least that the file's scans code.
std::uint64_t CodedBlocks(const jpeg_decompress_struct& cinfo) {
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& component = cinfo.comp_info[c];
    blocks += std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
  }
  return blocks;
}

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t step) { return (value + step - 1) / step * step; }

// The coefficients of the whole image, as the library asks for them for a
// file of several scans: each component's blocks rounded up to its sampling
// factors, 128 bytes each.
std::uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo) {
  std::uint64_t bytes = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& component = cinfo.comp_info[c];
    const std::uint64_t columns =
        RoundUp(component.width_in_blocks, static_cast<std::uint64_t>(component.h_samp_factor));
    const std::uint64_t rows =
        RoundUp(component.height_in_blocks, static_cast<std::uint64_t>(component.v_samp_factor));
    bytes += columns * rows * sizeof(JBLOCK);
  }
  return bytes;
}

// CMYK as Adobe stores it (inverted) to RGB, as djpeg converts it: each of
// C, M, Y times K over 255, rounded. (2ck + 255) / 510 is that rounding
// exactly: c x k / 255 is never halfway between two whole numbers.
void CmykToRgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = cmyk[3];
    for (int i = 0; i < 3; ++i) rgb[i] = static_cast<std::uint8_t>((2 * cmyk[i] * k + 255) / 510);
  }
}

}  // namespace

struct JpegReader::State {
  Decoder decoder;
  // The stream's mark and the bytes from it to the end of the file.
  std::uint64_t mark = 0;
  std::uint64_t file_bytes = 0;
  Block<std::uint8_t> buffer;  // a stream's piece being read
  Block<std::uint8_t> cmyk;    // a row as the library gives it, for CMYK and YCCK
  ImageStatus failed = ImageStatus::Ok;
  const char* unsupported = nullptr;
  bool started = false;
  std::uint32_t next_row = 0;
};

JpegReader::JpegReader() : state_(std::make_unique<State>()) {}
JpegReader::~JpegReader() = default;

const char* JpegReader::unsupported() const {
  return state_->failed == ImageStatus::Unsupported ? state_->unsupported : nullptr;
}

ImageStatus JpegReader::Fail(ImageStatus status) {
  State& s = *state_;
  s.failed = status;
  s.decoder.Close();
  s.buffer.reset();
  s.cmyk.reset();
  return status;
}

ImageStatus JpegReader::Start(const std::uint8_t* data, std::size_t size) {
  State& s = *state_;
  assert(!s.started);
  s.started = true;
  s.decoder.data = data;
  s.decoder.size = size;
  s.file_bytes = size;
  return Begin(false);
}

ImageStatus JpegReader::Start(std::FILE* stream) {
  State& s = *state_;
  assert(!s.started);
  s.started = true;
  std::uint64_t length = 0;
  if (!StreamPosition(stream, s.mark) || !StreamLength(stream, length)) return Fail(ImageStatus::Invalid);
  s.file_bytes = length > s.mark ? length - s.mark : 0;
  s.buffer = AllocateBlock<std::uint8_t>(STREAM_BUFFER_BYTES);
  if (!s.buffer) return Fail(ImageStatus::OutOfMemory);
  s.decoder.stream = stream;
  s.decoder.buffer = s.buffer.get();
  return Begin(false);
}

ImageStatus JpegReader::Begin(bool again) {
  State& s = *state_;
  Decoder& d = s.decoder;
  s.next_row = 0;
  const ImageInfo before = info_;
  const auto failed = [&]() { return Fail(StatusOf(d, s.unsupported)); };
  if (!Open(d)) return failed();
  jpeg_decompress_struct& cinfo = d.cinfo;
  if (!ReadHeader(d)) {
    if (d.failure.code == JERR_IMAGE_TOO_BIG && !d.failure.warning) {
      info_.width = cinfo.image_width;
      info_.height = cinfo.image_height;
      info_.pixels = cinfo.num_components == 1 ? ImagePixels::Grey : ImagePixels::Rgb;
    }
    return failed();
  }
  info_.width = cinfo.image_width;
  info_.height = cinfo.image_height;
  // ReadHeader checked the sides (1 to JPEG_MAX_SIDE), the precision, the
  // components (1 to 10) and their sampling factors (1 to 4).
  bool cmyk = false;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      info_.pixels = ImagePixels::Grey;
      cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      info_.pixels = ImagePixels::Rgb;
      cinfo.out_color_space = JCS_RGB;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      info_.pixels = ImagePixels::Rgb;
      cinfo.out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default:
      s.unsupported = cinfo.num_components == 2 ? "with 2 components" : "with more than 4 components";
      return Fail(ImageStatus::Unsupported);
  }
  if (again &&
      (info_.width != before.width || info_.height != before.height || info_.pixels != before.pixels)) {
    return Fail(ImageStatus::Invalid);
  }
  if (cinfo.arith_code) {
    s.unsupported = "arithmetic-coded";
    return Fail(ImageStatus::Unsupported);
  }

  // The file must be long enough to code every block.
  const std::uint64_t bits_per_block =
      cinfo.progressive_mode ? PROGRESSIVE_BITS_PER_BLOCK : SEQUENTIAL_BITS_PER_BLOCK;
  if (CodedBlocks(cinfo) * bits_per_block > s.file_bytes * 8) return Fail(ImageStatus::Invalid);

  bool multiple_scans = false;
  if (!HasMultipleScans(d, multiple_scans)) return failed();
  const std::uint64_t coefficients = multiple_scans ? CoefficientBytes(cinfo) : 0;
  const std::uint64_t limit =
      coefficients + LIBRARY_FIXED_BYTES + LIBRARY_BYTES_PER_COLUMN * cinfo.image_width;
  if (limit > SIZE_MAX / 2 || limit > static_cast<std::uint64_t>(LONG_MAX))
    return Fail(ImageStatus::OutOfMemory);
  cinfo.mem->max_memory_to_use = static_cast<long>(limit);

  // djpeg's defaults, written out.
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = TRUE;
  cinfo.do_block_smoothing = TRUE;
  cinfo.quantize_colors = FALSE;
  cinfo.buffered_image = FALSE;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  if (cmyk && !s.cmyk) {
    s.cmyk = AllocateBlock<std::uint8_t>(std::size_t{4} * info_.width);
    if (!s.cmyk) return Fail(ImageStatus::OutOfMemory);
  }
  if (!StartDecompress(d)) return failed();
  assert(cinfo.output_width == info_.width && cinfo.output_height == info_.height);
  assert(cinfo.output_components == (cmyk ? 4 : static_cast<int>(info_.bytes_per_pixel())));
  return ImageStatus::Ok;
}

ImageStatus JpegReader::ReadRow(std::uint8_t* row) {
  State& s = *state_;
  assert(s.started);
  if (s.failed != ImageStatus::Ok) return s.failed;
  if (s.next_row >= info_.height || !s.decoder.created) return Fail(ImageStatus::Invalid);
  std::uint8_t* target = s.cmyk ? s.cmyk.get() : row;
  if (!ReadScanline(s.decoder, target)) return Fail(StatusOf(s.decoder, s.unsupported));
  if (s.cmyk) CmykToRgb(target, row, info_.width);
  if (++s.next_row == info_.height) {
    // The rest of the file up to EOI, then the library's memory goes.
    if (!FinishDecompress(s.decoder)) return Fail(StatusOf(s.decoder, s.unsupported));
    s.decoder.Close();
  }
  return ImageStatus::Ok;
}

ImageStatus JpegReader::Rewind() {
  State& s = *state_;
  assert(s.started);
  if (s.failed != ImageStatus::Ok) return s.failed;
  s.decoder.Close();
  if (s.decoder.stream != nullptr) {
    std::uint64_t length = 0;
    if (!SeekStream(s.decoder.stream, s.mark) || !StreamLength(s.decoder.stream, length)) {
      return Fail(ImageStatus::Invalid);
    }
    s.file_bytes = length > s.mark ? length - s.mark : 0;
  }
  return Begin(true);
}
