// Fake AI filters for the signal processing library's tests: one fake per
// filter interface, their creators and a fake inference engine factory.
//
// Each fake reports to a probe that the test keeps and that outlives the
// filter (the processor that holds a filter destroys it): the probe scripts
// what the fake answers and writes, and records every call with its
// arguments, the enabled state and how often the filter was destroyed.
// Probes may be used from any thread; a fake itself belongs to the thread
// that runs it, like a real filter.
//
//   tamrel::test::ScopedFakeAiFilterCreators creators;
//   creators.set_on_create([](FakeAiFilterProbe& probe) { probe.set_enabled(1); });
//   void* object = CreateFakeAiecFilter(&FakeNnEngineFactory);
//   ... creators.created()[0]->CallCount("Process") ...
#ifndef TESTING_DSP_FAKE_AI_FILTERS_H_
#define TESTING_DSP_FAKE_AI_FILTERS_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "src/aiec/ruvo_aiec_filter.h"
#include "src/ains/ruvo_ains_dccrn_filter.h"
#include "src/ains/ruvo_ains_filter.h"
#include "src/common/ruvo_ai_filter.h"

namespace tamrel::test {

// Which interface a fake implements.
enum class FakeAiFilterKind { kAiFilter, kAiec, kAins, kAinsDccrn };

// One call a fake received, by the operation's name in the interface
// ("Reset", "Process", "lowband_process", "Process32khz", "SetEnabled",
// "IsEnabled", "SetModelFilePath", "SetModelVariant", "SetMusicProbability",
// "SetFrameLevelDb", "SetWeakSuppress", "GetWeakSuppress",
// "GetPendingFrameCount", "SetFarFieldThreshold", "GetFarFieldThreshold",
// "GetNoiseLevelDb", "GetSpeechLevelDb").
struct FakeAiFilterCall {
  std::string operation;
  // The int and float arguments, in order.
  std::vector<double> values;
  // The pointer arguments, in order.
  std::vector<const void*> pointers;
  // SetModelFilePath's two paths ("" for NULL).
  std::vector<std::string> texts;
};

class FakeAiFilterProbe {
 public:
  explicit FakeAiFilterProbe(FakeAiFilterKind kind);
  FakeAiFilterProbe(const FakeAiFilterProbe&) = delete;
  FakeAiFilterProbe& operator=(const FakeAiFilterProbe&) = delete;

  FakeAiFilterKind kind() const { return kind_; }

  // --- Script; may change between calls.
  // What IsEnabled returns; SetEnabled stores it too. 0 at first.
  void set_enabled(int enabled) { Store(enabled_, enabled); }
  int enabled() const { return Load(enabled_); }
  // What Process returns (all interfaces with a result). 0 at first.
  void set_process_result(int result) { Store(process_result_, result); }
  // What SetModelFilePath returns. 0 at first.
  void set_model_result(int result) { Store(model_result_, result); }
  // RuvoAiFilter: written to *result; AIEC: written to *score. Not written
  // until set.
  void set_value(float value);
  // AIEC and DCCRN gains: bin k gets gains[min(k, size - 1)]; empty (the
  // start) leaves the gains untouched.
  void set_gains(std::vector<float> gains) { Store(gains_, std::move(gains)); }
  // AINS: while enabled (non-zero), lowband_process and Process32khz scale
  // the samples they are given by this factor (clamped to 16 bits,
  // truncated toward zero). 1 at first.
  void set_pcm_gain(float gain) { Store(pcm_gain_, gain); }
  void set_pending_frame_count(int count) { Store(pending_frame_count_, count); }
  void set_noise_level_db(float level_db) { Store(noise_level_db_, level_db); }
  void set_speech_level_db(float level_db) { Store(speech_level_db_, level_db); }
  // What SetWeakSuppress and GetWeakSuppress return. 0 at first.
  void set_weak_suppress_result(int result) { Store(weak_suppress_result_, result); }
  // Runs inside every processing call, before the outputs are written (for
  // example to advance a virtual clock so that an inference takes time).
  void set_on_process(std::function<void()> action) { Store(on_process_, std::move(action)); }

  // --- Observations.
  std::vector<FakeAiFilterCall> calls() const { return Load(calls_); }
  std::vector<std::string> operations() const;
  int CallCount(const std::string& operation) const;
  void ClearCalls();
  // How often the filter was destroyed (a filter is destroyed at most once
  // when its owner is correct).
  int destroyed_count() const { return Load(destroyed_count_); }
  // The engine the factory gave the filter, NULL without one.
  const void* engine() const { return Load(engine_); }
  // The keyword creator's argument, 0 for the other creators.
  int creation_argument() const { return Load(creation_argument_); }
  // Stored by the filter's setters.
  int weak_suppress() const { return Load(weak_suppress_); }
  float far_field_threshold() const { return Load(far_field_threshold_); }

 private:
  friend class FakeAiFilterSlots;

  template <typename T, typename V>
  void Store(T& field, V&& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    field = std::forward<V>(value);
  }
  template <typename T>
  T Load(const T& field) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return field;
  }

  const FakeAiFilterKind kind_;
  mutable std::mutex mutex_;
  std::vector<FakeAiFilterCall> calls_;
  int enabled_ = 0;
  int process_result_ = 0;
  int model_result_ = 0;
  bool value_set_ = false;
  float value_ = 0.0f;
  std::vector<float> gains_;
  float pcm_gain_ = 1.0f;
  int pending_frame_count_ = 0;
  float noise_level_db_ = 0.0f;
  float speech_level_db_ = 0.0f;
  int weak_suppress_result_ = 0;
  int weak_suppress_ = 0;
  float far_field_threshold_ = 0.0f;
  std::function<void()> on_process_;
  int destroyed_count_ = 0;
  const void* engine_ = nullptr;
  int creation_argument_ = 0;
};

// The fakes, reporting to `probe`. Each owns `engine`, which must come from
// FakeNnEngineFactory (or be NULL).
std::unique_ptr<RuvoAiFilter> MakeFakeAiFilter(std::shared_ptr<FakeAiFilterProbe> probe,
                                               void* engine = nullptr);
std::unique_ptr<RuvoAiecFilter> MakeFakeAiecFilter(std::shared_ptr<FakeAiFilterProbe> probe,
                                                   void* engine = nullptr);
std::unique_ptr<RuvoAinsFilter> MakeFakeAinsFilter(std::shared_ptr<FakeAiFilterProbe> probe,
                                                   void* engine = nullptr);
std::unique_ptr<RuvoAinsDccrnFilter> MakeFakeAinsDccrnFilter(
    std::shared_ptr<FakeAiFilterProbe> probe, void* engine = nullptr);

// A RuvoNnEngineFactory: a new fake engine each call. Only the fakes may own
// what it returns.
void* FakeNnEngineFactory();
// Fake engines made and not yet destroyed, process-wide.
int FakeNnEnginesAlive();

// Creators of the fakes, as the wrapper calls them: each calls the engine
// factory when one is given (it must be FakeNnEngineFactory) and returns the
// interface pointer converted to void*, recorded by the current
// ScopedFakeAiFilterCreators.
void* CreateFakeAiFilter(RuvoNnEngineFactory engine_factory);
void* CreateFakeAiKwsFilter(RuvoNnEngineFactory engine_factory, int argument);
void* CreateFakeAiecFilter(RuvoNnEngineFactory engine_factory);
void* CreateFakeAinsFilter(RuvoNnEngineFactory engine_factory);
void* CreateFakeAinsDccrnFilter(RuvoNnEngineFactory engine_factory);

// Records the probes of the filters the creators make while it lives. One
// at a time.
class ScopedFakeAiFilterCreators {
 public:
  ScopedFakeAiFilterCreators();
  ~ScopedFakeAiFilterCreators();
  ScopedFakeAiFilterCreators(const ScopedFakeAiFilterCreators&) = delete;
  ScopedFakeAiFilterCreators& operator=(const ScopedFakeAiFilterCreators&) = delete;

  // Runs on each new probe before its filter is returned.
  void set_on_create(std::function<void(FakeAiFilterProbe&)> script);
  // While set, the creators return NULL and call no factory.
  void set_fail_creation(bool fail);

  // In creation order; of one kind.
  std::vector<std::shared_ptr<FakeAiFilterProbe>> created() const;
  std::vector<std::shared_ptr<FakeAiFilterProbe>> created(FakeAiFilterKind kind) const;

  // For the creators.
  bool fail_creation() const;
  void Add(const std::shared_ptr<FakeAiFilterProbe>& probe);

 private:
  mutable std::mutex mutex_;
  std::function<void(FakeAiFilterProbe&)> on_create_;
  bool fail_creation_ = false;
  std::vector<std::shared_ptr<FakeAiFilterProbe>> created_;
};

}  // namespace tamrel::test

#endif  // TESTING_DSP_FAKE_AI_FILTERS_H_
