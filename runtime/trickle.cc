#include "runtime/trickle.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/channels.h"
#include "runtime/runtime_state.h"
#include "runtime/upload.h"
#include "util/error_numbers.h"
#include "util/files.h"
#include "util/strings.h"

TRICKLE_STATE& trickle_state() {
  // Never destroyed: the timer thread may tick while exit() runs.
  static TRICKLE_STATE* state = new TRICKLE_STATE;
  return *state;
}

void reset_trickle_state() {
  TRICKLE_STATE& ts = trickle_state();
  ts.trickle_up_pending = false;
  ts.upload_pending = false;
  ts.trickle_in_watched = false;
  ts.trickle_down_pending = true;
}

int orvik_send_trickle_up(const char* variety, const char* message) {
  FILE* file = fopen_retry("trickle_up.xml", "wb");
  if (!file) return ERR_FOPEN;
  fprintf(file, "<variety>%s</variety>\n", variety ? variety : "");
  size_t length = message ? strlen(message) : 0;
  bool whole = !length || fwrite(message, length, 1, file) == 1;
  if (fclose(file)) whole = false;
  if (!whole) return ERR_WRITE;
  trickle_state().trickle_up_pending = true;
  return 0;
}

bool take_trickle_down(char* buffer, int size) {
  TRICKLE_STATE& ts = trickle_state();
  ts.trickle_in_watched = true;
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
