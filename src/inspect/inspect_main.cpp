#include "inspect/inspect.h"

int main(int argc, char** argv) { return kavro::kavroinspect_main(argc, argv); }
