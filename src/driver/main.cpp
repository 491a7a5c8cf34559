#include "driver/driver.h"

int main(int argc, char** argv) { return kavro::kavroconv_main(argc, argv); }
