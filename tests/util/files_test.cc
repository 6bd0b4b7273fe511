/*
 * Exercises the file helpers on real files, links, fifos and directories in the temporary slot
 * that SLOT_DIR_TEST enters, so relative paths are enough. Tests of the retry behaviour install a
 * MANUAL_CLOCK, which records sleeps and moves time forward itself, so pauses can be measured
 * without waiting. Cases that need another user, a resource limit or an exec run in a child
 * process, which keeps those changes out of the test process. The child reports through stderr or
 * its exit status, and the parent does the comparing.
 */
#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/manual_clock.h"
#include "tests/support/slot_dir.h"
#include "util/clock.h"
#include "util/error_numbers.h"

class FILES_TEST : public SLOT_DIR_TEST {};

namespace {

struct NOBODY_CALL {
  void (*body)();
};

// Runs `body` in a child process as "nobody" (as root every permission check
// passes) and returns what it reported on stderr. The slot is opened up so
// that nobody can enter it.
std::string run_as_nobody(void (*body)()) {
  chmod(".", 0755);
  NOBODY_CALL call = {body};
  CHILD_RESULT child = run_in_child(
      [](void* arg) {
        // The group goes first: once the user id is no longer root, setgid would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
          // When the switch is refused, this message takes the place of the report, so the
          // caller's comparison fails and shows it.
          fprintf(stderr, "cannot drop privileges");
          return;
        }
        static_cast<NOBODY_CALL*>(arg)->body();
      },
      &call);
  EXPECT_EQ(child.status, 0);
  return child.err;
}

// The status of `[ -e /proc/self/fd/<fd> ]` in a program started with exec:
// 0 when the descriptor was inherited, 1 when not.
int exec_status_testing_fd(int fd) {
  std::string check = "[ -e /proc/self/fd/" + std::to_string(fd) + " ]";
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", check.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails; 127 matches neither the 0 nor the 1 that callers compare with.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(FILES_TEST, EntryTestsFollowOrKeepLinks) {
  write_file("file", "x");
  ASSERT_EQ(mkdir("dir", 0755), 0);
  ASSERT_EQ(symlink("dir", "link_to_dir"), 0);
  ASSERT_EQ(symlink("file", "link_to_file"), 0);
  ASSERT_EQ(symlink("gone", "dangling"), 0);
  struct ROW {
    const char* path;
    bool exists, directory, link;
  };
  // Existence is judged through the link, so a dangling one is absent yet still a link; a link to
  // a directory does not count as a directory.
  const ROW rows[] = {
      {"file", true, false, false},       {"dir", true, true, false},
      {"link_to_dir", true, false, true}, {"link_to_file", true, false, true},
      {"dangling", false, false, true},   {"missing", false, false, false},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(path_exists(row.path), row.exists);
    EXPECT_EQ(is_directory(row.path), row.directory);
    EXPECT_EQ(is_link(row.path), row.link);
  }
}

TEST_F(FILES_TEST, SizeOfFileHandlesSizesBeyond4GiB) {
  FILE* f = fopen("big", "w");
  ASSERT_NE(f, nullptr);
  // The cast comes before the shift, as 5 * 2^30 = 5368709120 does not fit a 32-bit int. A size
  // cut to 32 bits would come out as 1073741824 and fail the comparison below.
  const off_t five_gib = static_cast<off_t>(5) << 30;
  ASSERT_EQ(ftruncate(fileno(f), five_gib), 0);  // sparse
  fclose(f);
  double size = -1;
  EXPECT_EQ(size_of_file("big", size), 0);
  EXPECT_EQ(size, 5368709120.0);
  write_file("small", "12345");
  EXPECT_EQ(size_of_file("small", size), 0);
  EXPECT_EQ(size, 5.0);
  EXPECT_EQ(size_of_file("missing", size), ERR_NOT_FOUND);
}

TEST_F(FILES_TEST, FopenRetryReadingMissingFileFailsWithoutPause) {
  MANUAL_CLOCK clock;
  // Neither mode creates a file, so waiting cannot help and no sleep may be recorded.
  EXPECT_EQ(fopen_retry("missing", "r"), nullptr);
  EXPECT_EQ(fopen_retry("missing", "r+"), nullptr);
  EXPECT_TRUE(clock.calls().empty());
}

TEST_F(FILES_TEST, FopenRetryGivesUpAfterOnePauseWhenNotInterrupted) {
  MANUAL_CLOCK clock;
  srand(1);  // a first rand() that is not 0, so the pause shows
  EXPECT_EQ(fopen_retry("no_dir/file", "w"), nullptr);
  EXPECT_EQ(clock.calls().size(), 1u);
  EXPECT_GT(clock.slept(), 0.0);
  EXPECT_LE(clock.slept(), 1.0);
  EXPECT_FALSE(path_exists("no_dir"));
}

TEST_F(FILES_TEST, FopenRetryDescriptorIsNotInherited) {
  FILE* f = fopen_retry("out", "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(exec_status_testing_fd(fileno(f)), 1);
  // The same check sees a descriptor that is inherited (dup clears the
  // close-on-exec flag).
  int copy = dup(fileno(f));
  EXPECT_EQ(exec_status_testing_fd(copy), 0);
  close(copy);
  fclose(f);
}

TEST_F(FILES_TEST, CopyFileContentsCopiesEveryChunk) {
  const std::string pattern = "0123456789abcdef";
  std::string big;
  while (big.size() < 2 * 65536 + 17) big += pattern;
  // 131089 is not a multiple of the 16-byte pattern: the loop overshoots to 131104 and this cuts
  // it to the exact length.
  big.resize(2 * 65536 + 17);
  const std::string rows[] = {"", "short text\n", big.substr(0, 65536), big};
  for (const std::string& content : rows) {
    SCOPED_TRACE(content.size());
    write_file("source", content);
    // Old content must be replaced whole: leftovers would show after the empty and the 11-byte
    // row.
    write_file("dest", "old content longer than the short one");
    EXPECT_EQ(copy_file_contents("source", "dest"), 0);
    EXPECT_TRUE(path_exists("dest"));
    EXPECT_EQ(read_file("dest"), content);
  }
}

TEST_F(FILES_TEST, CopyFileContentsFailures) {
  MANUAL_CLOCK clock;  // the failed open of a destination pauses
  write_file("source", "data");
  EXPECT_EQ(copy_file_contents("missing", "dest"), ERR_FOPEN);
  EXPECT_FALSE(path_exists("dest"));
  EXPECT_EQ(copy_file_contents("source", "no_dir/dest"), ERR_FOPEN);
  // With a file size limit of 0 nothing can be written: a large copy fails
  // on its first write, a small one only when the buffered bytes are
  // flushed on close.
  write_file("big", std::string(100000, 'x'));
  CHILD_RESULT child = run_in_child(
      [](void*) {
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit drops to 0; the hard limit stays, so the original can be put back
        // below without privileges.
        struct rlimit none = limit;
        none.rlim_cur = 0;
        // Writing past the limit raises SIGXFSZ, which by default ends the process; with it
        // ignored, the write returns an error instead.
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &none);
        int big = copy_file_contents("big", "dest");
        int small = copy_file_contents("source", "dest");
        setrlimit(RLIMIT_FSIZE, &limit);  // so that the report can be written
        fprintf(stderr, "%d %d", big, small);
      },
      nullptr);
  EXPECT_EQ(child.err,
            std::to_string(ERR_FWRITE) + " " + std::to_string(ERR_FWRITE));
}

TEST_F(FILES_TEST, CopyFileContentsNeverWritesThroughALinkOrIntoAFifo) {
  write_file("source", "data");
  write_file("target", "kept");
  ASSERT_EQ(mkdir("dir", 0755), 0);
  ASSERT_EQ(symlink("elsewhere/created", "dangling"), 0);
  // With this directory in place, an open that followed the dangling link would succeed and create
  // the file, which the check after the loop would catch.
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  ASSERT_EQ(symlink("target", "link"), 0);
  ASSERT_EQ(mkfifo("fifo", 0644), 0);  // no reader: an open would block
  for (const char* destination : {"dangling", "link", "fifo", "dir"}) {
    SCOPED_TRACE(destination);
    EXPECT_EQ(copy_file_contents("source", destination), ERR_FOPEN);
  }
  EXPECT_FALSE(path_exists("elsewhere/created"));
  EXPECT_EQ(read_file("target"), "kept");
  EXPECT_TRUE(is_link("dangling"));
}

TEST_F(FILES_TEST, MakeDirectoryUses0771WhateverTheUmask) {
  // Under this mask a plain mkdir with mode 0771 would give only 0700.
  mode_t previous = umask(077);
  EXPECT_EQ(make_directory("made"), 0);
  // umask returns the mask it replaces, so this one call both reads what make_directory left
  // behind and puts the test's own mask back.
  EXPECT_EQ(umask(previous), 077u);  // restored
  struct stat sb;
  ASSERT_EQ(stat("made", &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0771u);
  EXPECT_EQ(make_directory("made"), 0);
}

TEST_F(FILES_TEST, MakeDirectoryFailures) {
  ASSERT_EQ(mkdir("dir", 0755), 0);
  ASSERT_EQ(symlink("dir", "link"), 0);
  write_file("file", "x");
  // Even a link to a real directory is refused, though an existing directory itself is accepted.
  for (const char* path : {"link", "file", "no_dir/sub"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(make_directory(path), ERR_MKDIR);
  }
}

TEST_F(FILES_TEST, RemoveFileRetryDeletesAtOnce) {
  MANUAL_CLOCK clock;
  write_file("file", "x");
  EXPECT_EQ(remove_file_retry("file"), 0);
  EXPECT_FALSE(path_exists("file"));
  EXPECT_EQ(remove_file_retry("missing"), 0);
  EXPECT_TRUE(clock.calls().empty());
}

TEST_F(FILES_TEST, RemoveFileRetryInReadOnlyDirectoryGivesUpAfterFiveSeconds) {
  ASSERT_EQ(mkdir("ro", 0755), 0);
  write_file("ro/file", "x");
  // Deleting needs write permission on the directory, not on the file, so mode 0555 on "ro" makes
  // unlink fail for nobody.
  ASSERT_EQ(chmod("ro", 0555), 0);
  std::string report = run_as_nobody([] {
    // The clock and orvik_failed_file changed here are the child's own copies, so both are read in
    // the child and only the text crosses over.
    MANUAL_CLOCK clock;
    orvik_failed_file[0] = '\0';
    double start = clock.now();
    int rc = remove_file_retry("ro/file");
    fprintf(stderr, "%d %s %.3f", rc, orvik_failed_file, clock.now() - start);
  });
  int rc = 0;
  char failed[4096] = "";
  double elapsed = 0;
  ASSERT_EQ(sscanf(report.c_str(), "%d %4095s %lf", &rc, failed, &elapsed), 3)
      << report;
  EXPECT_EQ(rc, ERR_UNLINK);
  EXPECT_STREQ(failed, "ro/file");
  // Pauses of up to 2 s until 5 s have passed.
  EXPECT_GT(elapsed, 5.0);
  // The last pause may begin just short of 5 s and add up to 2 s more.
  EXPECT_LE(elapsed, 7.0);
  EXPECT_TRUE(path_exists("ro/file"));
}

TEST_F(FILES_TEST, LoadFileTextReadsHeadOrTail) {
  write_file("text", "0123456789");
  struct ROW {
    size_t max;
    bool tail;
    const char* expected;
  };
  // A max of 0 means no limit, and a max of 10 or more gives the whole text; 9 from the tail drops
  // just the first byte.
  const ROW rows[] = {
      {0, false, "0123456789"}, {0, true, "0123456789"},
      {4, false, "0123"},       {4, true, "6789"},
      {10, true, "0123456789"}, {11, true, "0123456789"},
      {9, true, "123456789"},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(testing::Message() << row.max << " tail " << row.tail);
    std::string out = "stale";
    EXPECT_EQ(load_file_text("text", out, row.max, row.tail), 0);
    EXPECT_EQ(out, row.expected);
  }
}

TEST_F(FILES_TEST, LoadFileTextStopsAtNulAndClearsOnFailure) {
  // The explicit length keeps the NUL and what follows it; built from the literal alone, the
  // string would end after "ab".
  write_file("nul", std::string("ab\0cd", 5));
  std::string out;
  EXPECT_EQ(load_file_text("nul", out), 0);
  EXPECT_EQ(out, "ab");
  out = "stale";
  EXPECT_EQ(load_file_text("missing", out), ERR_NOT_FOUND);
  EXPECT_EQ(out, "");
}

TEST_F(FILES_TEST, LoadFileTextOfUnreadableFileIsFopenError) {
  write_file("secret", "x");
  // The file exists but cannot be opened, which must be told apart from a missing one
  // (ERR_NOT_FOUND) and must still clear the output.
  ASSERT_EQ(chmod("secret", 0), 0);
  std::string report = run_as_nobody([] {
    std::string out = "stale";
    int rc = load_file_text("secret", out);
    fprintf(stderr, "%d [%s]", rc, out.c_str());
  });
  EXPECT_EQ(report, std::to_string(ERR_FOPEN) + " []");
}

TEST_F(FILES_TEST, AbsolutePathOfJoinsWorkingDirectory) {
  char out[4096];
  absolute_path_of("vm_image.vdi", out);
  EXPECT_EQ(std::string(out), slot + "/vm_image.vdi");
  absolute_path_of("", out);
  EXPECT_EQ(std::string(out), slot);
}

TEST_F(FILES_TEST, ListingSkipsNamesBeginningWithDot) {
  write_file(".hidden", "x");
  write_file("visible", "x");
  ASSERT_EQ(mkdir("sub", 0755), 0);
  DIRECTORY_LISTING listing = nullptr;
  ASSERT_NE(open_listing(".", listing), nullptr);
  std::vector<std::string> names;
  std::string name;
  while (next_listing_entry(listing, name)) names.push_back(name);
  EXPECT_FALSE(next_listing_entry(listing, name));
  close_listing(listing);
  EXPECT_EQ(listing, nullptr);
  // Directory entries come in no fixed order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "visible"}));
}

TEST_F(FILES_TEST, ListingOfMissingDirectoryIsEmpty) {
  DIRECTORY_LISTING listing = nullptr;
  EXPECT_EQ(open_listing("missing", listing), nullptr);
  std::string name = "unchanged";
  // After a failed open, asking for an entry and closing must both still work, and the name stays
  // as it was.
  EXPECT_FALSE(next_listing_entry(listing, name));
  EXPECT_EQ(name, "unchanged");
  close_listing(listing);
}
