/*
 * Tests the mapping from a project URL to its directory, and from a link file to the file it names
 * inside that directory. Both functions fill a buffer supplied by the caller.
 */
#include "initdata/slot_links.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/slot_dir.h"

TEST(SLOT_LINKS_TEST, ProjectDirOfUrl) {
  // The scheme and the final slash go, and other separators become underscores, so
  // "a.example:8080/x y" gives "a.example_8080_x_y".
  const struct {
    const char* url;
    // The size includes the terminating zero: with 12, the 11 characters of "projects/vm" fit and
    // the rest is cut.
    int size;
    const char* want;
  } cases[] = {
      {"http://vm.example.org/project/", 256,
       "projects/vm.example.org_project"},
      {"https://a.example:8080/x y", 256, "projects/a.example_8080_x_y"},
      {"vm.example.org", 256, "projects/vm.example.org"},
      {"http://vm.example.org/project/", 12, "projects/vm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    char out[256];
    project_dir_of_url(c.url, out, c.size);
    EXPECT_STREQ(out, c.want);
  }
}

class PROJECT_FILE_OF_LINK_TEST : public SLOT_DIR_TEST {};

TEST_F(PROJECT_FILE_OF_LINK_TEST, NameInsideTheProjectOrEmpty) {
  const char kDir[] = "projects/vm.example.org";
  const struct {
    // The tag must open the file, and the path must match the directory up to a slash, so
    // "vm.example.orgx" is refused.
    const char* content;  // null: no file at all
    const char* want;
  } cases[] = {
      {"<soft_link>../../projects/vm.example.org/vm_image.vdi</soft_link>\n",
       "vm_image.vdi"},
      {"<soft_link>../../projects/vm.example.org/sub/a.xml</soft_link>",
       "sub/a.xml"},
      {"<soft_link>../../projects/other.org/vm_image.vdi</soft_link>\n", ""},
      {"<soft_link>../projects/vm.example.org/vm_image.vdi</soft_link>\n", ""},
      {"<soft_link>../../projects/vm.example.orgx/f</soft_link>\n", ""},
      {"../../projects/vm.example.org/vm_image.vdi\n", ""},
      {"\n<soft_link>../../projects/vm.example.org/f</soft_link>\n", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(missing)");
    // Removes the previous row's file, which the null row would otherwise still find.
    unlink("link");
    if (c.content) write_file("link", c.content);
    // The old content proves that a refused link clears the buffer.
    char out[256] = "stale";
    project_file_of_link(kDir, "link", out, sizeof(out));
    EXPECT_STREQ(out, c.want);
  }

  // A symbolic link is not a link file, whatever its target holds.
  write_file("target",
             "<soft_link>../../projects/vm.example.org/f</soft_link>\n");
  ASSERT_EQ(symlink("target", "symbolic"), 0);
  char out[256] = "stale";
  project_file_of_link(kDir, "symbolic", out, sizeof(out));
  EXPECT_STREQ(out, "");
}
