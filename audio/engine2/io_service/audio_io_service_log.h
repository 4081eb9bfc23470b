// The log calls of the audio IO service's source files: "[audio_log]
// [audio-io]" lines, "[audio_log][audio-device]" for the lines that report a
// stopped device. Formats begin with "%s", which receives an empty text.
// IO_LOG lines pass the on-change filter; IO_LOG_ALWAYS lines are written on
// every call.
#ifndef AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_LOG_H_
#define AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_LOG_H_

#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_log_tags.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

#define IO_LOG(severity, ...)                                                                \
  ::tamrel::LogPrintTaggedOnChange(severity, __FILE__, __LINE__, &::tamrel::audio::kAudioIoLogTag, \
                                   __VA_ARGS__)
#define IO_LOG_ALWAYS(severity, ...) \
  ::tamrel::LogPrintTagged(severity, __FILE__, __LINE__, &::tamrel::audio::kAudioIoLogTag, __VA_ARGS__)
#define IO_DEVICE_LOG(severity, ...)                                       \
  ::tamrel::LogPrintTaggedOnChange(severity, __FILE__, __LINE__,           \
                                   &::tamrel::audio::kAudioDeviceLogTag, __VA_ARGS__)

#endif  // AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_LOG_H_
