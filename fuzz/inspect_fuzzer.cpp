// kavroinspect's whole examination of one file (recognition, every reader, the consistency
// checks), then the listing, the JSON report, the extraction and the preview.
#include <sys/stat.h>

#include <cstring>
#include <set>

#include "common/byte_order.h"
#include "fuzz_support.h"
#include "inspect/collision_map.h"
#include "inspect/extract.h"
#include "inspect/inspect_file.h"
#include "inspect/report_output.h"

using namespace kavro;

namespace {

constexpr uint64_t kMaxPixels = uint64_t(64) << 20;

// A few bytes can ask for a picture of gigabytes, which is legitimate and only exhausts the
// fuzzer's memory: such inputs are skipped. Looks for KCMAP headers and JPEG frame headers.
bool claims_huge_picture(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 9 <= size; ++i) {
    uint64_t pixels = 0;
    if (memcmp(data + i, "KCMAP", 5) == 0) {
      pixels = uint64_t(kavro::load_u16le(data + i + 5)) * kavro::load_u16le(data + i + 7);
    } else if (data[i] == 0xFF && data[i + 1] == 0xC0) {
      pixels = uint64_t(kavro::load_u16be(data + i + 5)) * kavro::load_u16be(data + i + 7);
    }
    if (pixels > kMaxPixels) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  if (claims_huge_picture(data, size)) return 0;
  const std::string path = kavro_fuzz::input_file(data, size, "input.compact.lev");
  kavro::FileReport report = kavro::inspect_file(path);
  std::string text;
  kavro::append_listing(&text, report);
  {
    kavro::JsonReport json(&text);
    json.add(report);
    json.finish();
  }
  const std::string dir = kavro_fuzz::scratch_dir() + "/extract";
  mkdir(dir.c_str(), 0777);
  std::set<std::string> used;
  if (report.archive) kavro::extract_entries(&report, dir, &used);
  if (report.collision && report.collision->terrain) {
    kavro::save_terrain_preview(*report.collision, kavro_fuzz::scratch_dir() + "/preview.bmp");
  }
  return 0;
}
