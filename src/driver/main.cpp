#include "driver/import_format.h"

int main(int argc, char** argv) { return kavroconv_main(argc, argv); }
