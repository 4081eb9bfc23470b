// Test helpers of the DSP extension: a configuration center of the test's own
// for the deciders (values at the override level, kept in memory, gone with
// the fixture) and a count of log lines.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_TEST_SUPPORT_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/engine2/audio_config_keys.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel::test {

// How many captured lines contain `text`.
inline size_t CountLinesContaining(const ScopedLogSinkCapture& capture, const std::string& text) {
  size_t count = 0;
  for (const ScopedLogSinkCapture::Line& line : capture.lines())
    count += line.text.find(text) != std::string::npos;
  return count;
}

class RuvoDspKeysTest : public ::testing::Test {
 protected:
  static const std::string& Key(size_t index) {
    return audio::AudioConfigKeys::GetCommonKeys()[index];
  }
  // No value removes the key.
  void SetKey(size_t index, std::optional<int64_t> value) {
    if (value)
      center_.SetInt(Key(index), value, ConfigLevel::kOverride);
    else
      center_.Remove(Key(index), ConfigLevel::kOverride);
  }

  base::test::VirtualTimeTaskRunner runner_;
  std::shared_ptr<DispatchQueue> queue_ = std::make_shared<VirtualTimeDispatchQueue>(runner_);
  ConfigCenter center_{base::MakeRefCounted<UserDefaultsKeyValueStore>("memory/ruvo_dsp_keys"),
                       queue_, queue_};
};

}  // namespace tamrel::test

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_TEST_SUPPORT_H_
