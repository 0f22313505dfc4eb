// The conversion engine: what it offers to the programs above it. Programs,
// fuzz targets and benchmarks include this header and no other of
// pcxconv/; the rest of the folder is the engine's own.
//
// - Decoding a PCX image (pcx.h): DecodePcx for bytes in memory,
//   PcxFileReader for a file whose rows a consumer may take while later
//   ones are still being decoded; both give a PcxImage and a PcxStatus.
//   PcxSource (pcx_source.h) gives a decoded PCX as any reader's rows
//   (images/source.h), for conversions that take it by its colours.
// - The mip chain (mip.h): BuildMipChain computes levels 1 and up of an
//   image's M8 chain, with the rule of averaging and nearest colour stated
//   there.
// - The conversion job (convert.h): ConvertPcxToM8 turns a PCX file into an
//   M8 texture beside it (or into any M8Output), under a ConversionHost
//   (conversion/conversion.h) that decides its threading, where its lines
//   go, when its output is committed and where a replaced output is
//   closed, and returns its ConversionResult.
// - The colour finder (finder.h): NearestColorFinder, the palette entry
//   nearest to a colour, exact and fast, for any importer that reduces
//   colours to a palette; NearestPaletteIndex is its plain form.
// - The instruction-level switch (cpu.h): RunnableLevels and
//   UseInstructionLevel, so that tests, fuzz targets and benchmarks reach
//   the kernels of every level the processor runs (simd/). Every level
//   gives the same bytes.
//
// The engine returns its failures as results; only the plain form of the
// job reports them through ReportError (files/report.h), which every
// program defines in its own form. It never uses the window layer.
#pragma once

#include "pcxconv/convert.h"
#include "pcxconv/cpu.h"
#include "pcxconv/finder.h"
#include "pcxconv/mip.h"
#include "pcxconv/pcx.h"
#include "pcxconv/pcx_source.h"
