// The processor's own parts of the KCMAP run coder (kcmap_fast.cpp): vector scans and stores,
// and the coder thread for big maps. Each makes the bytes that the portable reference coder in
// kcmap.cpp makes; the tests compare them. kcmap_run_scan_available and kcmap_best_run_scan
// (kcmap.h), the processor check, are defined there too.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "containers/kcmap.h"
#include "containers/kcmap_runs.h"

namespace kavro {
namespace kcmap_runs {

// The scan of `scan` with vector instructions; null for PORTABLE, and where the processor
// family has none.
SpanScan vector_span_scan(RunScan scan);

// Paints codes in blocks as paint_in_blocks does, with AVX2 stores; only where
// kcmap_run_scan_available(RunScan::AVX2). PORTABLE and SSE2 paint with the baseline target's
// stores (SSE2 on x86-64), in kcmap.cpp.
bool paint_in_blocks_avx2(PaintState& s);

// Maps of at least this many pixels are coded by a thread of their own while zlib compresses
// the codes made so far, a piece of the picture behind: the run scan then adds next to nothing
// to zlib's time. deflate makes the same bytes whatever pieces its input comes in, so the
// packed data is what compress makes of the whole stream.
constexpr size_t THREADED_PACK_PIXELS = size_t(1) << 20;

// Codes the surface's runs with `scan_span` into `codes` (room as kcmap_encode_runs needs) in a
// thread while deflating them here into *packed. False when no thread could be started (nothing
// is done then); else *result is Z_OK or zlib's reason of failure, and *code_length the length
// of the code stream.
bool pack_while_coding(const SDL_Surface* surface, uint8_t* codes, SpanScan scan_span,
                       size_t* code_length, std::vector<uint8_t>* packed, int* result);

}  // namespace kcmap_runs
}  // namespace kavro
