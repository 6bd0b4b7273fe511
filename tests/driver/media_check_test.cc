/*
 * Checks that the media check lets a run go on only when the images the VM's settings call for are
 * present as files in the slot directory. Each case lays out files, links or directories, calls
 * check_media on a recording VM, and compares the returned step and the captured log. The first
 * test goes through the combinations of ISO and cache disk, the second through what counts as a
 * file.
 */
#include "driver/media_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/slot_dir.h"
#include "tests/vm/recording_vm.h"
#include "util/error_numbers.h"

namespace {

class MEDIA_CHECK_TEST : public SLOT_DIR_TEST {};

TEST_F(MEDIA_CHECK_TEST, NamesTheFirstMissingMediumAndFinishes) {
  // The settings decide which files matter. "ISO missing" has the disk image in place and still
  // fails, while "ISO and cache" passes without it.
  const struct {
    const char* name;
    bool iso, cache;
    std::vector<const char*> present;  // files made in the slot
    const char* error;                 // the ERROR line's message; "" when none
  } rows[] = {
      {"disk there", false, false, {"vm_image_3.vdi"}, ""},
      {"disk missing",
       false,
       false,
       {},
       "ERROR: Missing disk image 'vm_image_3.vdi' in the slot directory."},
      // Under contextualisation the disk image is not attached.
      {"ISO alone", true, false, {"vm_isocontext.iso"}, ""},
      {"ISO missing",
       true,
       false,
       {"vm_image_3.vdi"},
       "ERROR: Missing ISO image 'vm_isocontext.iso' in the slot directory."},
      {"cache missing",
       true,
       true,
       {"vm_isocontext.iso"},
       "ERROR: Missing cache disk image 'vm_cache.vdi' in the slot "
       "directory."},
      {"ISO and cache", true, true, {"vm_isocontext.iso", "vm_cache.vdi"}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one slot, so images from the previous row are removed first. unlink fails for
    // a name that is not there, which does no harm here.
    for (const char* f :
         {"vm_image_3.vdi", "vm_isocontext.iso", "vm_cache.vdi"}) {
      unlink(f);
    }
    for (const char* f : row.present) write_file(f, "image");
    RECORDING_VM vm;
    vm.disk_file = "vm_image_3.vdi";
    vm.iso_file = "vm_isocontext.iso";
    vm.cache_file = "vm_cache.vdi";
    vm.enable_isocontextualization = row.iso;
    vm.enable_cache_disk = row.cache;
    STDERR_CAPTURE capture;
    NEXT_STEP step = check_media(vm);
    std::string err = capture.stop();
    if (*row.error) {
      EXPECT_EQ(step.kind, STEP_KIND::FINISH);
      EXPECT_EQ(step.status, ERR_FOPEN);
      // The message follows a log prefix ending in "): ", so only the tail is searched for. The
      // newline makes sure nothing comes after it.
      EXPECT_NE(err.find(std::string("): ") + row.error + "\n"),
                std::string::npos)
          << err;
    } else {
      EXPECT_EQ(step.kind, STEP_KIND::GO_ON);
      EXPECT_EQ(err, "");
    }
  }
}

TEST_F(MEDIA_CHECK_TEST, LinksAreFollowedAndADirectoryIsNoImage) {
  RECORDING_VM vm;
  vm.disk_file = "vm_image.vdi";
  write_file("guest.img", "image");
  // A relative link target is resolved from the link's own directory, so this points at guest.img
  // in the slot.
  ASSERT_EQ(symlink("guest.img", "vm_image.vdi"), 0);
  EXPECT_EQ(check_media(vm).kind, STEP_KIND::GO_ON);

  ASSERT_EQ(unlink("guest.img"), 0);  // the link now dangles
  STDERR_CAPTURE dangling;
  EXPECT_EQ(check_media(vm).status, ERR_FOPEN);
  EXPECT_NE(dangling.stop().find("'vm_image.vdi'"), std::string::npos);

  // The dangling link has to go first: mkdir fails when the name is taken, even by a link that
  // leads nowhere.
  ASSERT_EQ(unlink("vm_image.vdi"), 0);
  ASSERT_EQ(mkdir("vm_image.vdi", 0700), 0);
  // Starts only after the first capture was stopped, so the two never overlap on stderr.
  STDERR_CAPTURE directory;
  // The name exists now, so a bare existence test would let it through; a directory must count as
  // a missing image.
  EXPECT_EQ(check_media(vm).status, ERR_FOPEN);
  EXPECT_NE(directory.stop().find("'vm_image.vdi'"), std::string::npos);
}

}  // namespace
