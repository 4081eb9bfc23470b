// What the DSP extension's per-frame configuration decision costs with the
// real configuration center (about 25 key reads a call): with no key set (the
// reads answered from the absent-key set) and with a remote configuration of
// the usual size (hifi with AI echo cancellation, AI noise styles, a forced
// level). The goal is under 20 us a call.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_records.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_config_decider.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"

namespace tamrel {
namespace {

using audio::AudioConfigKeys;

// A suite name holding "/" is kept in memory: nothing touches the disk.
ConfigCenter* MakeDeciderBenchCenter(const char* suite, bool with_remote_keys) {
  auto* center = new ConfigCenter(base::MakeRefCounted<UserDefaultsKeyValueStore>(suite));
  if (with_remote_keys) {
    const struct {
      size_t index;
      int64_t value;
    } kRemote[] = {
        {AudioConfigKeys::kSmart3aStrategyFlag, 16 | 2}, {AudioConfigKeys::kAiModuleEnabled, 1},
        {AudioConfigKeys::kEnableAiEcModule, 1},         {AudioConfigKeys::kAiEcModelType, 6},
        {AudioConfigKeys::kAnsVersion, 4},               {AudioConfigKeys::kAinsStyle, 4},
        {AudioConfigKeys::kAinsNearFieldThreshold, 30},  {AudioConfigKeys::kForceSetAgcLevel, 100},
        {AudioConfigKeys::kAdaptiveAnsMode, 2},
    };
    for (const auto& key : kRemote) {
      center->SetInt(AudioConfigKeys::GetCommonKeys()[key.index], key.value,
                     ConfigLevel::kRemote);
    }
  }
  return center;
}

void RunDecide(benchmark::State& state, ConfigCenter* center) {
  AudioRuvoDspConfigDecider decider(center);
  audio::AudioDeviceStatus status;
  status.is_capturing = true;
  status.is_playing = true;
  status.capture_device_type = audio::kAudioDeviceTypeLabBuiltIn;
  status.playout_device_type = audio::kAudioDeviceTypeLabBuiltIn;
  status.play_route = audio::kAudioRouteSpeakerPhone;
  // The first decision logs; the frames after it repeat the situation.
  benchmark::DoNotOptimize(decider.Decide(status));
  for (auto _ : state)
    benchmark::DoNotOptimize(decider.Decide(status));
}

void BM_DecideWithoutKeys(benchmark::State& state) {
  static ConfigCenter* const center = MakeDeciderBenchCenter("memory/bench_decider_empty", false);
  RunDecide(state, center);
}
BENCHMARK(BM_DecideWithoutKeys);

void BM_DecideWithRemoteKeys(benchmark::State& state) {
  static ConfigCenter* const center = MakeDeciderBenchCenter("memory/bench_decider_remote", true);
  RunDecide(state, center);
}
BENCHMARK(BM_DecideWithRemoteKeys);

}  // namespace
}  // namespace tamrel
