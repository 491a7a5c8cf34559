#include "pack/pack.h"

int main(int argc, char** argv) { return kavro::kavropack_main(argc, argv); }
