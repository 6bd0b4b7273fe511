// The shared block of eight one-message mailboxes between the client and
// the application, and the one holder of the attached block. The client
// creates the block (System V segment or the file orvik_mmap_file); the
// application attaches it at start-up. The segment operations the client
// uses are here too, for tools and tests that play the client.
#ifndef KELDRUN_RUNTIME_CHANNELS_H_
#define KELDRUN_RUNTIME_CHANNELS_H_

#include <cstddef>
#include <cstdint>

constexpr int kMessageSize = 1024;       // one mailbox, flag included
constexpr int kChannelBlockSize = 8192;  // eight mailboxes

// One mailbox. Only the sender sets `full`, only the receiver clears it;
// the text is written before the flag is set and read before it is cleared.
struct MessageSlot {
  char full;                    // 0 empty, otherwise holds a message
  char text[kMessageSize - 1];  // NUL-terminated, at most 1022 characters
};

// Directions are seen from the application.
struct ChannelBlock {
  MessageSlot control_in;   // suspend, resume, quit, abort, reread, network
  MessageSlot unused_1;     // not used by the application
  MessageSlot unused_2;     // not used by the application
  MessageSlot display_out;  // web graphics URL, remote desktop address
  MessageSlot liveness_in;  // heartbeat, wss, max_wss, suspend_network
  MessageSlot status_out;   // status reports
  MessageSlot trickle_out;  // trickle and upload notices
  MessageSlot trickle_in;   // trickle-down and upload status notices
};
static_assert(sizeof(ChannelBlock) == kChannelBlockSize, "mailbox layout");

// The attached block, or null (standalone: no channels). Any thread; the
// holder is only changed by the main thread while the timer thread is not
// running (start-up, tests).
ChannelBlock* channel_block();

// Attaches the System V segment of `key` (at least 8192 bytes) as the
// channel block. 0; ERR_SHMGET (-144) when no such segment exists (after
// perror "shmget in attach_shmem"); ERR_SHMAT (-146) when it cannot be
// attached (after perror "shmat"). Main thread.
int attach_shmem(int key);
// The same without touching the holder: the segment of `key` with at least
// `size` bytes, attached at `*address`.
int attach_shmem(int key, size_t size, void** address);

// Maps the file `path` shared read-write as the channel block. 0, or
// ERR_SHMGET when the file cannot be opened read-write, its size cannot be
// read, it is smaller than the block, or the mapping fails. Main thread.
int map_shared_file(const char* path);
// Maps the whole of `path` (any size above 0) without touching the holder;
// `*size` gets its length for unmap_shared_file. Same errors.
int map_shared_file(const char* path, void** address, size_t* size);

// Detaches or unmaps the held block and clears the holder. Main thread,
// never while the timer thread runs.
void drop_channels();

// False when the slot is full; otherwise copies `text` (cut to 1022
// characters), sets the full flag and returns true.
bool post_message(MessageSlot& slot, const char* text);
// Copies `text` and sets the full flag whatever the slot held.
void post_message_replacing(MessageSlot& slot, const char* text);
// False when the slot is empty; otherwise copies the text into `buffer`
// (`size` bytes, at most 1022 characters; the slot is read bounded even
// when it holds no terminator), clears the full flag and returns true.
bool take_message(MessageSlot& slot, char* buffer, int size);
// Zeroes the whole block.
void clear_all_channels(ChannelBlock* block);

// Client side. Creates the segment of `key` with mode 0666 (0600 when that
// fails), gives it group `group_id` when not 0, then attaches it at
// `*address`. 0, ERR_SHMGET, or the errors of attach_shmem.
int make_shmem_segment(int key, int size, int group_id, void** address);
// 0 when no segment has `key` or it is marked for removal; -145 when its
// attributes cannot be read or the removal is refused.
int remove_shmem_segment(int key);
// Prints the segment's key, id, size and attach count to stdout; ERR_SHMGET
// when there is none.
int show_shmem_segment(int key);
// Detaches a segment attached at `address`.
void release_shmem_segment(void* address);
// Creates `path` (mode 0666) or opens it, extends it to `size` bytes when
// shorter, and maps it shared read-write at `*address`. 0, or ERR_SHMGET for
// size 0 or when opening, examining or mapping fails.
int make_shared_file(const char* path, int size, void** address);
// Unmaps a mapping made by make_shared_file or map_shared_file.
void unmap_shared_file(void* address, size_t size);

#endif  // KELDRUN_RUNTIME_CHANNELS_H_
