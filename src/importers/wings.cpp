// Placeholder row until the importer lands: recognises nothing.
#include "driver/import_format.h"

static int placeholder_detect(FILE*) { return 0; }
static int placeholder_load(FILE*) { return 1; }
static void placeholder_unload() {}
static SaveResult placeholder_save(const char*, int) { return SaveResult{1, nullptr, "", ""}; }

ImportFormat wings_format() {
  return ImportFormat{"Wings", 1, placeholder_detect, placeholder_load, placeholder_unload, placeholder_save};
}
