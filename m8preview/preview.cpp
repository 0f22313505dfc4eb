#include "m8preview/preview.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace {

// The largest side a reducer takes: sums of a row across stay below 2^32
// (255 x 2^24) and sums of a target pixel below 2^64.
constexpr std::uint32_t REDUCER_MAX_SIDE = std::uint32_t{1} << 24;

// Indices read at a time from one level; a block holds at least one row.
constexpr std::size_t READ_BLOCK_BYTES = 64 * 1024;

}  // namespace

PreviewSides FitPreview(std::uint32_t width, std::uint32_t height, std::uint32_t n) {
  assert(n >= 1);
  if (width <= n && height <= n) return {width, height};
  // (2 x shorter x n + longer) / (2 x longer) is shorter x n / longer
  // rounded to nearest, halves up; under 2^50, so exact in 64 bits.
  const auto scaled = [n](std::uint32_t shorter, std::uint32_t longer) {
    const std::uint64_t rounded = (2 * std::uint64_t{shorter} * n + longer) / (2 * std::uint64_t{longer});
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(rounded, 1));
  };
  if (width >= height) return {n, scaled(height, width)};
  return {scaled(width, height), n};
}

const char* PreviewRequestConflict(const PreviewRequest& request) {
  if (request.indexed && (request.size != 0 || request.levels)) {
    return "--indexed writes level 0 as it is, so it takes neither --size nor --levels";
  }
  return nullptr;
}

PreviewPlan PlanPreview(const M8Header& header, std::uint64_t file_length, const PreviewRequest& request) {
  assert(PreviewRequestConflict(request) == nullptr);
  PreviewPlan plan;
  plan.indexed = request.indexed;
  const std::uint32_t width = header.level_width[0];
  const std::uint32_t height = header.level_height[0];
  if (M8Level0TooLarge(header)) {
    plan.refusal = PreviewRefusal::TooLarge;
    return plan;
  }
  if (M8Level0CutShort(header, file_length)) {
    plan.refusal = PreviewRefusal::CutShort;
    return plan;
  }
  if (width == 0 || height == 0) {
    plan.refusal = PreviewRefusal::NoPixels;
    return plan;
  }

  const auto part = [&header](int level, std::uint32_t x) {
    return PreviewPart{level, header.level_width[level], header.level_height[level],
                       header.level_offset[level], x};
  };
  const int present = M8PresentLevelCount(header);

  if (request.levels) {
    // Level 0, then each sound level; sides are at most 65,535 >> level, so
    // the sheet is under 2^18 wide.
    std::uint32_t x = 0;
    for (int level = 0; level < present; ++level) {
      const M8LevelState state = level == 0 ? M8LevelState::Sound : CheckM8Level(header, level, file_length);
      if (state != M8LevelState::Sound) {
        plan.left_out[plan.left_out_count++] = {level, state};
        continue;
      }
      if (plan.part_count > 0) x += PREVIEW_GAP;
      plan.parts[plan.part_count++] = part(level, x);
      x += header.level_width[level];
    }
    plan.source_width = x;
    plan.source_height = height;
  } else {
    plan.source_width = width;
    plan.source_height = height;
  }

  const PreviewSides fitted = request.size == 0
                                  ? PreviewSides{plan.source_width, plan.source_height}
                                  : FitPreview(plan.source_width, plan.source_height, request.size);
  plan.width = fitted.width;
  plan.height = fitted.height;

  if (request.indexed) {
    plan.parts[0] = part(0, 0);
    plan.part_count = 1;
  } else if (!request.levels) {
    // The smallest sound level whose sides both reach the fitted sides.
    // Sides never grow from one level to the next, so the search stops at
    // the first level that is too small. At full size it is level 0, also
    // where later levels have its sides (the 1 x 1 levels of a 1 x 1
    // texture).
    int chosen = 0;
    for (int level = 1; level < present && request.size != 0; ++level) {
      if (MipLevelSide(width, level) < plan.width || MipLevelSide(height, level) < plan.height) break;
      if (CheckM8Level(header, level, file_length) == M8LevelState::Sound) chosen = level;
    }
    plan.parts[0] = part(chosen, 0);
    plan.part_count = 1;
    plan.source_width = plan.parts[0].width;
    plan.source_height = plan.parts[0].height;
  }
  return plan;
}

AreaReducer::AreaReducer(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t target_width,
                         std::uint32_t target_height)
    : sw_(source_width), sh_(source_height), tw_(target_width), th_(target_height),
      ratio_(source_width % target_width == 0 ? source_width / target_width : 0) {
  assert(tw_ >= 1 && th_ >= 1 && tw_ <= sw_ && th_ <= sh_);
  assert(sw_ <= REDUCER_MAX_SIDE && sh_ <= REDUCER_MAX_SIDE);
}

bool AreaReducer::Start() {
  target_ = AllocateBlock<std::uint32_t>(sw_);
  first_weight_ = AllocateBlock<std::uint32_t>(sw_);
  across_ = AllocateBlock<std::uint32_t>(std::size_t{3} * tw_);
  sum_ = AllocateBlock<std::uint64_t>(std::size_t{3} * tw_);
  out_ = AllocateBlock<std::uint8_t>(std::size_t{3} * tw_);
  if (!target_ || !first_weight_ || !across_ || !sum_ || !out_) return false;
  // Source column i spans [i x tw, (i + 1) x tw); target column x spans
  // [x x sw, (x + 1) x sw). As tw <= sw, a source column meets at most two
  // target columns.
  for (std::uint32_t i = 0; i < sw_; ++i) {
    const std::uint64_t start = std::uint64_t{i} * tw_;
    const std::uint64_t x = start / sw_;
    const std::uint64_t boundary = (x + 1) * sw_;
    target_[i] = static_cast<std::uint32_t>(x);
    first_weight_[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(boundary - start, tw_));
  }
  std::fill_n(sum_.get(), std::size_t{3} * tw_, std::uint64_t{0});
  row_ = 0;
  y_ = 0;
  return true;
}

template <typename ColourOf>
void AreaReducer::Across(ColourOf colour_of) {
  // Each target column sums its source columns' shares. Sums stay below
  // 255 x sw_ < 2^32.
  std::uint32_t* across = across_.get();
  if (ratio_ != 0) {
    // A whole ratio: every weight is tw_, so the colours are summed first
    // and weighted once.
    std::uint32_t i = 0;
    for (std::uint32_t x = 0; x < tw_; ++x) {
      std::uint32_t sum[3] = {0, 0, 0};
      for (const std::uint32_t end = i + ratio_; i < end; ++i) {
        const std::uint8_t* colour = colour_of(i);
        sum[0] += colour[0];
        sum[1] += colour[1];
        sum[2] += colour[2];
      }
      for (int c = 0; c < 3; ++c) across[std::size_t{3} * x + static_cast<std::size_t>(c)] = sum[c] * tw_;
    }
    return;
  }
  std::fill_n(across, std::size_t{3} * tw_, 0u);
  for (std::uint32_t i = 0; i < sw_; ++i) {
    const std::uint8_t* colour = colour_of(i);
    std::uint32_t* first = across + std::size_t{3} * target_[i];
    const std::uint32_t w = first_weight_[i];
    for (int c = 0; c < 3; ++c) first[c] += w * colour[c];
    if (w < tw_) {
      for (int c = 0; c < 3; ++c) first[3 + c] += (tw_ - w) * colour[c];
    }
  }
}

bool AreaReducer::Push(const std::uint8_t* rgb, const RowConsumer& consumer) {
  assert(row_ < sh_);
  Across([rgb](std::uint32_t i) { return rgb + std::size_t{3} * i; });
  return Down(consumer);
}

bool AreaReducer::PushIndices(const std::uint8_t* indices, const Palette& palette,
                              const RowConsumer& consumer) {
  assert(row_ < sh_);
  Across([indices, &palette](std::uint32_t i) { return palette.bytes + std::size_t{3} * indices[i]; });
  return Down(consumer);
}

bool AreaReducer::Down(const RowConsumer& consumer) {
  const std::uint32_t* across = across_.get();
  // Down: source row j spans [j x th, (j + 1) x th), target row y spans
  // [y x sh, (y + 1) x sh). The share of row j inside row y_ is added; when
  // row y_ ends within row j, it is complete and given to the consumer, and
  // the rest of row j starts row y_ + 1.
  const std::uint64_t start = std::uint64_t{row_} * th_;
  const std::uint64_t end = start + th_;
  const std::uint64_t boundary = (std::uint64_t{y_} + 1) * sh_;
  const std::uint64_t inside = std::min(end, boundary) - start;
  std::uint64_t* sum = sum_.get();
  const std::size_t values = std::size_t{3} * tw_;
  for (std::size_t k = 0; k < values; ++k) sum[k] += inside * across[k];
  ++row_;
  if (end < boundary) return true;

  const std::uint64_t area = std::uint64_t{sw_} * sh_;
  for (std::size_t k = 0; k < values; ++k) out_[k] = static_cast<std::uint8_t>((sum[k] + area / 2) / area);
  ++y_;
  if (!consumer(out_.get())) return false;
  const std::uint64_t rest = end - boundary;
  for (std::size_t k = 0; k < values; ++k) sum[k] = rest * across[k];
  return true;
}

namespace {

// One level's rows from the top, read a block of whole rows at a time and
// given as palette colours.
class LevelRows {
 public:
  LevelRows(std::FILE* in, const PreviewPart& part, const Palette& palette)
      : in_(in), part_(part), palette_(&palette),
        rows_per_block_(static_cast<std::uint32_t>(std::min<std::uint64_t>(
            part.height, std::max<std::uint64_t>(1, READ_BLOCK_BYTES / part.width)))) {}

  bool Start() {
    indices_ = AllocateBlock<std::uint8_t>(std::size_t{rows_per_block_} * part_.width);
    return indices_ != nullptr;
  }

  // Points `row` at the next row's indices (valid until the next call);
  // returns 0 or the errno of a failed read.
  int NextIndices(const std::uint8_t*& row) {
    assert(row_ < part_.height);
    if (row_ == block_end_) {
      const std::uint32_t rows = std::min(rows_per_block_, part_.height - row_);
      const std::uint64_t at = part_.offset + std::uint64_t{row_} * part_.width;
      const int error = ReadM8Bytes(in_, at, indices_.get(), std::size_t{rows} * part_.width);
      if (error != 0) return error;
      block_start_ = row_;
      block_end_ = row_ + rows;
    }
    row = indices_.get() + std::size_t{row_ - block_start_} * part_.width;
    ++row_;
    return 0;
  }

  // Writes the next row as red, green, blue to `rgb`; returns 0 or the errno
  // of a failed read.
  int Next(std::uint8_t* rgb) {
    const std::uint8_t* row = nullptr;
    const int error = NextIndices(row);
    if (error != 0) return error;
    for (std::uint32_t c = 0; c < part_.width; ++c) {
      std::memcpy(rgb + std::size_t{3} * c, palette_->bytes + 3 * std::size_t{row[c]}, 3);
    }
    return 0;
  }

 private:
  std::FILE* in_;
  PreviewPart part_;
  const Palette* palette_;
  std::uint32_t rows_per_block_;
  Block<std::uint8_t> indices_;
  std::uint32_t row_ = 0;
  std::uint32_t block_start_ = 0;
  std::uint32_t block_end_ = 0;
};

}  // namespace

PreviewResult WritePreview(std::FILE* in, const M8Header& header, const PreviewPlan& plan,
                           const PngWriter::Sink& sink) {
  assert(plan.refusal == PreviewRefusal::None && plan.part_count >= 1);
  assert(plan.source_width >= 1 && plan.source_height >= 1);

  // Everything is allocated before the first byte goes out.
  std::unique_ptr<LevelRows> levels[M8_MIP_LEVELS];
  for (int p = 0; p < plan.part_count; ++p) {
    levels[p] = std::make_unique<LevelRows>(in, plan.parts[p], header.palette);
    if (!levels[p]->Start()) return {PreviewStatus::OutOfMemory, 0};
  }
  Block<std::uint8_t> source = AllocateBlock<std::uint8_t>(std::size_t{3} * plan.source_width);
  if (!source) return {PreviewStatus::OutOfMemory, 0};
  const bool reduce = plan.width != plan.source_width || plan.height != plan.source_height;
  AreaReducer reducer(plan.source_width, plan.source_height, plan.width, plan.height);
  if (reduce && !reducer.Start()) return {PreviewStatus::OutOfMemory, 0};

  // A thumbnailer runs for every file a user browses: speed over size. The
  // encoder is nearly all of a thumbnail's cost, and the Up filter with
  // zlib's fastest level needs less than half of its instructions with Paeth
  // at the default level, for files about a third larger.
  constexpr PngWriter::Filter FILTER = PngWriter::Filter::Up;
  constexpr PngWriter::Compression COMPRESSION = PngWriter::Compression::Fastest;
  PngWriter writer;
  if (plan.indexed) {
    if (!writer.StartIndexed(plan.width, plan.height, header.palette, sink, FILTER, COMPRESSION,
                             PREVIEW_SOFTWARE)) {
      return {PreviewStatus::WriteFailed, 0};
    }
    for (std::uint32_t row = 0; row < plan.height; ++row) {
      const std::uint8_t* indices = nullptr;
      const int error = levels[0]->NextIndices(indices);
      if (error != 0) return {PreviewStatus::ReadFailed, error};
      if (!writer.WriteRow(indices)) return {PreviewStatus::WriteFailed, 0};
    }
    return {};
  }
  if (!writer.Start(plan.width, plan.height, sink, FILTER, COMPRESSION, PREVIEW_SOFTWARE)) {
    return {PreviewStatus::WriteFailed, 0};
  }
  const AreaReducer::RowConsumer write_row = [&writer](const std::uint8_t* rgb) {
    return writer.WriteRow(rgb);
  };

  if (reduce && plan.part_count == 1 && plan.parts[0].width == plan.source_width &&
      plan.parts[0].height == plan.source_height) {
    // One level reduced: its indices go to the reducer as they are.
    for (std::uint32_t row = 0; row < plan.source_height; ++row) {
      const std::uint8_t* indices = nullptr;
      const int error = levels[0]->NextIndices(indices);
      if (error != 0) return {PreviewStatus::ReadFailed, error};
      if (!reducer.PushIndices(indices, header.palette, write_row)) return {PreviewStatus::WriteFailed, 0};
    }
    return {};
  }

  // The grey of the gaps and of the space below shorter levels is laid once;
  // each level's columns are overwritten row by row while it has rows, and
  // made grey once when it ends.
  std::memset(source.get(), PREVIEW_GREY, std::size_t{3} * plan.source_width);
  for (std::uint32_t row = 0; row < plan.source_height; ++row) {
    for (int p = 0; p < plan.part_count; ++p) {
      const PreviewPart& part = plan.parts[p];
      std::uint8_t* at = source.get() + std::size_t{3} * part.x;
      if (row < part.height) {
        const int error = levels[p]->Next(at);
        if (error != 0) return {PreviewStatus::ReadFailed, error};
      } else if (row == part.height) {
        std::memset(at, PREVIEW_GREY, std::size_t{3} * part.width);
      }
    }
    const bool written = reduce ? reducer.Push(source.get(), write_row) : writer.WriteRow(source.get());
    if (!written) return {PreviewStatus::WriteFailed, 0};
  }
  return {};
}
