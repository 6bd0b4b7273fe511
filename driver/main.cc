#include "driver/entry.h"
#include "driver/usage.h"

int main(int argc, char** argv) {
  if (print_usage_request(argc, argv)) return 0;
  keldrun_main(argc, argv);
}
