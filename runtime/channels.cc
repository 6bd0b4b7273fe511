/*
 * Attaches a block of mailboxes from a System V segment or a mapped file, keeps it in one holder,
 * and passes text through its slots. The one-argument attach functions call the longer overloads
 * and record the result with hold(); drop_channels() later undoes whichever attachment was made.
 * Addresses from the longer overloads and from the make functions are the caller's to release.
 * Posting and taking use no lock: the full flag alone hands a slot's text from one side to the
 * other.
 */
#include "runtime/channels.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "util/error_numbers.h"

namespace {

constexpr int kErrShmctl = -145;  // a segment's attributes or removal refused

enum CHANNEL_KIND { NO_CHANNELS, SHMEM_CHANNELS, FILE_CHANNELS };

// The attached block and how to let it go. The block pointer is atomic
// because the timer thread reads it; the rest only the main thread touches.
struct CHANNEL_HOLDER {
  std::atomic<ChannelBlock*> block{nullptr};
  CHANNEL_KIND kind = NO_CHANNELS;
  size_t mapped_size = 0;  // bytes mapped, for a file block
};

CHANNEL_HOLDER holder;

// Does not release a block already held, so drop_channels() has to come first when there is one.
void hold(void* address, CHANNEL_KIND kind, size_t size) {
  holder.kind = kind;
  holder.mapped_size = size;
  holder.block.store(static_cast<ChannelBlock*>(address));
}

// Copies at most 1022 characters out of `text`, which may lack a
// terminator; the destination holds `size` bytes.
void copy_message(char* dst, const char* text, int size) {
  // With size 0, size - 1 would become a huge size_t below and the copy would go unbounded.
  if (size <= 0) return;
  size_t n = strnlen(text, kMessageSize - 2);
  // Keeps one byte for the terminator: 50 characters into a 10-byte buffer copy 9 and put the NUL
  // at index 9.
  if (n > static_cast<size_t>(size - 1)) n = size - 1;
  memcpy(dst, text, n);
  dst[n] = 0;
}

}  // namespace

ChannelBlock* channel_block() { return holder.block.load(); }

int attach_shmem(int key, size_t size, void** address) {
  int id = shmget(key, size, 0);
  if (id < 0) {
    perror("shmget in attach_shmem");
    return ERR_SHMGET;
  }
  void* p = shmat(id, nullptr, 0);
  // shmat reports failure as the address -1, not as null.
  if (p == reinterpret_cast<void*>(-1)) {
    perror("shmat");
    return ERR_SHMAT;
  }
  *address = p;
  return 0;
}

int attach_shmem(int key) {
  void* p = nullptr;
  // Asking for the whole block refuses a smaller segment, which the timer
  // thread would otherwise read past.
  int rc = attach_shmem(key, sizeof(ChannelBlock), &p);
  if (rc) return rc;
  hold(p, SHMEM_CHANNELS, sizeof(ChannelBlock));
  return 0;
}

int map_shared_file(const char* path, void** address, size_t* size) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return ERR_SHMGET;
  struct stat st;
  // An empty file is refused here because mmap does not accept a length of 0.
  if (fstat(fd, &st) < 0 || st.st_size <= 0) {
    close(fd);
    return ERR_SHMGET;
  }
  size_t length = static_cast<size_t>(st.st_size);
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (p == MAP_FAILED) return ERR_SHMGET;
  *address = p;
  *size = length;
  return 0;
}

int map_shared_file(const char* path) {
  void* p = nullptr;
  size_t size = 0;
  int rc = map_shared_file(path, &p, &size);
  if (rc) return rc;
  if (size < sizeof(ChannelBlock)) {
    // Touching the missing pages would raise SIGBUS.
    munmap(p, size);
    return ERR_SHMGET;
  }
  // The file's full length is kept, even beyond the block, since munmap must cover the whole
  // mapping.
  hold(p, FILE_CHANNELS, size);
  return 0;
}

void drop_channels() {
  // The exchange leaves null behind, so a second call releases nothing.
  ChannelBlock* block = holder.block.exchange(nullptr);
  if (block && holder.kind == SHMEM_CHANNELS) shmdt(block);
  if (block && holder.kind == FILE_CHANNELS) {
    munmap(block, holder.mapped_size);
  }
  holder.kind = NO_CHANNELS;
  holder.mapped_size = 0;
}

bool post_message(MessageSlot& slot, const char* text) {
  // Acquire pairs with the release store in take_message: the text is overwritten only after the
  // receiver has finished copying it.
  if (__atomic_load_n(&slot.full, __ATOMIC_ACQUIRE)) return false;
  post_message_replacing(slot, text);
  return true;
}

void post_message_replacing(MessageSlot& slot, const char* text) {
  copy_message(slot.text, text, sizeof(slot.text));
  __atomic_store_n(&slot.full, 1, __ATOMIC_RELEASE);
}

bool take_message(MessageSlot& slot, char* buffer, int size) {
  if (!__atomic_load_n(&slot.full, __ATOMIC_ACQUIRE)) return false;
  copy_message(buffer, slot.text, size);
  // The message is consumed even when `buffer` was too small for it; the part cut off cannot be
  // read again.
  __atomic_store_n(&slot.full, 0, __ATOMIC_RELEASE);
  return true;
}

void clear_all_channels(ChannelBlock* block) {
  memset(block, 0, sizeof(*block));
}

int make_shmem_segment(int key, int size, int group_id, void** address) {
  // Without IPC_EXCL an existing segment of this key is reused, contents included.
  int id = shmget(key, size, IPC_CREAT | 0666);
  if (id < 0) id = shmget(key, size, IPC_CREAT | 0600);
  if (id < 0) {
    perror("shmget");
    fprintf(stderr, "shmem size: %d\n", size);
    return ERR_SHMGET;
  }
  if (group_id) {
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) < 0) {
      perror("shmget: shmctl STAT");
      return ERR_SHMGET;
    }
    // IPC_SET writes owner, group and mode together, so the values just read keep the other two
    // unchanged.
    ds.shm_perm.gid = group_id;
    if (shmctl(id, IPC_SET, &ds) < 0) {
      perror("shmget: shmctl IPC_SET");
      return ERR_SHMGET;
    }
  }
  return attach_shmem(key, size, address);
}

int remove_shmem_segment(int key) {
  // Size 0 matches a segment of whatever size.
  int id = shmget(key, 0, 0);
  if (id < 0) return 0;
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) < 0) {
    perror("shmctl STAT");
    return kErrShmctl;
  }
  // The memory itself goes only when the last attached process detaches.
  if (shmctl(id, IPC_RMID, &ds) < 0) {
    perror("shmctl RMID");
    return kErrShmctl;
  }
  return 0;
}

int show_shmem_segment(int key) {
  int id = shmget(key, 0, 0);
  if (id < 0) return ERR_SHMGET;
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) < 0) return ERR_SHMGET;
  printf("shmem key: %x\t\tid: %d, size: %d, nattach: %d\n",
         static_cast<unsigned>(key), id, static_cast<int>(ds.shm_segsz),
         static_cast<int>(ds.shm_nattch));
  return 0;
}

void release_shmem_segment(void* address) { shmdt(address); }

int make_shared_file(const char* path, int size, void** address) {
  if (size <= 0) return ERR_SHMGET;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return ERR_SHMGET;
  struct stat st;
  if (fstat(fd, &st) < 0) {
    close(fd);
    return ERR_SHMGET;
  }
  if (st.st_size < size) {
    char zero = 0;
    // One byte at the last offset extends the file: for size 8192 it lands at 8191, and the gap
    // before it reads as zeros. A longer file is not cut.
    if (pwrite(fd, &zero, 1, size - 1) != 1) {
      close(fd);
      return ERR_SHMGET;
    }
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return ERR_SHMGET;
  *address = p;
  return 0;
}

// `size` is the length that map_shared_file returned or that make_shared_file was given.
void unmap_shared_file(void* address, size_t size) { munmap(address, size); }
