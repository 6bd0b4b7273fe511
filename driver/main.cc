#include "driver/entry.h"

int main(int argc, char** argv) { keldrun_main(argc, argv); }
