// This project's own model package key. A deployment whose server signs
// packages with another key points KELVORA_MODEL_VERIFY_KEY at a file that
// defines its public point.
#include "sdk/common/model_file_manager/model_verify_key.h"

namespace tamrel {

namespace {

constexpr char kPoint[] =
    "\x04\xa4\xdc\xb6\x02\x7a\xd1\xf1\x0d\x5c\x17\x92\x05\x8a\x47\xc9"
    "\x21\xfb\x2d\x10\x5f\x0b\x6b\x1a\xc4\x75\x47\xb7\x55\x5b\xb4\x14"
    "\x59\x52\x86\xf3\xcb\xe7\xa8\x05\xcf\x72\x6d\x02\x0d\x4f\xf1\x7d"
    "\x2a\x42\x94\x50\x1e\x22\x31\x88\xc5\xa5\x65\x08\x21\x18\x35\x77"
    "\xad";

}  // namespace

const std::string_view kModelPackageVerifyKey(kPoint, sizeof(kPoint) - 1);

}  // namespace tamrel
