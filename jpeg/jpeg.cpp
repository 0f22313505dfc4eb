#include "jpeg/jpeg.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <new>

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

// The copy of one scan that a file of several scans is read from (jpeg.h)
// takes at most half the bytes of the coefficients it codes, besides its
// markers (its tables and headers, under 2 KiB): a larger copy would save
// less later than it costs at Start, beside the coefficients.
constexpr std::uint64_t COPY_MARKER_BYTES = std::uint64_t{4} << 10;
std::uint64_t CopyBound(std::uint64_t coefficient_bytes) { return coefficient_bytes / 2 + COPY_MARKER_BYTES; }
// The copy is written and read in pieces of this size from the ordinary
// heap (smaller than a large block), each backed only as it is written.
constexpr std::size_t COPY_PIECE_BYTES = std::size_t{128} << 10;
static_assert(COPY_PIECE_BYTES < LARGE_BLOCK_BYTES);
// The first AC coefficients, in zigzag order, that libjpeg's block
// smoothing estimates from the DC of the neighbouring blocks (the first
// five in libjpeg-turbo 2.0, nine from 2.1 on).
constexpr int SMOOTHED_COEFFICIENTS = 9;

// Why the library gave up, as far as it told.
struct Failure {
  int code = 0;          // the message code of the error or warning
  int parameter = 0;     // its first number (the SOF marker of JERR_SOF_UNSUPPORTED)
  bool warning = false;  // a warning: data that are not sound
  bool too_many_scans = false;
  bool read_error = false;  // the stream failed
  bool copy_full = false;   // the copy reached its bound, or its memory could not be had
};

// What the library's call-backs of every object reach through its
// client_data: where to jump back to, and why.
struct Guard {
  std::jmp_buf jump;
  Failure failure;
};

// A file in memory, written and then read in pieces of COPY_PIECE_BYTES
// (the last one shorter), never more than a bound set when it is begun.
class PieceFile {
 public:
  // Empty, to take at most `bound` bytes; false when the table of its
  // pieces cannot be had.
  bool Begin(std::uint64_t bound) {
    Clear();
    const std::uint64_t count = bound / COPY_PIECE_BYTES + 1;
    if (count > SIZE_MAX / sizeof(Block<std::uint8_t>)) return false;
    pieces_.reset(new (std::nothrow) Block<std::uint8_t>[static_cast<std::size_t>(count)]);
    if (!pieces_) return false;
    capacity_ = static_cast<std::size_t>(count);
    bound_ = bound;
    return true;
  }

  // A new piece to write into once the last one is full: its start and its
  // `bytes`; nullptr when the bound is reached or the memory cannot be had.
  std::uint8_t* Grow(std::size_t& bytes) {
    if (count_ == capacity_ || taken_ == bound_) return nullptr;
    bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bound_ - taken_, COPY_PIECE_BYTES));
    Block<std::uint8_t> piece = AllocateBlock<std::uint8_t>(bytes);
    if (!piece) return nullptr;
    pieces_[count_] = std::move(piece);
    taken_ += bytes;
    last_bytes_ = bytes;
    return pieces_[count_++].get();
  }

  // The file ends `unused` bytes before the end of its last piece.
  void End(std::size_t unused) {
    assert(count_ > 0 && unused <= last_bytes_);
    last_bytes_ -= unused;
    size_ = taken_ - unused;
  }

  void Clear() {
    pieces_.reset();
    count_ = capacity_ = last_bytes_ = 0;
    bound_ = taken_ = size_ = 0;
  }

  std::size_t pieces() const { return count_; }
  const std::uint8_t* Piece(std::size_t i, std::size_t& bytes) const {
    bytes = i + 1 == count_ ? last_bytes_ : COPY_PIECE_BYTES;
    return pieces_[i].get();
  }
  std::uint64_t size() const { return size_; }

 private:
  std::unique_ptr<Block<std::uint8_t>[]> pieces_;
  std::size_t count_ = 0;     // pieces taken
  std::size_t capacity_ = 0;  // pieces the table holds
  std::size_t last_bytes_ = 0;
  std::uint64_t bound_ = 0;
  std::uint64_t taken_ = 0;  // the bytes of the pieces taken
  std::uint64_t size_ = 0;   // the file's, once ended
};

// One decompression: libjpeg's object and the managers it calls back,
// found through client_data. The object exists between Open() and Close().
struct Decoder : Guard {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  jpeg_source_mgr source;
  jpeg_progress_mgr progress;
  bool created = false;

  // The file: the copy when `copy` is set, else memory or a stream read
  // through `buffer`.
  const PieceFile* copy = nullptr;
  std::size_t next_piece = 0;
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

// One compression of a decompression's coefficients into a PieceFile, as
// Decoder.
struct Encoder : Guard {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  jpeg_destination_mgr destination;
  bool created = false;
  PieceFile* file = nullptr;

  Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  ~Encoder() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

Guard& GuardOf(j_common_ptr cinfo) { return *static_cast<Guard*>(cinfo->client_data); }
Decoder& DecoderOf(j_common_ptr cinfo) { return static_cast<Decoder&>(GuardOf(cinfo)); }
Decoder& DecoderOf(j_decompress_ptr cinfo) { return DecoderOf(reinterpret_cast<j_common_ptr>(cinfo)); }
Encoder& EncoderOf(j_compress_ptr cinfo) {
  return static_cast<Encoder&>(GuardOf(reinterpret_cast<j_common_ptr>(cinfo)));
}

// ---- The library's call-backs. error_exit and a warning jump back to the
// setjmp of the call into the library that led to them (below); the
// call-backs hold no object with a destructor.

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  Guard& g = GuardOf(cinfo);
  g.failure.code = cinfo->err->msg_code;
  g.failure.parameter = cinfo->err->msg_parm.i[0];
  std::longjmp(g.jump, 1);
}

// Level -1 is a warning: the data are damaged (or the library fills in for
// missing data), so the file is not read. Trace messages (0 and up) are
// dropped.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  GuardOf(cinfo).failure.warning = true;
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

// The bytes ran out (the whole of memory was handed over at once), or the
// next piece of the stream is read or of the copy handed over. The end of
// the data before EOI is a warning, as in the library's own sources, and
// so Invalid; so is a read error.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  Decoder& d = DecoderOf(cinfo);
  if (d.copy != nullptr && d.next_piece < d.copy->pieces()) {
    std::size_t bytes = 0;
    d.source.next_input_byte = d.copy->Piece(d.next_piece++, bytes);
    d.source.bytes_in_buffer = bytes;
    return TRUE;
  }
  if (d.copy == nullptr && d.stream != nullptr) {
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

// The copy's next piece, once the one before is full.
void NextPiece(j_compress_ptr cinfo) {
  Encoder& e = EncoderOf(cinfo);
  std::size_t bytes = 0;
  std::uint8_t* piece = e.file->Grow(bytes);
  if (piece == nullptr) {
    e.failure.copy_full = true;
    ErrorExit(reinterpret_cast<j_common_ptr>(cinfo));
  }
  e.destination.next_output_byte = piece;
  e.destination.free_in_buffer = bytes;
}

void InitDestination(j_compress_ptr cinfo) { NextPiece(cinfo); }

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  NextPiece(cinfo);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  Encoder& e = EncoderOf(cinfo);
  e.file->End(e.destination.free_in_buffer);
}

// ---- Every call into the library that may end in error_exit, each behind
// a setjmp of its own. Nothing with a destructor lives in these frames or
// in the library's between them and the jump; after a jump the object is
// only destroyed.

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

// Every scan up to EOI into the coefficients (buffered-image mode, after
// StartDecompress), the scans counted as the library counts them when it
// reads them itself.
bool ConsumeInput(Decoder& d) {
  if (setjmp(d.jump) != 0) return false;
  for (;;) {
    ProgressMonitor(reinterpret_cast<j_common_ptr>(&d.cinfo));
    switch (jpeg_consume_input(&d.cinfo)) {
      case JPEG_REACHED_EOI:
        return true;
      case JPEG_SUSPENDED:  // never, from these sources
        return false;
      default:
        break;
    }
  }
}

bool ReadCoefficients(Decoder& d, jvirt_barray_ptr*& coefficients) {
  if (setjmp(d.jump) != 0) return false;
  coefficients = jpeg_read_coefficients(&d.cinfo);
  return coefficients != nullptr;
}

// The one output pass of buffered-image mode, from the coefficients of
// every scan.
bool StartOutput(Decoder& d) {
  if (setjmp(d.jump) != 0) return false;
  return jpeg_start_output(&d.cinfo, d.cinfo.input_scan_number) != FALSE;
}

bool ReadScanline(Decoder& d, std::uint8_t* row) {
  if (setjmp(d.jump) != 0) return false;
  JSAMPROW rows[1] = {row};
  return jpeg_read_scanlines(&d.cinfo, rows, 1) == 1;
}

bool FinishDecompress(Decoder& d) {
  if (setjmp(d.jump) != 0) return false;
  if (d.cinfo.buffered_image && !jpeg_finish_output(&d.cinfo)) return false;
  return jpeg_finish_decompress(&d.cinfo) != FALSE;
}

bool CreateCompress(Encoder& e) {
  if (setjmp(e.jump) != 0) return false;
  jpeg_create_compress(&e.cinfo);
  return true;
}

// Whether every coefficient of the decoder's file, read to its end, is one
// that a sequential file of 8-bit samples codes with the standard Huffman
// tables, which have a code for every DC difference of up to 11 bits and
// every AC value of up to 10: DC values of -1024 to 1023 and AC values of
// -1023 to 1023, as the transform of any 8-bit samples gives (only a
// hostile file holds others). The dummy blocks that pad the last MCUs of a
// scan take the DC of a block of the image.
bool Codable(Decoder& d, jvirt_barray_ptr* coefficients, bool& codable) {
  if (setjmp(d.jump) != 0) return false;
  codable = false;
  for (int c = 0; c < d.cinfo.num_components; ++c) {
    const jpeg_component_info& component = d.cinfo.comp_info[c];
    for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
      const JBLOCKROW blocks = (*d.cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d.cinfo),
                                                                  coefficients[c], row, 1, FALSE)[0];
      int dc_low = 0, dc_high = 0, ac_low = 0, ac_high = 0;
      for (JDIMENSION b = 0; b < component.width_in_blocks; ++b) {
        const JCOEF* block = blocks[b];
        dc_low = std::min<int>(dc_low, block[0]);
        dc_high = std::max<int>(dc_high, block[0]);
        for (int k = 1; k < DCTSIZE2; ++k) {
          ac_low = std::min<int>(ac_low, block[k]);
          ac_high = std::max<int>(ac_high, block[k]);
        }
      }
      if (dc_low < -1024 || dc_high > 1023 || ac_low < -1023 || ac_high > 1023) return true;
    }
  }
  codable = true;
  return true;
}

// The coefficients of `from`, read to its end and Codable, as a sequential
// file of one interleaved scan with the standard Huffman tables or, when
// `optimized`, tables made for its symbols. The copy of the parameters
// refuses a quantization table that was redefined after a component's
// first scan.
bool WriteCoefficients(Encoder& e, j_decompress_ptr from, jvirt_barray_ptr* coefficients, bool optimized) {
  if (setjmp(e.jump) != 0) return false;
  jpeg_copy_critical_parameters(from, &e.cinfo);
  e.cinfo.optimize_coding = optimized ? TRUE : FALSE;
  jpeg_write_coefficients(&e.cinfo, coefficients);
  jpeg_finish_compress(&e.cinfo);
  return true;
}

// A new decompression of the decoder's bytes from their start.
bool Open(Decoder& d) {
  d.Close();
  std::memset(&d.cinfo, 0, sizeof d.cinfo);
  d.failure = Failure{};
  d.scans_seen = 0;
  d.next_piece = 0;
  d.cinfo.client_data = static_cast<Guard*>(&d);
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
  const bool whole = d.copy == nullptr && d.stream == nullptr;
  d.source.next_input_byte = whole ? d.data : nullptr;
  d.source.bytes_in_buffer = whole ? d.size : 0;
  d.cinfo.src = &d.source;
  d.progress.progress_monitor = ProgressMonitor;
  d.cinfo.progress = &d.progress;
  return true;
}

// Writes the coefficients of `from` into `file`, as WriteCoefficients,
// within `bound`: with the standard tables, the quicker to write, or where
// that copy would pass its bound, with tables made for the image, which
// take about a fifth fewer bytes on a detailed image. False where no copy
// can be had.
bool Copy(j_decompress_ptr from, jvirt_barray_ptr* coefficients, std::uint64_t bound, PieceFile& file) {
  for (const bool optimized : {false, true}) {
    if (!file.Begin(bound)) break;
    Encoder e;
    std::memset(&e.cinfo, 0, sizeof e.cinfo);
    e.cinfo.client_data = static_cast<Guard*>(&e);
    e.cinfo.err = jpeg_std_error(&e.error);
    e.error.error_exit = ErrorExit;
    e.error.emit_message = EmitMessage;
    e.error.output_message = OutputMessage;
    e.created = true;  // jpeg_destroy_compress takes a failed creation too
    if (!CreateCompress(e)) break;
    // The compressor takes no image-sized memory of its own: the
    // coefficients are the decompressor's.
    e.cinfo.mem->max_memory_to_use = static_cast<long>(LIBRARY_FIXED_BYTES);
    e.destination.init_destination = InitDestination;
    e.destination.empty_output_buffer = EmptyOutputBuffer;
    e.destination.term_destination = TermDestination;
    e.cinfo.dest = &e.destination;
    e.file = &file;
    if (WriteCoefficients(e, from, coefficients, optimized)) return true;
    if (!e.failure.copy_full) break;
  }
  file.Clear();
  return false;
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

// Whether libjpeg may smooth the blocks of a progressive file that it has
// read to its end, which it does where one of the coefficients that the
// smoothing estimates is not known to full precision in some component
// (never coded, or its low bits never refined). A copy of one scan would
// not be smoothed; a file whose smoothed coefficients are all refined in
// every component is decoded the same from its copy.
bool MaySmooth(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.progressive_mode) return false;
  if (cinfo.coef_bits == nullptr) return true;
  for (int c = 0; c < cinfo.num_components; ++c) {
    for (int k = 1; k <= SMOOTHED_COEFFICIENTS; ++k) {
      if (cinfo.coef_bits[c][k] != 0) return true;
    }
  }
  return false;
}

// Makes `copy` of the decoder's file of several scans, read to its end,
// where it decodes to the same rows (MaySmooth, Codable): `made`, or the
// coefficients are to be kept. False where the library failed.
bool CopyFile(Decoder& d, std::uint64_t coefficient_bytes, PieceFile& copy, bool& made) {
  made = false;
  if (MaySmooth(d.cinfo)) return true;
  jvirt_barray_ptr* coefficients = nullptr;
  bool codable = false;
  if (!ReadCoefficients(d, coefficients) || !Codable(d, coefficients, codable)) return false;
  made = codable && Copy(&d.cinfo, coefficients, CopyBound(coefficient_bytes), copy);
  return true;
}

// What the header up to the first scan says, by the rules of jpeg.h.
struct Frame {
  ImageInfo info;
  bool cmyk = false;  // CMYK or YCCK, given by the library as CMYK
  bool multiple_scans = false;
  std::uint64_t coefficient_bytes = 0;  // of the whole image, for several scans
};

// Opens the decoder's file and reads its header up to the first scan as
// `colour_space` when given (a copy is read as its file was), checks it by
// the rules of jpeg.h for a file of `file_bytes`, and sets the decoding up
// as djpeg's, within the library's memory limit. `frame` as far as it was
// read (the sides of TooLarge); `variant` for Unsupported.
ImageStatus ReadFrame(Decoder& d, std::uint64_t file_bytes, const J_COLOR_SPACE* colour_space, Frame& frame,
                      const char*& variant) {
  frame = Frame{};
  if (!Open(d)) return StatusOf(d, variant);
  jpeg_decompress_struct& cinfo = d.cinfo;
  if (!ReadHeader(d)) {
    if (d.failure.code == JERR_IMAGE_TOO_BIG && !d.failure.warning) {
      frame.info.width = cinfo.image_width;
      frame.info.height = cinfo.image_height;
      frame.info.pixels = cinfo.num_components == 1 ? ImagePixels::Grey : ImagePixels::Rgb;
    }
    return StatusOf(d, variant);
  }
  frame.info.width = cinfo.image_width;
  frame.info.height = cinfo.image_height;
  if (colour_space != nullptr) cinfo.jpeg_color_space = *colour_space;
  // ReadHeader checked the sides (1 to JPEG_MAX_SIDE), the precision, the
  // components (1 to 10) and their sampling factors (1 to 4).
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      frame.info.pixels = ImagePixels::Grey;
      cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      frame.info.pixels = ImagePixels::Rgb;
      cinfo.out_color_space = JCS_RGB;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      frame.info.pixels = ImagePixels::Rgb;
      cinfo.out_color_space = JCS_CMYK;
      frame.cmyk = true;
      break;
    default:
      variant = cinfo.num_components == 2 ? "with 2 components" : "with more than 4 components";
      return ImageStatus::Unsupported;
  }
  if (cinfo.arith_code) {
    variant = "arithmetic-coded";
    return ImageStatus::Unsupported;
  }

  // The file must be long enough to code every block.
  const std::uint64_t bits_per_block =
      cinfo.progressive_mode ? PROGRESSIVE_BITS_PER_BLOCK : SEQUENTIAL_BITS_PER_BLOCK;
  if (CodedBlocks(cinfo) * bits_per_block > file_bytes * 8) return ImageStatus::Invalid;

  if (!HasMultipleScans(d, frame.multiple_scans)) return StatusOf(d, variant);
  frame.coefficient_bytes = frame.multiple_scans ? CoefficientBytes(cinfo) : 0;
  const std::uint64_t limit =
      frame.coefficient_bytes + LIBRARY_FIXED_BYTES + LIBRARY_BYTES_PER_COLUMN * cinfo.image_width;
  if (limit > SIZE_MAX / 2 || limit > static_cast<std::uint64_t>(LONG_MAX)) return ImageStatus::OutOfMemory;
  cinfo.mem->max_memory_to_use = static_cast<long>(limit);

  // djpeg's defaults, written out; a file of several scans is read whole
  // first, in buffered-image mode, so that its coefficients can be copied.
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = TRUE;
  cinfo.do_block_smoothing = TRUE;
  cinfo.quantize_colors = FALSE;
  cinfo.buffered_image = frame.multiple_scans ? TRUE : FALSE;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  return ImageStatus::Ok;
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

bool SameImage(const ImageInfo& a, const ImageInfo& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

}  // namespace

struct JpegReader::State {
  Decoder decoder;
  // The stream's mark and the bytes from it to the end of the file.
  std::uint64_t mark = 0;
  std::uint64_t file_bytes = 0;
  Block<std::uint8_t> buffer;  // a stream's piece being read
  Block<std::uint8_t> cmyk;    // a row as the library gives it, for CMYK and YCCK
  // A file of several scans: read from its copy once that is made (`copy`
  // ended), or from its own scans for every pass where none could be
  // (`holds`).
  PieceFile copy;
  bool copied = false;
  bool holds = false;
  J_COLOR_SPACE colour_space = JCS_UNKNOWN;  // the file's, which its copy is read as
  JpegDecoding decoding = JpegDecoding::OneScan;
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

JpegDecoding JpegReader::decoding() const { return state_->decoding; }

std::uint64_t JpegReader::copy_bytes() const { return state_->copied ? state_->copy.size() : 0; }

ImageStatus JpegReader::Fail(ImageStatus status) {
  State& s = *state_;
  s.failed = status;
  s.decoder.Close();
  s.buffer.reset();
  s.cmyk.reset();
  s.copy.Clear();
  s.copied = false;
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
  if (s.copied) {
    const ImageStatus started = StartCopy();
    return started == ImageStatus::Ok ? started : Fail(started);
  }

  d.copy = nullptr;
  if (again && d.stream != nullptr) {
    std::uint64_t length = 0;
    if (!SeekStream(d.stream, s.mark) || !StreamLength(d.stream, length)) return Fail(ImageStatus::Invalid);
    s.file_bytes = length > s.mark ? length - s.mark : 0;
  }
  const ImageInfo before = info_;
  Frame frame;
  const ImageStatus read = ReadFrame(d, s.file_bytes, nullptr, frame, s.unsupported);
  info_ = frame.info;
  if (read != ImageStatus::Ok) return Fail(read);
  if (again && !SameImage(info_, before)) return Fail(ImageStatus::Invalid);
  if (frame.cmyk && !s.cmyk) {
    s.cmyk = AllocateBlock<std::uint8_t>(std::size_t{4} * info_.width);
    if (!s.cmyk) return Fail(ImageStatus::OutOfMemory);
  }
  const auto failed = [&]() { return Fail(StatusOf(d, s.unsupported)); };
  if (!StartDecompress(d)) return failed();
  s.decoding = JpegDecoding::OneScan;
  if (frame.multiple_scans) {
    if (!ConsumeInput(d)) return failed();
    if (!s.holds) {
      bool made = false;
      if (!CopyFile(d, frame.coefficient_bytes, s.copy, made)) return failed();
      if (made) {
        s.colour_space = d.cinfo.jpeg_color_space;
        s.copied = true;
        d.Close();  // and its coefficients
        if (StartCopy() == ImageStatus::Ok) return ImageStatus::Ok;
        // Never expected: the file's own scans again, from its start.
        d.Close();
        s.copy.Clear();
        s.copied = false;
        s.holds = true;
        return Begin(true);
      }
      s.holds = true;
    }
    if (!StartOutput(d)) return failed();
    s.decoding = JpegDecoding::Coefficients;
  }
  assert(d.cinfo.output_width == info_.width && d.cinfo.output_height == info_.height);
  assert(d.cinfo.output_components == (frame.cmyk ? 4 : static_cast<int>(info_.bytes_per_pixel())));
  return ImageStatus::Ok;
}

ImageStatus JpegReader::StartCopy() {
  State& s = *state_;
  Decoder& d = s.decoder;
  d.copy = &s.copy;
  Frame frame;
  const char* variant = nullptr;
  const ImageStatus read = ReadFrame(d, s.copy.size(), &s.colour_space, frame, variant);
  if (read != ImageStatus::Ok) return read;
  if (frame.multiple_scans || !SameImage(frame.info, info_)) return ImageStatus::Invalid;
  if (!StartDecompress(d)) return StatusOf(d, variant);
  s.decoding = JpegDecoding::Copy;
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
  return Begin(true);
}

ImageStatus ReadJpegHeader(std::FILE* stream, JpegHeader& header) {
  header = JpegHeader{};
  std::uint64_t mark = 0, length = 0;
  if (!StreamPosition(stream, mark) || !StreamLength(stream, length)) return ImageStatus::Invalid;
  const Block<std::uint8_t> buffer = AllocateBlock<std::uint8_t>(STREAM_BUFFER_BYTES);
  if (!buffer) return ImageStatus::OutOfMemory;
  Decoder d;
  d.stream = stream;
  d.buffer = buffer.get();
  Frame frame;
  const char* variant = nullptr;
  const ImageStatus read = ReadFrame(d, length > mark ? length - mark : 0, nullptr, frame, variant);
  header.info = frame.info;
  if (frame.multiple_scans) {
    header.held_at_start = frame.coefficient_bytes + CopyBound(frame.coefficient_bytes);
    header.held_while_reading = std::max(frame.coefficient_bytes, CopyBound(frame.coefficient_bytes));
  }
  return read;
}
