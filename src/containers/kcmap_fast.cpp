// The processor's own parts of the KCMAP run coder, beside the portable reference in kcmap.cpp:
// the scans with SSE2 and AVX2 instructions, the AVX2 painter, the check of what the processor
// has, and the thread that codes a big map while zlib compresses it.
#include "containers/kcmap_fast.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KCMAP_HAS_X86_SCANS 1
#endif

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace kavro {

#ifdef KCMAP_HAS_X86_SCANS
namespace {

// What the processor has, asked on first use. The C library's __builtin_cpu_supports would run
// its processor survey at every start of every tool, where each cpuid may trap to a hypervisor.
struct X86Features {
  bool sse2 = false;
  bool avx2 = false;
  X86Features() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return;
    sse2 = (d & bit_SSE2) != 0;
    // AVX2 needs the system to save the vector registers (XCR0 bits 1 and 2) as well.
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return;
    unsigned xcr0_low, xcr0_high;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    (void)xcr0_high;
    if ((xcr0_low & 6) != 6 || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return;
    avx2 = (b & bit_AVX2) != 0;
  }
};

const X86Features& x86_features() {
  static const X86Features features;
  return features;
}
}  // namespace
#endif

bool kcmap_run_scan_available(RunScan scan) {
  switch (scan) {
    case RunScan::PORTABLE: return true;
#ifdef KCMAP_HAS_X86_SCANS
    case RunScan::SSE2: return x86_features().sse2;
    case RunScan::AVX2: return x86_features().avx2;
#endif
    default: return false;
  }
}

RunScan kcmap_best_run_scan() {
  static const RunScan best = kcmap_run_scan_available(RunScan::AVX2)   ? RunScan::AVX2
                              : kcmap_run_scan_available(RunScan::SSE2) ? RunScan::SSE2
                                                                        : RunScan::PORTABLE;
  return best;
}

namespace kcmap_runs {

#ifdef KCMAP_HAS_X86_SCANS
namespace {

// The scans start on a cache line: their loops over 64-byte blocks are the whole run coding of a
// map of long runs, and where they fall in the code changed their speed by a tenth.
__attribute__((target("sse2"), aligned(64))) void scan_span_sse2(ScanState& s, const uint8_t* p, size_t i, size_t n) {
  for (; n - i >= 64; i += 64) {
    uint64_t same = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
      const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1 + 16 * k));
      same |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(here, left)))) << (16 * k);
    }
    if (same != ~uint64_t(0)) cut_at_bits(s, p + i, ~same);
  }
  scan_words(s, p, i, n);
}

__attribute__((target("avx2"), aligned(64))) void scan_span_avx2(ScanState& s, const uint8_t* p, size_t i, size_t n) {
  for (; n - i >= 64; i += 64) {
    const __m256i here0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i left0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 1));
    const __m256i here1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i left1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 31));
    const uint64_t same = uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here0, left0)))) |
                          uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here1, left1)))) << 32;
    if (same != ~uint64_t(0)) cut_at_bits(s, p + i, ~same);
  }
  scan_words(s, p, i, n);
}

}  // namespace
#endif

SpanScan vector_span_scan(RunScan scan) {
#ifdef KCMAP_HAS_X86_SCANS
  if (scan == RunScan::AVX2) return scan_span_avx2;
  if (scan == RunScan::SSE2) return scan_span_sse2;
#endif
  (void)scan;
  return nullptr;
}

#ifdef KCMAP_HAS_X86_SCANS
__attribute__((target("avx2"))) bool paint_in_blocks_avx2(PaintState& s) { return paint_in_blocks<32>(s); }
#else
bool paint_in_blocks_avx2(PaintState& s) { return paint_in_blocks<16>(s); }  // never asked for here
#endif

namespace {

// The pixels the coder thread codes at a time before it hands them on.
constexpr size_t PACK_PIECE_PIXELS = size_t(1) << 18;

// What the coder thread has made so far.
struct CodesMade {
  std::mutex lock;
  std::condition_variable more;
  size_t length = 0;
  bool done = false;
};

// zlib's deflate, as compress sets it up, into a buffer that grows with its output.
class Deflater {
 public:
  Deflater() { init_result_ = deflateInit(&z_, Z_DEFAULT_COMPRESSION); }
  ~Deflater() {
    if (init_result_ == Z_OK) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  int init_result() const { return init_result_; }
  // The packed bytes; the deflater is spent afterwards.
  std::vector<uint8_t> take_packed() {
    out_.resize(size_t(z_.total_out));
    return std::move(out_);
  }

  // Gives zlib `size` more bytes; with Z_FINISH, the last ones. Z_OK or zlib's error. zlib
  // counts its input in 32 bits, so more than 1 GiB goes in as several pieces.
  int add(const uint8_t* data, size_t size, int flush) {
    constexpr size_t MAX_PIECE = size_t(1) << 30;
    for (; size > MAX_PIECE; data += MAX_PIECE, size -= MAX_PIECE) {
      const int result = add_piece(data, MAX_PIECE, Z_NO_FLUSH);
      if (result != Z_OK) return result;
    }
    return add_piece(data, size, flush);
  }

 private:
  int add_piece(const uint8_t* data, size_t size, int flush) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = uInt(size);
    for (;;) {
      if (z_.total_out == out_.size()) out_.resize(std::max<size_t>(2 * out_.size(), 65536));
      z_.next_out = out_.data() + z_.total_out;
      z_.avail_out = uInt(std::min<size_t>(out_.size() - size_t(z_.total_out), 1u << 30));
      const int result = deflate(&z_, flush);
      if (result == Z_STREAM_END) return Z_OK;
      if (result != Z_OK && result != Z_BUF_ERROR) return result;
      if (flush == Z_NO_FLUSH && z_.avail_in == 0) return Z_OK;
    }
  }

  z_stream z_{};
  int init_result_;
  std::vector<uint8_t> out_;
};

// Joins the thread on every way out, so that it never outlives what it works on.
struct JoinOnExit {
  std::thread& thread;
  ~JoinOnExit() { thread.join(); }
};

}  // namespace

bool pack_while_coding(const SDL_Surface* surface, uint8_t* codes, SpanScan scan_span,
                       size_t* code_length, std::vector<uint8_t>* packed, int* result) {
  Deflater zlib;
  if (zlib.init_result() != Z_OK) {
    *result = zlib.init_result();
    return true;
  }
  CodesMade made;
  SurfaceRunCoder coder(surface, codes, scan_span);
  std::thread thread;
  try {
    thread = std::thread([&] {
      for (size_t end = 0; end < coder.pixels();) {
        end = std::min(end + PACK_PIECE_PIXELS, coder.pixels());
        coder.code_to(end);
        {
          std::lock_guard<std::mutex> hold(made.lock);
          made.length = size_t(coder.codes_end() - codes);
        }
        made.more.notify_one();
      }
      const size_t length = coder.finish();
      {
        std::lock_guard<std::mutex> hold(made.lock);
        made.length = length;
        made.done = true;
      }
      made.more.notify_one();
    });
  } catch (const std::system_error&) {
    return false;
  }
  JoinOnExit join{thread};
  size_t given = 0;
  bool done = false;
  *result = Z_OK;
  while (!done && *result == Z_OK) {
    size_t length;
    {
      std::unique_lock<std::mutex> hold(made.lock);
      made.more.wait(hold, [&] { return made.done || made.length > given; });
      length = made.length;
      done = made.done;
    }
    *result = zlib.add(codes + given, length - given, done ? Z_FINISH : Z_NO_FLUSH);
    given = length;
  }
  *code_length = given;
  *packed = zlib.take_packed();
  return true;
}

}  // namespace kcmap_runs
}  // namespace kavro
