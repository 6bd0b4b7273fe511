/*
 * Passes messages between the simulator and the program through shared memory, where each mailbox
 * is a flag byte followed by NUL-terminated text. The flag hands the slot over: the poster writes
 * the text and then sets it, the taker copies the text and then clears it, and release stores
 * paired with acquire loads make that order hold across processes. create_segment makes the block
 * from System V memory or a mapped file, and remove_segment undoes whichever of the two
 * CLIENT_SEGMENT records.
 */
#include "tools/clientsim/mailbox.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

char* flag_of(char* block, int mailbox) {
  return block + mailbox * MAILBOX_SIZE;
}

void put_text(char* block, int mailbox, const std::string& text) {
  char* slot = flag_of(block, mailbox);
  // At the limit of 1022 characters the text fills bytes 1 to 1022 and the NUL takes byte 1023,
  // the last of the slot.
  size_t n = text.size() < size_t(MAILBOX_TEXT_MAX) ? text.size()
                                                    : size_t(MAILBOX_TEXT_MAX);
  memcpy(slot + 1, text.data(), n);
  slot[1 + n] = '\0';
  // The other side may poll the flag at any moment: text first, then flag.
  __atomic_store_n(slot, char(1), __ATOMIC_RELEASE);
}

std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + strerror(err);
}

int create_mmap_file(const std::string& dir, CLIENT_SEGMENT* seg,
                     std::string* error) {
  std::string path = dir + "/orvik_mmap_file";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    int err = errno;
    *error = errno_text(path.c_str(), err);
    return -err;
  }
  int err = 0;
  // Growing the emptied file fills it with zero bytes, so the flags start out empty without a
  // memset.
  if (ftruncate(fd, CHANNEL_BLOCK_SIZE) != 0) err = errno;
  void* addr = MAP_FAILED;
  if (err == 0) {
    addr = mmap(nullptr, CHANNEL_BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED,
                fd, 0);
    if (addr == MAP_FAILED) err = errno;
  }
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (err != 0) {
    unlink(path.c_str());
    *error = errno_text(path.c_str(), err);
    return -err;
  }
  seg->key = -1;
  seg->mmap_path = path;
  seg->block = static_cast<char*>(addr);
  return 0;
}

// A key of our own process, so that parallel simulators rarely meet.
int32_t candidate_key(int attempt) {
  uint32_t k = 0x4b430000u ^ (uint32_t(getpid()) << 4) ^ uint32_t(attempt);
  // Clearing the top bit keeps the key from being negative, so it cannot be -1, which stands for
  // the mapped file. Process 1000 at attempt 3 gives 0x4b433e83.
  k &= 0x7fffffff;
  return int32_t(k == 0 ? 1 : k);  // 0 would be IPC_PRIVATE
}

}  // namespace

const char* mailbox_name(int mailbox) {
  static const char* const names[MAILBOX_COUNT] = {
      "control_in",  "mailbox_1",  "mailbox_2",   "display_out",
      "liveness_in", "status_out", "trickle_out", "trickle_in"};
  if (mailbox < 0 || mailbox >= MAILBOX_COUNT) return "?";
  return names[mailbox];
}

bool mailbox_full(const char* block, int mailbox) {
  return __atomic_load_n(block + mailbox * MAILBOX_SIZE, __ATOMIC_ACQUIRE) != 0;
}

bool mailbox_post(char* block, int mailbox, const std::string& text) {
  if (mailbox_full(block, mailbox)) return false;
  put_text(block, mailbox, text);
  return true;
}

void mailbox_replace(char* block, int mailbox, const std::string& text) {
  put_text(block, mailbox, text);
}

bool mailbox_take(char* block, int mailbox, std::string* text) {
  if (!mailbox_full(block, mailbox)) return false;
  const char* slot = flag_of(block, mailbox);
  // strnlen stays inside the slot even if the sender wrote no NUL. The flag is cleared only after
  // the copy, since the sender may refill the slot from then on.
  text->assign(slot + 1, strnlen(slot + 1, MAILBOX_SIZE - 1));
  __atomic_store_n(flag_of(block, mailbox), char(0), __ATOMIC_RELEASE);
  return true;
}

int create_segment(int32_t key, const std::string& dir, CLIENT_SEGMENT* seg,
                   std::string* error) {
  *seg = CLIENT_SEGMENT();
  if (key == -1) return create_mmap_file(dir, seg, error);
  int id = -1;
  int32_t used = key;
  for (int attempt = 0; attempt < 64 && id < 0; ++attempt) {
    if (key == 0) used = candidate_key(attempt);
    id = shmget(used, CHANNEL_BLOCK_SIZE, IPC_CREAT | IPC_EXCL | 0666);
    // IPC_EXCL turns an existing segment into EEXIST instead of sharing it. Only an automatically
    // picked key moves on to another attempt then; a given key is tried once.
    if (id < 0 && (errno != EEXIST || key != 0)) break;
  }
  if (id < 0) {
    int err = errno;
    *error = errno_text(("shmget key " + std::to_string(used)).c_str(), err);
    return -err;
  }
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    int err = errno;
    // A System V segment outlives the process that made it, so it would be left behind without
    // this.
    shmctl(id, IPC_RMID, nullptr);
    *error = errno_text("shmat", err);
    return -err;
  }
  seg->key = used;
  seg->shmid = id;
  seg->block = static_cast<char*>(addr);
  memset(seg->block, 0, CHANNEL_BLOCK_SIZE);
  return 0;
}

// The fields are reset so that a second call finds nothing to do and returns 0. A file or segment
// that is already gone does not count as a failure.
int remove_segment(CLIENT_SEGMENT* seg) {
  int result = 0;
  if (!seg->mmap_path.empty()) {
    if (seg->block) munmap(seg->block, CHANNEL_BLOCK_SIZE);
    if (unlink(seg->mmap_path.c_str()) != 0 && errno != ENOENT) result = -errno;
    seg->mmap_path.clear();
  } else if (seg->shmid >= 0) {
    if (seg->block) shmdt(seg->block);
    if (shmctl(seg->shmid, IPC_RMID, nullptr) != 0 && errno != EINVAL)
      result = -errno;
  }
  seg->shmid = -1;
  seg->block = nullptr;
  return result;
}

bool segment_exists(int32_t key) {
  // With size 0 and no flags shmget only looks the key up and creates nothing.
  return key != 0 && key != -1 && shmget(key, 0, 0) >= 0;
}
