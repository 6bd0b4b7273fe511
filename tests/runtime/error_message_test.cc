/*
 * Checks error_message() against a fixture of exact texts in both directions: a number in the
 * fixture must give its text, and a tested number outside it must give "Error N". load_table()
 * reads the fixture afresh for each test that needs it and reports bad lines as failures without
 * stopping the read.
 */
#include "runtime/error_message.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

// tests/fixtures/error_table.txt: one "number<TAB>message" line per row of
// the message table, taken from the table text as written.
std::map<int, std::string> load_table() {
  std::map<int, std::string> table;
  std::ifstream in(std::string(KELDRUN_FIXTURES_DIR) + "/error_table.txt");
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      ADD_FAILURE() << "bad fixture line: " << line;
      continue;
    }
    char* end = nullptr;
    long number = strtol(line.c_str(), &end, 10);
    // The number must run right up to the tab: "12x" before it would stop strtol at the x and fail
    // here.
    EXPECT_EQ(end, line.c_str() + tab) << line;
    // emplace keeps the first text for a number, so a repeated row changes nothing and is only
    // reported.
    bool fresh =
        table.emplace(static_cast<int>(number), line.substr(tab + 1)).second;
    EXPECT_TRUE(fresh) << "duplicate number in fixture: " << number;
  }
  return table;
}

std::string formatted(int number) { return "Error " + std::to_string(number); }

TEST(ERROR_MESSAGE, EveryRowOfTheTableHasItsExactText) {
  std::map<int, std::string> table = load_table();
  // A fixture that can't be opened gives an empty map, and the loop below would then pass without
  // checking anything.
  ASSERT_EQ(table.size(), 144u);
  for (const auto& row : table) {
    EXPECT_EQ(error_message(row.first), row.second) << "number " << row.first;
  }
}

TEST(ERROR_MESSAGE, KnownTextsIncludingTheTypo) {
  const struct {
    int number;
    const char* text;
  } rows[] = {
      {0, "Success"},
      {-112, "unexpected XML tag or syntax"},
      {-139, "gets()/fgets() failedj"},
      {-225, "file name is empty or has '..'"},
      {-240, "stat() failed"},
      {404, "HTTP file not found"},
      {504, "HTTP gateway timeout"},
  };
  for (const auto& row : rows) {
    EXPECT_STREQ(error_message(row.number), row.text) << row.number;
  }
}

// Catches a row in the code that the table does not have, and a gap filled.
TEST(ERROR_MESSAGE, NumbersOutsideTheTableAreFormatted) {
  std::map<int, std::string> table = load_table();
  const int gaps[] = {-141, -142, -177, -221, -228, -233, -234};
  for (int gap : gaps) {
    EXPECT_EQ(table.count(gap), 0u) << gap;
    EXPECT_EQ(error_message(gap), formatted(gap));
  }
  int formatted_count = 0;
  for (int number = -1000; number <= 1000; number++) {
    if (table.count(number)) continue;
    ASSERT_EQ(error_message(number), formatted(number));
    formatted_count++;
  }
  // -1000 to 1000 is 2001 numbers, so 1857 are formatted, which holds only if all 144 rows lie in
  // that range.
  EXPECT_EQ(formatted_count, 2001 - 144);
  EXPECT_STREQ(error_message(INT_MIN), "Error -2147483648");
  EXPECT_STREQ(error_message(INT_MAX), "Error 2147483647");
}

}  // namespace
