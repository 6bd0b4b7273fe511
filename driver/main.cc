#include "driver/entry.h"

int main(int argc, char** argv) { return keldrun_main(argc, argv); }
