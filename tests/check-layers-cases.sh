#!/usr/bin/env bash
# Usage: tests/check-layers-cases.sh CHECK_LAYERS
#
# Runs the layer check on a tree of one file per case and expects its
# verdict: every rule of the layers, once each way.
set -uo pipefail
check="$1"
work=$(mktemp -d "${TMPDIR:-/tmp}/tpm-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT

# file (from src), its include line, the exceptions file's line, verdict
cases=(
  'audio/A.cpp|#include "helpers/B.h"||pass'
  'audio/A.cpp|#include "system/B.h"||pass'
  'audio/A.cpp|#include "audio/B.h"||pass'
  'audio/A.cpp|#include "engine/B.h"||fail'
  'audio/A.cpp|#include "model/B.h"||fail'
  'audio/A.cpp|#include <forms/B.h>||fail'
  'audio/ffmpeg/A.cpp|#  include "app/B.h"||fail'
  'engine/A.cpp|#include "audio/MediaPlayer.h"||pass'
  'engine/A.cpp|#include "audio/Volume.h"||pass'
  'engine/A.cpp|#include "audio/AudioPlayer.h"||fail'
  'engine/A.cpp|#include "model/B.h"||pass'
  'engine/A.cpp|#include "forms/B.h"||fail'
  'engine/A.cpp|#include "../forms/B.h"||fail'
  'forms/A.cpp|#include "audio/SoundThread.h"||pass'
  'forms/A.cpp|#include "app/B.h"||fail'
  'app/A.cpp|#include "forms/B.h"||pass'
  'system/A.cpp|#include "helpers/B.h"||pass'
  'system/web/A.cpp|#include "engine/B.h"||fail'
  'helpers/A.cpp|#include "model/B.h"||pass'
  'helpers/A.cpp|#include "system/B.h"||fail'
  'helpers/A.cpp|#include "audio/B.h"||fail'
  'model/A.cpp|#include "helpers/B.h"||fail'
  'model/A.cpp|#include "helpers/B.h"|model/A.cpp helpers/B.h|pass'
  'model/A.cpp|#include "model/B.h"|model/A.cpp helpers/B.h|fail'
  'model/A.cpp|#include "A.moc"||pass'
  'widgets/A.cpp|#include "helpers/B.h"||fail'
  'A.cpp|#include "helpers/B.h"||fail'
)

failed=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r file include exception verdict <<<"$c"
  n=$((n + 1))
  tree="$work/$n"
  mkdir -p "$tree/src/$(dirname "$file")"
  printf '%s\n' '#pragma once' "$include" >"$tree/src/$file"
  printf '%s\n' "$exception" >"$tree/exceptions"
  if bash "$check" "$tree/src" "$tree/exceptions" >"$tree/out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$verdict" ]; then
    echo "case $n: $file with '$include' (exceptions: '${exception}'): expected $verdict, got $got" >&2
    sed 's/^/    /' "$tree/out" >&2
    failed=$((failed + 1))
  fi
done
echo "$((n - failed)) of $n cases as expected"
[ "$failed" -eq 0 ]
