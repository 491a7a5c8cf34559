// The command line of kavroconv and its per-file import pipeline.
#pragma once

#include <string>

#include "driver/importer.h"

namespace kavro {

constexpr int FORMAT_COUNT = 3;
extern ImportFormat import_formats[FORMAT_COUNT];

// The path without its extension: the text before the last '.' of the file name; a '.' in a
// folder's name, or one that begins the file name, starts no extension.
std::string base_name(const std::string& path);

// The base name of a level's outputs: base_name(path), or with an output folder the folder and
// the file name's own base name ("DIR/STEM").
std::string output_base(const std::string& path, const std::string& output_dir);

// Prints the usage and the supported formats.
void print_usage();

// Converts one level file, into `output_dir` when it is not empty (else beside the input); 0
// on success, 1 on any failure. Fatal conditions come up as FatalError, after their message.
int import_file(const char* path, int compact, int kcmap, const std::string& output_dir = "");

// The whole command line; returns the exit status (1 with --strict when a file failed). A fatal
// condition comes up as FatalError, after its message; run_tool makes it the status 1.
int kavroconv_main(int argc, char** argv);

}  // namespace kavro
