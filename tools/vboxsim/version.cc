#include "tools/vboxsim/version.h"

#include <cstdlib>

#include "tools/vboxsim/text_util.h"

namespace vboxsim {

namespace {

struct KNOWN_RELEASE {
  int major, minor, build, revision;
};

// Revisions of releases seen in the wild, so that --version looks familiar.
const KNOWN_RELEASE kKnown[] = {
    {3, 2, 6, 63112},   {4, 1, 2, 38459},   {4, 2, 12, 84980},
    {4, 2, 16, 86992},  {4, 2, 18, 88780},  {4, 3, 28, 100309},
    {4, 3, 36, 105129}, {5, 0, 20, 106931}, {5, 1, 18, 114002},
    {5, 1, 22, 115126}, {5, 2, 6, 120293},  {6, 0, 4, 128413},
    {6, 1, 10, 138449}, {6, 1, 38, 153438}, {6, 1, 40, 154048},
    {7, 0, 18, 162988}, {7, 2, 4, 170995},  {7, 2, 6, 172322},
};

// Only an exact match of all three numbers uses the table; 7.1.0 is not in it and gets 20000 +
// 140000 + 2000 = 162000.
int guess_revision(int major, int minor, int build) {
  for (const auto& k : kKnown) {
    if (k.major == major && k.minor == minor && k.build == build) {
      return k.revision;
    }
  }
  // Monotonic in the version, which is all a reader can rely on.
  return 20000 + major * 20000 + minor * 2000 + build * 100;
}

}  // namespace

// Three numbers parted by dots are required, and *version is written only on success, so a
// caller's value survives a failed parse.
int parse_version(const std::string& text, SIM_VERSION* version) {
  const char* p = text.c_str();
  char* end = nullptr;
  int parts[3];
  for (int i = 0; i < 3; ++i) {
    long n = strtol(p, &end, 10);
    if (end == p || n < 0) return -1;
    parts[i] = static_cast<int>(n);
    p = end;
    if (i < 2) {
      if (*p != '.') return -1;
      ++p;
    }
  }
  SIM_VERSION v;
  v.major = parts[0];
  v.minor = parts[1];
  v.build = parts[2];
  std::string rest = p;
  // The last "r" is used because a tag may contain one itself. In "6.1.38_Fedora" the text after
  // it is "a", not a number, so "_Fedora" is all tag and the revision comes from the table.
  size_t r = rest.rfind('r');
  if (r != std::string::npos && is_integer(rest.substr(r + 1))) {
    v.revision = static_cast<int>(to_int64(rest.substr(r + 1)));
    v.tag = rest.substr(0, r);
  } else {
    v.revision = guess_revision(v.major, v.minor, v.build);
    v.tag = rest;
  }
  *version = v;
  return 0;
}

// The first part that differs decides: 5.2.0 is above 5.1.22 although its build is lower.
int version_cmp(const SIM_VERSION& v, int major, int minor, int build) {
  if (v.major != major) return v.major < major ? -1 : 1;
  if (v.minor != minor) return v.minor < minor ? -1 : 1;
  if (v.build != build) return v.build < build ? -1 : 1;
  return 0;
}

bool version_at_least(const SIM_VERSION& v, int major, int minor, int build) {
  return version_cmp(v, major, minor, build) >= 0;
}

std::string version_number(const SIM_VERSION& v) {
  return fmt("%d.%d.%d", v.major, v.minor, v.build);
}

// Writes the form that parse_version reads, with the tag between the build and the "r".
std::string version_banner(const SIM_VERSION& v) {
  return fmt("%d.%d.%d%sr%d", v.major, v.minor, v.build, v.tag.c_str(),
             v.revision);
}

std::string component_name(const SIM_VERSION& v, const std::string& base) {
  // "SessionMachine" keeps its plain name in every version.
  if (base == "SessionMachine" || !version_at_least(v, 5, 0, 0)) return base;
  return base + "Wrap";
}

std::string lock_message(const SIM_VERSION&, const std::string& vm) {
  // LockMachine's sentence, the same in every release; startvm's launch
  // has its own (cmd_run.cc).
  return "The machine '" + vm +
         "' is already locked for a session (or being unlocked)";
}

std::string extpack_name(const SIM_VERSION& v) {
  return version_at_least(v, 7, 1, 0) ? "Oracle VirtualBox Extension Pack"
                                      : "Oracle VM VirtualBox Extension Pack";
}

bool extpack_has_vrdp(const SIM_VERSION& v) {
  // 7.2.4 still has it; 7.2.6 and everything above do not.
  return !version_at_least(v, 7, 2, 6);
}

}  // namespace vboxsim
