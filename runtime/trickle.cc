/*
 * Passes trickle messages between the application and the client through files in the slot, with
 * flags and short mailbox notices saying when to look. Outgoing, orvik_send_trickle_up writes the
 * file and sets a flag that post_trickle_notices later turns into a message. Incoming,
 * handle_trickle_in sets a flag that lets take_trickle_down search the directory.
 */
#include "runtime/trickle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/channels.h"
#include "runtime/runtime_state.h"
#include "runtime/upload.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

constexpr char kTrickleUpFile[] = "trickle_up.xml";

}  // namespace

TRICKLE_STATE& trickle_state() {
  // Never destroyed: the timer thread may tick while exit() runs.
  static TRICKLE_STATE* state = new TRICKLE_STATE;
  return *state;
}

void reset_trickle_state() {
  TRICKLE_STATE& ts = trickle_state();
  ts.trickle_up_pending = false;
  ts.upload_pending = false;
  ts.trickle_up_announced = false;
  ts.trickle_in_watched = false;
  // Starts true so that the first query searches the directory without waiting for a notice, and
  // finds files that were already there.
  ts.trickle_down_pending = true;
}

bool trickle_up_waiting() {
  if (runtime_state().standalone) return false;
  struct stat status;
  // lstat does not follow links, so a symbolic link of this name does not count as a waiting
  // trickle.
  if (lstat(kTrickleUpFile, &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  TRICKLE_STATE& ts = trickle_state();
  // Left by a run that ended before the client took it: only a notice
  // makes the client look.
  if (!ts.trickle_up_announced.exchange(true)) ts.trickle_up_pending = true;
  return true;
}

int orvik_send_trickle_up(const char* variety, const char* message) {
  if (trickle_up_waiting()) return ERR_RETRY;
  FILE* file = fopen_retry(kTrickleUpFile, "wb");
  if (!file) return ERR_FOPEN;
  fprintf(file, "<variety>%s</variety>\n", variety ? variety : "");
  size_t length = message ? strlen(message) : 0;
  // An empty message skips fwrite, which would return 0 for a zero length and look like a failure.
  bool whole = !length || fwrite(message, length, 1, file) == 1;
  // Buffered data may reach the disk only here, so a full disk can first show up as a failed
  // close.
  if (fclose(file)) whole = false;
  if (!whole) {
    // A cut trickle must neither reach the client nor hold back the next.
    unlink(kTrickleUpFile);
    return ERR_WRITE;
  }
  trickle_state().trickle_up_announced = true;
  trickle_state().trickle_up_pending = true;
  return 0;
}

bool take_trickle_down(char* buffer, int size) {
  TRICKLE_STATE& ts = trickle_state();
  ts.trickle_in_watched = true;
  // Without a new notice the directory is not searched again, which keeps repeated queries cheap.
  // On false the buffer is left unchanged.
  if (!ts.trickle_down_pending) return false;
  char path[4096];
  absolute_path_of("", path);
  DIRECTORY_LISTING listing = nullptr;
  open_listing(path, listing);
  std::string name;
  bool found = false;
  while (!found && next_listing_entry(listing, name)) {
    found = name.find("trickle_down") != std::string::npos;
  }
  close_listing(listing);
  // The pending flag stays set after a find, so the next call searches again and can return the
  // same name while the file is still there.
  if (found) {
    copy_bounded(buffer, name.c_str(), size);
    return true;
  }
  ts.trickle_down_pending = false;
  return false;
}

void post_trickle_notices() {
  TRICKLE_STATE& ts = trickle_state();
  bool trickle = ts.trickle_up_pending;
  bool upload = ts.upload_pending;
  ChannelBlock* block = channel_block();
  if (!(trickle || upload) || runtime_state().standalone || !block) return;
  // Both notices share one message, so a single free slot is enough to send them together.
  char notice[kMessageSize] = "";
  if (trickle)
    append_bounded(notice, "<have_new_trickle_up/>\n", sizeof(notice));
  if (upload) {
    append_bounded(notice, "<have_new_upload_file/>\n", sizeof(notice));
  }
  if (!post_message(block->trickle_out, notice)) return;
  // Only what went out is cleared: a request made since then stays pending.
  if (trickle) ts.trickle_up_pending = false;
  if (upload) ts.upload_pending = false;
}

void handle_trickle_in(const char* message) {
  if (strstr(message, "<have_trickle_down/>")) {
    trickle_state().trickle_down_pending = true;
  }
  if (strstr(message, "<upload_file_status/>")) handle_upload_file_status();
}
