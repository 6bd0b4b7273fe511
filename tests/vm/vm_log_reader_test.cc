/*
 * Reads a VBox.log that the tests grow, replace, empty or remove between reads. One cursor is
 * carried from read to read, so what next() returns depends on the reads before it.
 */
#include "vm/vm_log_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/slot_dir.h"
#include "util/error_numbers.h"

namespace {

class VM_LOG_READER_TEST : public SLOT_DIR_TEST {
 protected:
  void append(const std::string& text) {
    // Append mode creates the file if it is missing; closing it flushes the text before the next
    // read.
    FILE* f = fopen("VBox.log", "ab");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  // The text of the next read of at most `limit` bytes.
  std::string next(size_t limit = 1000) {
    EXPECT_EQ(read_new_log_lines("VBox.log", limit, cursor, read), 0);
    return read.text;
  }
  LOG_CURSOR cursor;
  LOG_READ read;
};

TEST_F(VM_LOG_READER_TEST, HandsOutEachWholeLineOnce) {
  append("a\nb\npart");
  EXPECT_EQ(next(), "a\nb\n");
  EXPECT_EQ(next(), "");  // the open line waits
  append("ial\nc\n");
  EXPECT_EQ(next(), "partial\nc\n");
  EXPECT_EQ(read.skipped, 0u);
  EXPECT_FALSE(read.started_over);
}

TEST_F(VM_LOG_READER_TEST, BurstAboveTheLimitKeepsItsNewestLines) {
  append("old\n");
  EXPECT_EQ(next(), "old\n");
  append("first\nsecond\nthird\n");  // 19 bytes
  EXPECT_EQ(next(10), "third\n");
  // "first\n" and "second\n" are 6 + 7 = 13 bytes. The last 10 bytes begin inside "second", so
  // that line is dropped whole.
  EXPECT_EQ(read.skipped, 13u);
  EXPECT_EQ(next(10), "");
  // One open line longer than the limit is taken as it is.
  append(std::string(12, 'x'));
  EXPECT_EQ(next(10), std::string(10, 'x'));
}

TEST_F(VM_LOG_READER_TEST, ReplacedOrShorterLogIsReadFromItsStart) {
  struct ROW {
    const char* name;
    bool replace;  // a new file (another inode), else truncated in place
  } rows[] = {{"rotated", true}, {"truncated", false}};
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.name);
    remove("VBox.log");
    cursor = LOG_CURSOR();
    append("one run's log\nwith two lines\n");
    EXPECT_EQ(next(), "one run's log\nwith two lines\n");
    if (row.replace) {
      // Renaming keeps the old inode in use, so the new file cannot get the same number.
      ASSERT_EQ(rename("VBox.log", "VBox.log.1"), 0);
    } else {
      // The inode stays the same here, so only the size can tell: 9 new bytes against 29 already
      // read.
      FILE* f = fopen("VBox.log", "wb");
      ASSERT_NE(f, nullptr);
      fclose(f);
    }
    append("the next\n");
    EXPECT_EQ(next(), "the next\n");
    EXPECT_TRUE(read.started_over);
  }
}

TEST_F(VM_LOG_READER_TEST, MissingLogKeepsTheCursor) {
  append("a\n");
  next();
  // The read above moved the cursor, so a reset to its initial state would show.
  LOG_CURSOR before = cursor;
  ASSERT_EQ(remove("VBox.log"), 0);
  EXPECT_EQ(read_new_log_lines("VBox.log", 1000, cursor, read), ERR_NOT_FOUND);
  EXPECT_EQ(cursor.offset, before.offset);
  EXPECT_EQ(cursor.inode, before.inode);
}

}  // namespace
