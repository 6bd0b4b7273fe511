#!/bin/sh
# A prime search, as a project would run one in a VM: it lists the primes
# below the limit that the job's input file gives, one block of numbers at
# a time. Its state lives in the shared folder, beside keldrun's files:
# the number of blocks done, and one file per block done. After a restore
# from a snapshot, or a restart after a quit, it goes on after the last
# block it finished; a block done twice gives the same file again. It
# reports its progress and touches its heartbeat after each block. At the
# end it hands over the list (primes.txt) for upload, sends a trickle with
# the result, waits until keldrun has taken the trickle (keldrun looks
# every ten seconds, and by then the upload went too) and writes its
# completion trigger with a summary for the volunteer.
#
# Under the simulated VirtualBox this script is the VM's disk; under the
# QEMU backend it runs inside the VM. Either way it sees the shared folder
# as $VBOXSIM_SHARED_SHARED and writes its log to $VBOXSIM_GUEST_LOG.
shared=$VBOXSIM_SHARED_SHARED
log=${VBOXSIM_GUEST_LOG:-/dev/null}
blocks=$shared/primes_blocks

# Files that keldrun, or this guest after a restart, reads are written
# beside their name and renamed into place, so that no reader sees half a
# file.
put() {
  printf '%b' "$2" >"$shared/.$1.tmp" && mv "$shared/.$1.tmp" "$shared/$1"
}

# Ends the job with status 1 and the reason for the volunteer.
give_up() {
  echo "primes: $1" >>"$log"
  put completed "1\n1\n$1\n"
  exec sleep 600
}

is_number() {
  case $1 in
  '' | *[!0-9]*) return 1 ;;
  esac
  [ ${#1} -le 9 ]
}

# The input: the limit and the block size, e.g. "100000 5000".
read -r limit block rest <"$shared/primes_input.txt" ||
  give_up "no input: primes_input.txt is missing or empty"
is_number "$limit" && is_number "$block" && [ "$block" -gt 0 ] ||
  give_up "bad input '$limit $block': want a limit and a block size"
total=$(((limit + block - 1) / block))

next=0
if [ -f "$shared/primes_state" ]; then
  read -r next <"$shared/primes_state"
  is_number "$next" || next=0
fi
mkdir -p "$blocks"
echo "primes: starting at block $next of $total (restored: ${VBOXSIM_RESTORED:-0})" \
  >>"$log"

# True when $1 (at least 2) is a prime: trial division by 2 and the odd
# numbers up to its square root.
is_prime() {
  [ "$1" -lt 4 ] && return 0
  [ $(($1 % 2)) -eq 0 ] && return 1
  d=3
  while [ $((d * d)) -le "$1" ]; do
    [ $(($1 % d)) -eq 0 ] && return 1
    d=$((d + 2))
  done
  return 0
}

while [ "$next" -lt "$total" ]; do
  n=$((next * block))
  end=$((n + block))
  [ "$end" -gt "$limit" ] && end=$limit
  [ "$n" -lt 2 ] && n=2
  while [ "$n" -lt "$end" ]; do
    is_prime "$n" && echo "$n"
    n=$((n + 1))
  done >"$blocks/.block.tmp"
  mv "$blocks/.block.tmp" "$blocks/$(printf %06d "$next")"
  next=$((next + 1))
  put primes_state "$next\n"
  permille=$((next * 1000 / total))
  put progress "$((permille / 1000)).$(printf %03d $((permille % 1000)))\n"
  touch "$shared/heartbeat"
done

# The blocks' names sort in their order.
cat "$blocks"/[0-9]* >"$shared/.primes.txt.tmp" 2>/dev/null
mv "$shared/.primes.txt.tmp" "$shared/primes.txt"
count=$(wc -l <"$shared/primes.txt" | tr -d ' ')
largest=$(tail -n 1 "$shared/primes.txt")
echo "primes: found $count primes below $limit" >>"$log"
put primes_result \
  "<limit>$limit</limit><count>$count</count><largest>$largest</largest>\n"
waited=0
while [ -e "$shared/primes_result" ] && [ "$waited" -lt 120 ]; do
  sleep 1
  waited=$((waited + 1))
done
# Status 0, notice on, then the message for the volunteer.
put completed "0\n1\nFound $count primes below $limit; the largest is $largest.\n"
# keldrun powers the VM off once it has seen the trigger.
exec sleep 600
