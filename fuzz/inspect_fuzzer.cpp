// kavroinspect's whole examination of one file (recognition, every reader, the consistency
// checks), then the listing, the JSON report, the extraction and the preview. The input is the
// file as it is, but for the picture sizes that its KCMAP, JPEG, PCX and BMP headers claim,
// folded when they are above 2^16 pixels or 1024 rows (fold_inspected_file in fuzz_builders.h:
// decoding, counting the terrain and drawing the preview cost time in proportion to the pixels),
// and an archive of more than 8 entries is listed, reported and extracted with its first 8
// (run_inspect);
// inspect_kinds_fuzzer gives each kind of file an equal share.
//
// Reach, per path: a compact level whose archive table was read (one whose COLLISION entry is a
// PCX or BMP picture counts as that path, reached when the picture guard let it through to
// SDL_image); a KCMAP file that was decoded; a configuration with a [main] section.
#include "inspect_run.h"

using namespace kavro;

namespace {

enum Path { kUnknown, kCompact, kKcmap, kConfig, kPcx, kBmp };
const char* const kPathNames[] = {"unknown", "compact", "kcmap", "config", "pcx", "bmp"};

void count(Path path, bool reached) { kavro_fuzz::count_reach(reached, path, kPathNames[path]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  std::vector<uint8_t> file(data, data + size);
  kavro_fuzz::fold_inspected_file(&file);
  const kavro::FileReport report =
      kavro_fuzz::run_inspect(kavro_fuzz::scratch_dir() + "/input.compact.lev", file);
  switch (report.kind) {
    default: count(kUnknown, false); break;  // the kinds this harness's seeds do not aim at
    case FileKind::KCMAP: count(kKcmap, bool(report.collision)); break;
    case FileKind::LEVEL_CONFIG: count(kConfig, report.source && report.source->main); break;
    case FileKind::COMPACT_LEVEL: {
      const uint8_t* picture = nullptr;
      size_t length = 0;
      const char* format = nullptr;
      if (kavro_fuzz::collision_entry(report, file.data(), file.size(), &picture, &length)) {
        format = collision_format(picture, length);
      }
      if (format && strcmp(format, "PCX") == 0) {
        count(kPcx, kavro_fuzz::guard_passes(format, picture, length));
      } else if (format && strcmp(format, "BMP") == 0) {
        count(kBmp, kavro_fuzz::guard_passes(format, picture, length));
      } else {
        count(kCompact, bool(report.archive));
      }
      break;
    }
  }
  return 0;
}
