#include "driver/options.h"

#include <gtest/gtest.h>

#include <vector>

TEST(READ_OPTIONS_TEST, Table) {
  struct ROW {
    std::vector<const char*> args;  // after the program name
    double trickle, threads, memory;
    int image;
    bool register_only;
  };
  const ROW rows[] = {
      {{}, 0, 0, 0, 0, false},
      {{"--trickle", "600", "--nthreads", "2"}, 600, 2, 0, 0, false},
      {{"--trickle", "600", "--bogus", "--nthreads", "2"}, 600, 2, 0, 0, false},
      {{"--trickle", "soon"}, 0, 0, 0, 0, false},
      {{"--memory_size_mb", "1536.5", "--vmimage", "7"},
       0,
       0,
       1536.5,
       7,
       false},
      {{"--vmimage", "3abc", "--register_only"}, 0, 0, 0, 3, true},
      {{"--REGISTER_ONLY", "--trickle=5"}, 0, 0, 0, 0, false},
      // A value-taking option standing last has nothing to take.
      {{"--nthreads", "4", "--trickle"}, 0, 4, 0, 0, false},
      {{"--vmimage"}, 0, 0, 0, 0, false},
      // The position moves onto the value, and the later tests of the same
      // step look at it: the value "--nthreads" is itself read as an option.
      {{"--trickle", "--nthreads", "3"}, 0, 3, 0, 0, false},
      {{"--vmimage", "99999999999"}, 0, 0, 0, 2147483647, false},
  };
  for (const ROW& row : rows) {
    std::vector<const char*> argv = {"keldrun"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    std::string shown;
    for (const char* a : row.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    DRIVER_STATE state;
    read_options(static_cast<int>(argv.size()), argv.data(), state);
    EXPECT_EQ(state.trickle_interval, row.trickle);
    EXPECT_EQ(state.requested_threads, row.threads);
    EXPECT_EQ(state.requested_memory_mb, row.memory);
    EXPECT_EQ(state.image_number, row.image);
    EXPECT_EQ(state.register_only, row.register_only);
  }
}
