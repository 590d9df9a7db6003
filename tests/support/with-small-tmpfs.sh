#!/usr/bin/env bash
# with-small-tmpfs.sh KIB CMD...   runs CMD in a mount namespace of its own with a tmpfs of KIB KiB
# mounted at a fresh folder, named to CMD by PENVORA_SMALL_TMPFS: a disk that fills up at once. The
# mount goes with the namespace. The namespace's user is root mapped to the caller, so tests that need
# file permissions to hold do not run under this.
set -euo pipefail
size=$1; shift
dir=$(mktemp -d)
trap 'rmdir "$dir" 2>/dev/null || true' EXIT
unshare --user --map-root-user --mount bash -c '
  set -e
  mount -t tmpfs -o "size=$1k,mode=0700" penvora-small "$2"
  dir=$2; shift 2
  PENVORA_SMALL_TMPFS=$dir exec "$@"' with-small-tmpfs "$size" "$dir" "$@"
