/*
 * Tests how a name in the slot directory is resolved to a path: a link file yields the path inside
 * its soft_link element, and other names come back unchanged. Both the string form and the bounded
 * buffer form are covered.
 */
#include "initdata/slot_links.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/slot_dir.h"
#include "util/error_numbers.h"

namespace {

class SLOT_FILE_TEST : public SLOT_DIR_TEST {};

TEST_F(SLOT_FILE_TEST, ResolvesLinkFilesAndKeepsOtherNames) {
  // In the row with 480 spaces the element is 25 characters long and ends at 505, within the 511
  // that are looked at.
  struct {
    std::string content;
    std::string path;
  } cases[] = {
      {"<soft_link>/proj/file_1.dat</soft_link>\n", "/proj/file_1.dat"},
      {"<soft_link>  ../../projects/a b.vdi  </soft_link>",
       "../../projects/a b.vdi"},
      {"<soft_link>\n/proj/x\n</soft_link>\n", "input"},
      {"<soft_link>/p/x&amp;y</soft_link>", "/p/x&y"},
      {"plain data\n<soft_link>/proj/x</soft_link>\n", "input"},
      {"<soft_link>/proj/never_closed", "input"},
      // Only the first 511 characters of the first line are looked at.
      {std::string(511, ' ') + "<soft_link>/proj/x</soft_link>", "input"},
      {std::string(480, ' ') + "<soft_link>/p</soft_link>", "/p"},
      {"", "input"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    write_file("input", c.content);
    // A stale value shows that the path is also overwritten when the name is no link.
    std::string path = "old";
    EXPECT_EQ(resolve_slot_file("input", path), 0);
    EXPECT_EQ(path, c.path);
  }
}

TEST_F(SLOT_FILE_TEST, SymbolicLinkIsTheNameItself) {
  // The target holds link text; a link is never read through.
  write_file("target", "<soft_link>/elsewhere</soft_link>\n");
  ASSERT_EQ(symlink("target", "input"), 0);
  ASSERT_EQ(symlink("missing", "dangling"), 0);
  std::string path;
  EXPECT_EQ(resolve_slot_file("input", path), 0);
  EXPECT_EQ(path, "input");
  EXPECT_EQ(resolve_slot_file("dangling", path), 0);
  EXPECT_EQ(path, "dangling");
}

TEST_F(SLOT_FILE_TEST, MissingFileAndNullName) {
  std::string path;
  EXPECT_EQ(resolve_slot_file("absent", path), 0);
  // A missing file is no error here; a null name is.
  EXPECT_EQ(path, "absent");
  EXPECT_EQ(resolve_slot_file(nullptr, path), ERR_NULL_POINTER);
  char out[16];
  EXPECT_EQ(resolve_slot_file(nullptr, out, sizeof(out)), ERR_NULL_POINTER);
}

TEST_F(SLOT_FILE_TEST, BufferFormCopiesBounded) {
  write_file("input", "<soft_link>/proj/dir/file</soft_link>\n");
  char out[16];
  memset(out, '#', sizeof(out));
  // Room for 8 gives 7 characters and the terminating null. The cut is not reported: the result is
  // still 0.
  EXPECT_EQ(resolve_slot_file("input", out, 8), 0);
  EXPECT_STREQ(out, "/proj/d");
  EXPECT_EQ(out[8], '#');
  EXPECT_EQ(resolve_slot_file("input", out, sizeof(out)), 0);
  EXPECT_STREQ(out, "/proj/dir/file");
}

}  // namespace
