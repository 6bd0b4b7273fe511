/*
 * Keeps one shared callback that answers commands while set; with none, the caller's output and
 * result stay untouched.
 */
#include "vm/vbm_recorder.h"

#include <string>
#include <utility>

namespace {

VBM_RECORDER& recorder() {
  static VBM_RECORDER one;
  return one;
}

}  // namespace

void set_vbm_recorder(VBM_RECORDER r) { recorder() = std::move(r); }

bool vbm_recorder_takes(const std::string& command, bool essential,
                        std::string& output, int& result) {
  if (!recorder()) return false;
  // Drops text left by an earlier command, as a real run does.
  output.clear();
  result = recorder()(command, essential, output);
  return true;
}
