#!/usr/bin/env bash
# Writes the verify-key file a build's KELVORA_MODEL_VERIFY_KEY points at:
# the public point of PRIVATE.pem (a P-256 key, made first when the file
# does not exist) as the definition of kModelPackageVerifyKey.
#   tools/model_pack/make_verify_key.sh PRIVATE.pem VERIFY_KEY.cc
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PRIVATE.pem VERIFY_KEY.cc" >&2; exit 2; }
private="$1"
if [ ! -e "$private" ]; then
  (umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$private")
fi
# The DER public key ends with the 65-byte uncompressed point.
point=$(openssl ec -in "$private" -pubout -outform DER 2>/dev/null | tail -c 65 |
  od -An -v -tx1 | tr -d ' \n' | sed 's/../\\x&/g')
[ ${#point} -eq 260 ] || { echo "$0: no P-256 point in $private" >&2; exit 1; }
cat >"$2" <<KEY
// The model package verify key of $(basename "$private").
#include "sdk/common/model_file_manager/model_verify_key.h"

namespace tamrel {

namespace {

constexpr char kPoint[] = "$point";

}  // namespace

const std::string_view kModelPackageVerifyKey(kPoint, sizeof(kPoint) - 1);

}  // namespace tamrel
KEY
