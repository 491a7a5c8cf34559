// kavroinspect's passes: the terrain counts of a collision map; the check of an artwork against
// its decode into a picture and against a bare libjpeg loop, its floor; and the examination of a
// progressive scan bomb (8000 x 8000, 500 scans of no data, 5 KB), which the scans' cover refuses
// before libjpeg sees it, beside a sound progressive picture of about the same size, decoded. Without the bound the bomb took seconds
// and 130 MB, hundreds of times the sound picture.
#include <benchmark/benchmark.h>

#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

#include "example_drawing.h"
#include "common/paletted_surface.h"
#include "containers/kcmap.h"
#include "formats/bmp.h"
#include "inspect/collision_map.h"
#include "inspect/examined_file.h"
#include "inspect/file_report.h"
#include "inspect/inspect_file.h"
#include "jpeg_scan_bomb.h"

namespace {

// A textured colour picture as JPEG (4:2:0), progressive by libjpeg's own scan script or
// baseline.
std::vector<uint8_t> textured_jpeg(uint32_t width, uint32_t height, bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 88, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> rgb(size_t(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint32_t y = cinfo.next_scanline;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t h = kavro_tools::hash(x, y);
      for (int c = 0; c < 3; ++c) rgb[x * 3 + c] = uint8_t((x + y) * (c + 1) + (h >> (8 * c)) % 64);
    }
    JSAMPROW row = rgb.data();
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> jpeg(out, out + out_size);
  jpeg_destroy_compress(&cinfo);
  free(out);
  return jpeg;
}

void BM_ExamineArtwork(benchmark::State& state) {
  const std::vector<uint8_t> jpeg =
      state.range(0) == 0 ? kavro_tools::grey_scan_bomb(8000, 8000, 500)
                          : textured_jpeg(160, 120, true);
  kavro::ExaminedFile file;
  file.open_bytes(jpeg);
  for (auto _ : state) {
    kavro::FileReport report;
    kavro::examine_artwork(file, "ARTWORK", &report);
    benchmark::DoNotOptimize(report.problems.size());
  }
  state.counters["bytes"] = double(jpeg.size());
}
// 0: the scan bomb; 1: the sound picture.
BENCHMARK(BM_ExamineArtwork)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The check of a 1000 x 1000 baseline artwork as --check and the listing make it (the picture
// only checked, no rows of pixels made) beside the same artwork kept as a picture, as the
// overlay preview makes it (every row decoded, upsampled, converted to red, green, blue and
// copied into a surface). `jpeginfo -c` of the picture is the floor the first one is held to.
void BM_CheckArtwork(benchmark::State& state) {
  const std::vector<uint8_t> jpeg = textured_jpeg(1000, 1000, false);
  kavro::ExaminedFile file;
  file.open_bytes(jpeg);
  for (auto _ : state) {
    kavro::FileReport report;
    report.limits.keep_artwork = state.range(0) == 1;
    kavro::examine_artwork(file, "ARTWORK", &report);
    if (!report.problems.empty() || !report.artwork->decoded) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(report.artwork->picture.get());
  }
  state.counters["bytes"] = double(jpeg.size());
}
// 0: checked only; 1: kept as a picture.
BENCHMARK(BM_CheckArtwork)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor of the check above, in the same process and on the same picture: a decompressor
// made for the picture, its bytes given from memory, and grey rows at an eighth of the size
// read one at a time, as `jpeginfo -c` checks a picture; no marker walks, no problems.
void BM_CheckArtworkFloor(benchmark::State& state) {
  const std::vector<uint8_t> jpeg = textured_jpeg(1000, 1000, false);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_GRAYSCALE;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                JPOOL_IMAGE, cinfo.output_width, 1);
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
    jpeg_finish_decompress(&cinfo);
    if (jerr.num_warnings != 0) state.SkipWithError("damaged");
    jpeg_destroy_decompress(&cinfo);
  }
  state.counters["bytes"] = double(jpeg.size());
}
BENCHMARK(BM_CheckArtworkFloor)->Unit(benchmark::kMillisecond);

// A map of `size` x `size` pixels: runs of a few values, as a level's map holds them, or (noisy)
// a value that changes at every pixel.
kavro::SurfacePtr drawn_map(int size, bool noisy) {
  kavro::SurfacePtr map = kavro::create_8bit_surface(size, size, 0, 0, 0);
  for (int y = 0; y < size; ++y) {
    uint8_t* row = static_cast<uint8_t*>(map->pixels) + size_t(y) * map->pitch;
    for (int x = 0; x < size; ++x) {
      const uint32_t h = kavro_tools::hash(uint32_t(x / 37), uint32_t(y / 11));
      row[x] = noisy ? uint8_t(kavro_tools::hash(x, y) % 20) : uint8_t(h % 6);
    }
  }
  return map;
}

// The terrain counts of a 1000 x 1000 map: runs of a few values, as a level's map holds them
// (range 0), or a value that changes at every pixel (range 1).
void BM_MapTerrain(benchmark::State& state) {
  const int size = 1000;
  kavro::SurfacePtr map = drawn_map(size, state.range(0) != 0);
  for (auto _ : state) {
    kavro::CollisionFacts facts;
    kavro::map_terrain(std::move(map), nullptr, &facts);
    map = std::move(facts.map);
    benchmark::DoNotOptimize(facts.terrain_pixels[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size * size);
}
BENCHMARK(BM_MapTerrain)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The terrain counts of a 1000 x 1000 map as kavroinspect reads it from a file, the map of
// BM_MapTerrain/0 as an 8-bit BMP (first argument 0) or a KCMAP (1): counted as it is read, as
// for a check (second argument 0), or decoded whole and then counted, as for a preview (1).
void BM_ExamineCollision(benchmark::State& state) {
  const int size = 1000;
  kavro::SurfacePtr map = drawn_map(size, false);
  char path[] = "/tmp/inspect_bench_map_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  close(fd);
  bool written = false;
  if (state.range(0) == 0) {
    written = kavro::save_bmp(map.get(), path, kavro::Channel::ERROR) == 0;
  } else if (const auto block = kavro::pack_kcmap(map.get())) {
    FILE* out = fopen(path, "wb");
    written = out && fwrite(block->data(), 1, block->size(), out) == block->size();
    if (out) written = fclose(out) == 0 && written;
  }
  kavro::ExaminedFile file;
  if (!written || !file.open(path)) state.SkipWithError("the map was not written");
  for (auto _ : state) {
    kavro::FileReport report;
    report.limits.keep_map = state.range(1) == 1;
    kavro::examine_collision(file, nullptr, "MAP", &report);
    if (!report.collision || !report.problems.empty()) state.SkipWithError("not read");
    benchmark::DoNotOptimize(report.collision->terrain_pixels[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size * size);
  unlink(path);
}
BENCHMARK(BM_ExamineCollision)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
