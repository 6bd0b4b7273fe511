#!/bin/sh
# Every tracked C++ file follows .clang-format.
cd "$1" || exit 2
command -v clang-format >/dev/null || { echo "clang-format missing: skipped"; exit 0; }
bad=$(git ls-files '*.cc' '*.h' 2>/dev/null | while read -r f; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"
done)
[ -z "$bad" ] && { echo "format: clean"; exit 0; }
echo "not formatted (run clang-format -i):"
echo "$bad"
exit 1
