/*
 * Returns a fixed version string to callers of the C interface.
 */
#include "platform/ncnn/version.h"

extern "C" const char* ncnn_version() { return "1.0.0-kelvora"; }
