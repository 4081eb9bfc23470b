// The runtime's version text, as ncnn's C interface spells the call.
#ifndef PLATFORM_NCNN_VERSION_H_
#define PLATFORM_NCNN_VERSION_H_

extern "C" const char* ncnn_version();

#endif  // PLATFORM_NCNN_VERSION_H_
