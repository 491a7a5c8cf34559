// kavroinspect's whole examination (as inspect_fuzzer) of a file of the kind that the input's
// first byte chooses (modulo 5), so that every kind gets an equal share of the inputs. The rest
// of the input becomes:
//   0  a compact level: a KDAT archive, its table mended to point inside the file (mend_kdat)
//   1  a KCMAP file: width, height, palette and raw run codes, compressed by the harness
//      (kcmap_block_from_codes)
//   2  a level configuration text, as it is
//   3  a compact level whose COLLISION entry is a PCX picture: u16le length L, L bytes of
//      SETTINGS, then the picture, mended so that the picture guard should let it through
//      (mend_pcx; pictures the guard refuses come with kind 0 and in pcx_guard_fuzzer)
//   4  the same with a BMP picture (mend_bmp)
// Picture sizes that KCMAP, JPEG, PCX and BMP headers in the file claim are folded when they are
// above 2^16 pixels or 1024 rows (fold_inspected_file in fuzz_builders.h), after the mending; an
// archive of more than 8 entries is listed, reported and extracted with its first 8 (run_inspect).
// The collision map of kinds 1, 3 and 4 is also counted as it is read, which must find what
// decoding it whole finds (check_counted_map).
// Reach per kind: 0 the archive table was read; 1 the map was decoded; 2 a [main] section was
// read; 3 and 4 the picture guard let the picture through to SDL_image.
//
// libFuzzer would not keep the shares equal by itself (it favours the inputs that find new
// coverage, and those are mostly configuration texts): the custom mutator mutates only the
// bytes after the kind, and when a kind is ahead of the least fuzzed one by more than an eighth
// it mutates a kept input of that one instead (the last of every 16 of its inputs that reached
// the decoder).
#include "fuzz_builders.h"
#include "inspect_run.h"

using namespace kavro;

namespace {

const char* const kKindNames[] = {"compact", "kcmap", "config", "pcx", "bmp"};
constexpr int kKinds = 5;

std::vector<uint8_t> kept[kKinds];  // an input of each kind that reached the decoder

std::vector<uint8_t> level_with_picture(const uint8_t* data, size_t size,
                                        void (*mend)(std::vector<uint8_t>*)) {
  const size_t length = size >= 2 ? std::min<size_t>(load_u16le(data), size - 2) : 0;
  const uint8_t* settings = data + std::min<size_t>(size, 2);
  std::vector<uint8_t> picture(settings + length, data + size);
  mend(&picture);
  return kavro_fuzz::make_kdat({{"SETTINGS", settings, length},
                                {"COLLISION", picture.data(), picture.size()}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  if (size == 0) return 0;
  const int kind = data[0] % kKinds;
  const uint8_t* rest = data + 1;
  const size_t rest_size = size - 1;
  std::vector<uint8_t> file;
  switch (kind) {
    case 0:
      file.assign(rest, rest + rest_size);
      kavro_fuzz::mend_kdat(&file);
      break;
    case 1: file = kavro_fuzz::kcmap_block_from_codes(rest, rest_size); break;
    case 2: file.assign(rest, rest + rest_size); break;
    case 3: file = level_with_picture(rest, rest_size, kavro_fuzz::mend_pcx); break;
    case 4: file = level_with_picture(rest, rest_size, kavro_fuzz::mend_bmp); break;
  }
  kavro_fuzz::fold_inspected_file(&file);
  const kavro::FileReport report =
      kavro_fuzz::run_inspect(kavro_fuzz::scratch_dir() + "/input.compact.lev", file);
  bool reached = false;
  switch (kind) {
    case 0: reached = report.kind == FileKind::COMPACT_LEVEL && bool(report.archive); break;
    case 1: reached = report.kind == FileKind::KCMAP && bool(report.collision); break;
    case 2: reached = report.kind == FileKind::LEVEL_CONFIG && report.source && report.source->main; break;
    case 3:
    case 4: {
      const uint8_t* picture = nullptr;
      size_t length = 0;
      reached = kavro_fuzz::collision_entry(report, file.data(), file.size(), &picture, &length) &&
                kavro_fuzz::guard_passes(kind == 3 ? "PCX" : "BMP", picture, length);
      break;
    }
  }
  if (kind == 1) {
    kavro_fuzz::check_counted_map(file.data(), file.size());
  } else if (kind >= 3) {
    const uint8_t* picture = nullptr;
    size_t length = 0;
    if (kavro_fuzz::collision_entry(report, file.data(), file.size(), &picture, &length)) {
      kavro_fuzz::check_counted_map(picture, length);
    }
  }
  kavro_fuzz::count_reach(reached, kind, kKindNames[kind]);
  if (reached && (kept[kind].empty() || kavro_fuzz::reach_counter().reached[kind] % 16 == 0)) {
    kept[kind].assign(data, data + size);
  }
  return 0;
}

extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned) {
  if (max_size < 2) return size;
  int kind = size ? data[0] % kKinds : 0;
  const uint64_t* inputs = kavro_fuzz::reach_counter().inputs;
  int least = 0;
  for (int k = 1; k < kKinds; ++k) {
    if (inputs[k] < inputs[least]) least = k;
  }
  if (inputs[kind] > inputs[least] + inputs[least] / 8 && !kept[least].empty() &&
      kept[least].size() <= max_size) {
    memcpy(data, kept[least].data(), kept[least].size());
    size = kept[least].size();
    kind = least;
  }
  if (size < 2) {
    data[1] = 0;
    size = 2;
  }
  size = 1 + LLVMFuzzerMutate(data + 1, size - 1, max_size - 1);
  data[0] = uint8_t(kind);
  return size;
}
