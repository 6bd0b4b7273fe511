/*
 * Ties each medium file to its registry entry through a UUID that the file itself carries, in the
 * header of a VDI and in an extended attribute otherwise. open_medium records that UUID when it
 * registers a file, and medium_access_error later reads it again and compares the two as text. The
 * signature, not the file name, decides where the UUID is kept, so reading and writing must both
 * ask is_vdi first.
 */
#include "tools/vboxsim/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "tools/vboxsim/store.h"
#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

constexpr off_t kVdiSignatureAt = 64;
constexpr uint32_t kVdiSignature = 0xbeda107f;
constexpr off_t kVdiDiskSizeAt = 368;  // cbDisk of a 1.1 header
constexpr off_t kVdiUuidAt = 392;      // uuidCreate
constexpr char kUuidAttribute[] = "user.vboxsim.uuid";

bool is_vdi(int fd) {
  unsigned char b[4];
  // A file too short to hold the signature is simply not a VDI. pread leaves the file offset
  // alone, so callers can go on reading at fixed positions.
  if (pread(fd, b, 4, kVdiSignatureAt) != 4) return false;
  // Little-endian: the bytes 7f 10 da be give 0xbeda107f. The top byte is made unsigned before the
  // shift, since 0xbe << 24 does not fit a signed int.
  uint32_t sig = b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
  return sig == kVdiSignature;
}

// A VDI keeps its UUID as a little-endian GUID: the first three groups
// byte-swapped.
const int kGuidOrder[16] = {3, 2, 1,  0,  5,  4,  7,  6,
                            8, 9, 10, 11, 12, 13, 14, 15};

// Header bytes 78 56 34 12 come out as "12345678"; the dashes give the usual 8-4-4-4-12 grouping.
std::string guid_text(const unsigned char* b) {
  std::string t;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) t += '-';
    t += fmt("%02x", b[kGuidOrder[i]]);
  }
  return t;
}

// The inverse of guid_text, through the same order table. On false, `b` may be partly filled, so
// it must not be written to a file.
bool guid_bytes(const std::string& uuid, unsigned char* b) {
  std::string hex;
  for (char c : uuid) {
    if (c != '-') hex += c;
  }
  if (hex.size() != 32) return false;
  for (int i = 0; i < 16; ++i) {
    unsigned v = 0;
    if (sscanf(hex.substr(2 * i, 2).c_str(), "%2x", &v) != 1) return false;
    b[kGuidOrder[i]] = static_cast<unsigned char>(v);
  }
  return true;
}

}  // namespace

std::string file_uuid(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string uuid;
  if (is_vdi(fd)) {
    unsigned char b[16];
    if (pread(fd, b, 16, kVdiUuidAt) == 16) uuid = guid_text(b);
  } else {
    char buf[64];
    ssize_t n = fgetxattr(fd, kUuidAttribute, buf, sizeof buf);
    if (n > 0) {
      uuid.assign(buf, static_cast<size_t>(n));
    } else {
      uuid = new_uuid();
      // A UUID that could not be stored is dropped: the next look would make a different one, and
      // medium_access_error would report a mismatch.
      if (fsetxattr(fd, kUuidAttribute, uuid.data(), uuid.size(), 0) != 0) {
        uuid.clear();
      }
    }
  }
  close(fd);
  // set_file_uuid stores the attribute as given, while the registry comparison is case-sensitive.
  return to_lower(uuid);
}

int set_file_uuid(const std::string& path, const std::string& uuid) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = -1;
  unsigned char b[16];
  if (is_vdi(fd)) {
    // A malformed UUID fails before pwrite, leaving the header untouched.
    if (guid_bytes(uuid, b) && pwrite(fd, b, 16, kVdiUuidAt) == 16) rc = 0;
  } else if (fsetxattr(fd, kUuidAttribute, uuid.data(), uuid.size(), 0) == 0) {
    rc = 0;
  }
  close(fd);
  return rc;
}

std::string medium_access_error(const MEDIUM_RECORD& m) {
  if (!file_exists(m.path)) return "";
  // This may write: a non-VDI file without a mark gets a new one here, which then differs from the
  // registered UUID.
  std::string on_file = file_uuid(m.path);
  if (on_file.empty() || on_file == m.uuid) return "";
  return "UUID {" + on_file + "} of the medium '" + m.path +
         "' does not match the value {" + m.uuid +
         "} stored in the media registry ('" + vbox_home() +
         "/VirtualBox.xml')";
}

MEDIUM_RECORD* open_medium(INVOCATION* inv, REGISTRY* reg,
                           const std::string& target, const std::string& type) {
  MEDIUM_RECORD* m = find_medium(reg, target);
  if (m) return m;
  // An unregistered UUID names no file that could be registered, so it fails before the path is
  // tried.
  if (looks_like_uuid(target)) {
    COM_ERROR e;
    std::string kind = type == "dvd"      ? "DVD"
                       : type == "floppy" ? "floppy"
                                          : "hard disk";
    e.messages.push_back("Could not find an open " + kind + " with UUID {" +
                         to_lower(target) + "}");
    e.code = kObjectNotFound;
    e.component = "VirtualBox";
    e.interface = "IVirtualBox";
    e.context =
        "OpenMedium(Bstr(pszFilenameOrUuid).raw(), enmDevType, "
        "enmAccessMode, fForceNewUuidOnOpen, pMedium.asOutParam())";
    e.file = "VBoxManageDisk.cpp";
    print_com_error(version_of(inv), e, &inv->out);
    return nullptr;
  }
  std::string path = absolute_path(target);
  if (!file_exists(path) || is_dir(path)) {
    print_medium_not_found(version_of(inv), path, &inv->out);
    return nullptr;
  }
  MEDIUM_RECORD added;
  added.uuid = file_uuid(path);
  // Only the registry knows this UUID; file_uuid keeps answering "", which medium_access_error
  // accepts.
  if (added.uuid.empty()) added.uuid = new_uuid();
  added.path = path;
  added.type = type;
  // Without a dot, npos + 1 wraps to 0 and the whole path is compared, which ends as RAW.
  std::string ext = to_lower(path.substr(path.find_last_of('.') + 1));
  added.format = ext == "vmdk"  ? "VMDK"
                 : ext == "vhd" ? "VHD"
                 : ext == "vdi" ? "VDI"
                                : "RAW";
  reg->media.push_back(added);
  // Points at the registry's own element, not at `added`, so the caller's changes reach the
  // registry.
  return &reg->media.back();
}

long long medium_megabytes(const MEDIUM_RECORD& m) {
  // A VDI's capacity is the disk size in its header, not the file's.
  int fd = open(m.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    unsigned char b[8];
    bool vdi = is_vdi(fd) && pread(fd, b, 8, kVdiDiskSizeAt) == 8;
    close(fd);
    if (vdi) {
      uint64_t size = 0;
      // Starts at the highest byte: 00 00 00 40 00 00 00 00 is 0x40000000 bytes, or 1024 MB.
      for (int i = 7; i >= 0; --i) size = size << 8 | b[i];
      return static_cast<long long>(size / (1024 * 1024));
    }
  }
  struct stat st;
  if (stat(m.path.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_size) / (1024 * 1024);
}

}  // namespace vboxsim
