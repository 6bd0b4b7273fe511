// The client's side of the shared block: eight one-message mailboxes of 1024
// bytes, a full flag followed by the text. Written from the layout alone,
// without the program's channel code, so that a layout fault on either side
// shows up as a lost or garbled message.
#ifndef KELDRUN_TOOLS_CLIENTSIM_MAILBOX_H_
#define KELDRUN_TOOLS_CLIENTSIM_MAILBOX_H_

#include <cstdint>
#include <string>

constexpr int MAILBOX_COUNT = 8;
constexpr int MAILBOX_SIZE = 1024;
constexpr int CHANNEL_BLOCK_SIZE = MAILBOX_COUNT * MAILBOX_SIZE;
constexpr int MAILBOX_TEXT_MAX = MAILBOX_SIZE - 2;  // characters, without NUL

// Mailbox numbers; "in" and "out" as the application sees them.
enum MAILBOX {
  CONTROL_IN = 0,
  DISPLAY_OUT = 3,
  LIVENESS_IN = 4,
  STATUS_OUT = 5,
  TRICKLE_OUT = 6,
  TRICKLE_IN = 7,
};

// "control_in", "status_out", ...; "mailbox_1" for the unused ones.
const char* mailbox_name(int mailbox);

// Posts `text` (cut to MAILBOX_TEXT_MAX) when the mailbox is empty; false
// when it still holds a message. The text is in place before the flag is set.
bool mailbox_post(char* block, int mailbox, const std::string& text);
// Posts `text` whatever the mailbox held.
void mailbox_replace(char* block, int mailbox, const std::string& text);
// Takes the message of a full mailbox into `text` and empties it; false when
// it is empty.
bool mailbox_take(char* block, int mailbox, std::string* text);
// True while the mailbox holds a message.
bool mailbox_full(const char* block, int mailbox);

// The client's shared block: a System V segment, or the file
// `orvik_mmap_file` mapped shared when the key is -1.
struct CLIENT_SEGMENT {
  int32_t key = 0;        // key written into init_data.xml; -1 for the file
  int shmid = -1;         // segment id, -1 when none
  std::string mmap_path;  // absolute path of the mapped file, "" when none
  char* block = nullptr;  // CHANNEL_BLOCK_SIZE bytes, zeroed at creation
};

// Creates a fresh segment and attaches it. `key` 0 picks an unused key, -1
// creates `dir`/orvik_mmap_file instead, any other key must be unused.
// Returns 0, -EEXIST when the key is taken, or another -errno; `error` then
// holds a line for the user.
int create_segment(int32_t key, const std::string& dir, CLIENT_SEGMENT* seg,
                   std::string* error);
// Detaches and removes the segment (or unmaps and deletes the file); safe to
// call twice. Returns 0 or -errno of the removal.
int remove_segment(CLIENT_SEGMENT* seg);
// True when a System V segment with `key` exists.
bool segment_exists(int32_t key);

#endif  // KELDRUN_TOOLS_CLIENTSIM_MAILBOX_H_
