// The importer interface: one ImportFormat row per foreign format, and what a save hands back.
#pragma once

#include <cstdio>
#include <string>

// The result of an importer's save step. The paths point into the importer's own storage and
// stay valid until that importer saves again; they are set even when `failed` is 1.
struct SaveResult {
  int failed;
  const char* artwork;  // null when the importer writes no separate artwork
  const char* collision;
  const char* config;
};

// One row of the importer table.
struct ImportFormat {
  const char* name;
  int needs_video;
  int (*detect)(FILE* file);  // nonzero for a file of this format; positions the stream itself
  int (*load)(FILE* file);    // 0 when the level was read; the importer reports its own failures
  void (*unload)();
  SaveResult (*save)(const char* base, int kcmap);
};

constexpr int FORMAT_COUNT = 3;
extern ImportFormat import_formats[FORMAT_COUNT];

ImportFormat vwing_format();
ImportFormat wings_format();
ImportFormat tou_format();

// Starts SDL video once (with the dummy driver unless the user chose one); ends the program with
// status 1 when it cannot.
void init_video();

// The path without its extension: the text before the last '.', directory part included.
std::string base_name(const std::string& path);

// Prints the usage and the supported formats, then ends the program with status 0.
[[noreturn]] void print_usage();

// Converts one level file; 0 on success, 1 on any failure.
int import_file(const char* path, int compact, int kcmap);

// The whole command line; returns the exit status.
int kavroconv_main(int argc, char** argv);

// The compact step: packs the separate files into base.compact.lev and deletes them.
int finish_compact(const char* path, const SaveResult& result);
