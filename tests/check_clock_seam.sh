#!/bin/sh
# Every wait and time reading of the program goes through util/clock.cc, so
# that tests can run minutes of waiting on a manual clock: the wall clock
# and the monotonic clock alike.
cd "$1" || exit 2
files=$(find driver job util vm floppy runtime initdata \
  \( -name '*.cc' -o -name '*.h' \) ! -path util/clock.cc 2>/dev/null)
[ -n "$files" ] || exit 0
found=$(awk '{ sub(/\/\/.*/, ""); print FILENAME ":" FNR ": " $0 }' $files |
  grep -E -e '(^|[^_a-zA-Z0-9.>])(sleep|usleep|nanosleep|clock_nanosleep|gettimeofday|clock_gettime|time)[[:space:]]*\(' \
    -e 'CLOCK_(MONOTONIC|REALTIME|BOOTTIME)|(steady|system|high_resolution)_clock')
if [ -n "$found" ]; then
  echo "raw clock or sleep calls outside util/clock.cc:"
  echo "$found"
  exit 1
fi
echo "clock seam: clean"
