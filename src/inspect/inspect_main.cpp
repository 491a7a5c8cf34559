#include "inspect/inspect.h"

int main(int argc, char** argv) { return kavroinspect_main(argc, argv); }
