/*
 * Backs the fake AI filters. Each fake forwards every interface call to a FakeAiFilterSlots
 * member, which records the call in a shared probe under the probe's mutex and answers from the
 * probe's scripted fields. Creation runs through CreateFakeAi: it asks the registered
 * ScopedFakeAiFilterCreators whether to fail, calls the engine factory, builds the probe and the
 * filter, then publishes the probe so that the scope's on-create script can edit it before the
 * caller gets the filter. Two process-wide atomics count the fake engines, one giving serials and
 * one counting those alive.
 */
#include "testing/dsp/fake_ai_filters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace tamrel::test {

namespace {

// Holds only a 1-based serial. Filters keep it as void* and delete it through this type.
struct FakeNnEngine {
  int serial;
};

// made only grows and supplies serials. alive rises in the factory and falls when a fake's slots
// delete its engine, so a test can check that every engine handed out was destroyed.
std::atomic<int> g_fake_nn_engines_made{0};
std::atomic<int> g_fake_nn_engines_alive{0};

// Guards g_fake_creators, the live scope or null; the scope's constructor and destructor set and
// clear it, and the creators read it under this lock.
std::mutex g_fake_creators_mutex;
ScopedFakeAiFilterCreators* g_fake_creators = nullptr;

// Multiplies, truncates toward zero, then clamps to 16 bits: 1000 at gain 1.5 gives 1500, -30000
// at gain 2 gives -32768, and 3 at gain 0.5 gives 1.
int16_t FakeAiScaleSample(int16_t sample, float gain) {
  const float scaled = std::trunc(static_cast<float>(sample) * gain);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

// What every fake does, over its probe: each operation records its call and
// answers from the script.
class FakeAiFilterSlots {
 public:
  // Stores the engine into the probe at construction so that tests can see which engine the filter
  // got; from here the slots own it.
  FakeAiFilterSlots(std::shared_ptr<FakeAiFilterProbe> probe, void* engine)
      : probe_(std::move(probe)), engine_(engine) {
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    probe_->engine_ = engine;
  }

  // A null engine (no factory) skips both the delete and the alive counter; the destruction is
  // counted either way.
  ~FakeAiFilterSlots() {
    if (engine_) {
      delete static_cast<FakeNnEngine*>(engine_);
      g_fake_nn_engines_alive.fetch_sub(1);
    }
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    ++probe_->destroyed_count_;
  }

  // Appends under the probe lock with empty texts and releases it before the callers lock again
  // for their answer, since std::mutex is not recursive.
  void Record(const char* operation, std::vector<double> values = {},
              std::vector<const void*> pointers = {}) {
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    probe_->calls_.push_back({operation, std::move(values), std::move(pointers), {}});
  }

  // Records a processing call and runs the probe's action outside the lock.
  void RecordProcessing(const char* operation, std::vector<double> values,
                        std::vector<const void*> pointers) {
    // The action is copied under the lock and run after it, so it may call the probe's locking
    // setters. It runs after the call is recorded and before any output is written, because the
    // callers write their outputs once this returns.
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(probe_->mutex_);
      probe_->calls_.push_back({operation, std::move(values), std::move(pointers), {}});
      action = probe_->on_process_;
    }
    if (action)
      action();
  }

  // Records before storing, so a later IsEnabled returns the new value; always reports success.
  int SetEnabled(int enabled) {
    Record("SetEnabled", {static_cast<double>(enabled)});
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    probe_->enabled_ = enabled;
    return 0;
  }

  int IsEnabled() {
    // probe_->enabled() takes the lock itself, so the lock must not be held here.
    Record("IsEnabled");
    return probe_->enabled();
  }

  // Recorded directly rather than through Record because it also keeps copies of both path
  // strings, NULL becoming empty text, beside the raw pointers; no processing action runs.
  int SetModelFilePath(const char* model_path, const char* proto_path) {
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    probe_->calls_.push_back({"SetModelFilePath",
                              {},
                              {model_path, proto_path},
                              {model_path ? model_path : "", proto_path ? proto_path : ""}});
    return probe_->model_result_;
  }

  // Writes the scripted value to `out` when one is set.
  void WriteValue(float* out) {
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    // A null out or an unset value leaves the caller's output as it was.
    if (probe_->value_set_ && out)
      *out = probe_->value_;
  }

  // Bins past the script's end reuse its last gain: script {0.5, 0.8} over 4 bins writes 0.5, 0.8,
  // 0.8, 0.8. An empty script, a null output or bins of zero or below write nothing.
  void WriteGains(float* gains, int bins) {
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    const std::vector<float>& script = probe_->gains_;
    if (script.empty() || !gains)
      return;
    for (int k = 0; k < bins; ++k)
      gains[k] = script[std::min<size_t>(static_cast<size_t>(k), script.size() - 1)];
  }

  void ScalePcm(int16_t* frame, int samples) {
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    // With enabled at zero the frame passes through untouched; the gain is read under the held
    // lock.
    if (probe_->enabled_ == 0 || !frame)
      return;
    for (int i = 0; i < samples; ++i) frame[i] = FakeAiScaleSample(frame[i], probe_->pcm_gain_);
  }

  int process_result() {
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    return probe_->process_result_;
  }

  // Stores the requested mode whatever its value and returns the scripted result; GetWeakSuppress
  // later reports the stored mode.
  int SetWeakSuppress(int weak) {
    Record("SetWeakSuppress", {static_cast<double>(weak)});
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    probe_->weak_suppress_ = weak;
    return probe_->weak_suppress_result_;
  }

  // Records out's address, writes the stored mode only to a non-null out, and returns the scripted
  // result either way.
  int GetWeakSuppress(int* out) {
    Record("GetWeakSuppress", {}, {out});
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    if (out)
      *out = probe_->weak_suppress_;
    return probe_->weak_suppress_result_;
  }

  // A scripted scalar read under the probe's lock.
  template <typename T>
  T Read(const char* operation, T FakeAiFilterProbe::*field) {
    // Records first, then reads the field picked by one of the member pointers below, so one body
    // serves every scalar getter.
    Record(operation);
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    return (*probe_).*field;
  }

  // Any threshold is accepted, recorded as a double and kept for far_field_threshold(); returns 0.
  int SetFarFieldThreshold(float threshold) {
    Record("SetFarFieldThreshold", {threshold});
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    probe_->far_field_threshold_ = threshold;
    return 0;
  }

  int GetFarFieldThreshold(float* out) {
    Record("GetFarFieldThreshold", {}, {out});
    std::lock_guard<std::mutex> lock(probe_->mutex_);
    if (out)
      *out = probe_->far_field_threshold_;
    return 0;
  }

  // Static because it runs on the probe before any filter exists; only the slots, as the probe's
  // friend, can write its private fields.
  static void SetCreationArgument(FakeAiFilterProbe& probe, int argument) {
    std::lock_guard<std::mutex> lock(probe.mutex_);
    probe.creation_argument_ = argument;
  }

  // The fakes name the probe's private fields through these, since the slots are the probe's
  // friend and the fakes are not.
  static constexpr float FakeAiFilterProbe::*kNoiseLevel = &FakeAiFilterProbe::noise_level_db_;
  static constexpr float FakeAiFilterProbe::*kSpeechLevel = &FakeAiFilterProbe::speech_level_db_;
  static constexpr int FakeAiFilterProbe::*kPendingFrames =
      &FakeAiFilterProbe::pending_frame_count_;

 private:
  // Shared with the test, so the probe outlives the filter and can record its destruction.
  std::shared_ptr<FakeAiFilterProbe> probe_;
  // Owned, and deleted as a FakeNnEngine in the destructor.
  void* engine_;
};

namespace {

class FakeAiFilterImpl : public RuvoAiFilter {
 public:
  FakeAiFilterImpl(std::shared_ptr<FakeAiFilterProbe> probe, void* engine)
      : slots_(std::move(probe), engine) {}

  void Reset() override { slots_.Record("Reset"); }
  int Process(const int16_t* pcm, int sample_rate, int channels, int samples_per_channel,
              float* result) override {
    slots_.RecordProcessing("Process",
                            {double(sample_rate), double(channels), double(samples_per_channel)},
                            {pcm, result});
    // Written after the action has run, so an action that calls set_value changes this same call's
    // result.
    slots_.WriteValue(result);
    return slots_.process_result();
  }
  int SetEnabled(int enabled) override { return slots_.SetEnabled(enabled); }
  int IsEnabled() override { return slots_.IsEnabled(); }
  int SetModelFilePath(const char* model_path, const char* proto_path) override {
    return slots_.SetModelFilePath(model_path, proto_path);
  }

 private:
  FakeAiFilterSlots slots_;
};

class FakeAiecFilterImpl : public RuvoAiecFilter {
 public:
  FakeAiecFilterImpl(std::shared_ptr<FakeAiFilterProbe> probe, void* engine)
      : slots_(std::move(probe), engine) {}

  void Reset() override { slots_.Record("Reset"); }
  int Process(const RuvoSplitComplex* near_end, const RuvoSplitComplex* far_end,
              const RuvoSplitComplex* linear_out, const RuvoSplitComplex* echo_estimate, int bins,
              float* gains, float* score) override {
    // Records bins and all six pointers; gains are filled before the score is written.
    slots_.RecordProcessing("Process", {double(bins)},
                            {near_end, far_end, linear_out, echo_estimate, gains, score});
    slots_.WriteGains(gains, bins);
    slots_.WriteValue(score);
    return slots_.process_result();
  }
  int SetEnabled(int enabled) override { return slots_.SetEnabled(enabled); }
  int IsEnabled() override { return slots_.IsEnabled(); }
  int SetModelFilePath(const char* model_path, const char* proto_path) override {
    return slots_.SetModelFilePath(model_path, proto_path);
  }
  void SetModelVariant(int variant) override {
    // The variant is only recorded; the probe has no field for it.
    slots_.Record("SetModelVariant", {double(variant)});
  }

 private:
  FakeAiFilterSlots slots_;
};

class FakeAinsFilterImpl : public RuvoAinsFilter {
 public:
  FakeAinsFilterImpl(std::shared_ptr<FakeAiFilterProbe> probe, void* engine)
      : slots_(std::move(probe), engine) {}

  void Reset() override { slots_.Record("Reset"); }
  void lowband_process(int16_t* frame, int samples, int band_length) override {
    slots_.RecordProcessing("lowband_process", {double(samples), double(band_length)}, {frame});
    // band_length is only recorded; the frame is scaled in place while enabled.
    slots_.ScalePcm(frame, samples);
  }
  void Process32khz(int16_t* frame, int samples) override {
    slots_.RecordProcessing("Process32khz", {double(samples)}, {frame});
    slots_.ScalePcm(frame, samples);
  }
  // The interface's SetEnabled returns nothing here, so the slot's 0 is dropped.
  void SetEnabled(int enabled) override { slots_.SetEnabled(enabled); }
  int IsEnabled() override { return slots_.IsEnabled(); }
  int SetModelFilePath(const char* model_path, const char* proto_path) override {
    return slots_.SetModelFilePath(model_path, proto_path);
  }
  void SetMusicProbability(float probability) override {
    slots_.Record("SetMusicProbability", {probability});
  }
  void SetFrameLevelDb(float level_db) override { slots_.Record("SetFrameLevelDb", {level_db}); }
  int SetWeakSuppress(int weak) override { return slots_.SetWeakSuppress(weak); }
  int GetWeakSuppress(int* out) override { return slots_.GetWeakSuppress(out); }
  int GetPendingFrameCount() override {
    return slots_.Read("GetPendingFrameCount", FakeAiFilterSlots::kPendingFrames);
  }

 private:
  FakeAiFilterSlots slots_;
};

class FakeAinsDccrnFilterImpl : public RuvoAinsDccrnFilter {
 public:
  FakeAinsDccrnFilterImpl(std::shared_ptr<FakeAiFilterProbe> probe, void* engine)
      : slots_(std::move(probe), engine) {}

  void Reset() override { slots_.Record("Reset"); }
  int Process(const float* power_spectrum, float* gains, int bin_count) override {
    // Fills gains from the script; the levels and the threshold come from the probe's fields.
    slots_.RecordProcessing("Process", {double(bin_count)}, {power_spectrum, gains});
    slots_.WriteGains(gains, bin_count);
    return slots_.process_result();
  }
  int SetEnabled(int enabled) override { return slots_.SetEnabled(enabled); }
  int IsEnabled() override { return slots_.IsEnabled(); }
  int SetModelFilePath(const char* model_path, const char* proto_path) override {
    return slots_.SetModelFilePath(model_path, proto_path);
  }
  int SetFarFieldThreshold(float threshold) override {
    return slots_.SetFarFieldThreshold(threshold);
  }
  int GetFarFieldThreshold(float* out) override { return slots_.GetFarFieldThreshold(out); }
  int SetWeakSuppress(int weak) override { return slots_.SetWeakSuppress(weak); }
  int GetWeakSuppress(int* out) override { return slots_.GetWeakSuppress(out); }
  float GetNoiseLevelDb() override {
    return slots_.Read("GetNoiseLevelDb", FakeAiFilterSlots::kNoiseLevel);
  }
  float GetSpeechLevelDb() override {
    return slots_.Read("GetSpeechLevelDb", FakeAiFilterSlots::kSpeechLevel);
  }

 private:
  FakeAiFilterSlots slots_;
};

// Makes a probe of `kind` and hands it to the current creators' scope;
// NULL while the scope makes creation fail.
std::shared_ptr<FakeAiFilterProbe> NewFakeAiProbe(FakeAiFilterKind kind,
                                                  RuvoNnEngineFactory engine_factory,
                                                  void** engine) {
  // Checks for failure and calls the factory under the registry lock, so a failing scope makes no
  // engine; *engine is written only when creation goes ahead.
  std::lock_guard<std::mutex> lock(g_fake_creators_mutex);
  if (g_fake_creators && g_fake_creators->fail_creation())
    return nullptr;
  *engine = engine_factory ? engine_factory() : nullptr;
  return std::make_shared<FakeAiFilterProbe>(kind);
}

// With no live scope the probe stays unrecorded and only the filter holds it. Add runs the
// on-create script while this lock is held, so that script must not call a creator, as std::mutex
// is not recursive.
void PublishFakeAiProbe(const std::shared_ptr<FakeAiFilterProbe>& probe) {
  std::lock_guard<std::mutex> lock(g_fake_creators_mutex);
  if (g_fake_creators)
    g_fake_creators->Add(probe);
}

// The creators' common path: probe, filter, record.
template <typename Interface, typename Make>
void* CreateFakeAi(FakeAiFilterKind kind, RuvoNnEngineFactory engine_factory, int argument,
                   Make make) {
  // The argument is set before the filter or the script sees the probe, and the probe is published
  // only after the filter exists, so the on-create script finds the engine already stored and can
  // set answers before the caller's first call.
  void* engine = nullptr;
  std::shared_ptr<FakeAiFilterProbe> probe = NewFakeAiProbe(kind, engine_factory, &engine);
  if (!probe)
    return nullptr;
  FakeAiFilterSlots::SetCreationArgument(*probe, argument);
  std::unique_ptr<Interface> filter = make(probe, engine);
  PublishFakeAiProbe(probe);
  // The Interface pointer, not the concrete type, is converted to void*, so the wrapper must
  // convert back to that same Interface.
  return static_cast<void*>(filter.release());
}

}  // namespace

FakeAiFilterProbe::FakeAiFilterProbe(FakeAiFilterKind kind) : kind_(kind) {}

// Any value, 0 included, turns writing on, and once set it stays on.
void FakeAiFilterProbe::set_value(float value) {
  std::lock_guard<std::mutex> lock(mutex_);
  value_set_ = true;
  value_ = value;
}

// Copies the names in call order under the lock; empty before any call or after ClearCalls.
std::vector<std::string> FakeAiFilterProbe::operations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const FakeAiFilterCall& call : calls_) names.push_back(call.operation);
  return names;
}

// Counts exact, case-sensitive matches of the name; 0 for an unknown name.
int FakeAiFilterProbe::CallCount(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(
      std::count_if(calls_.begin(), calls_.end(),
                    [&](const FakeAiFilterCall& call) { return call.operation == operation; }));
}

// Clears the call log only; scripts, the enabled state and the destroyed count stay.
void FakeAiFilterProbe::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

std::unique_ptr<RuvoAiFilter> MakeFakeAiFilter(std::shared_ptr<FakeAiFilterProbe> probe,
                                               void* engine) {
  return std::make_unique<FakeAiFilterImpl>(std::move(probe), engine);
}

std::unique_ptr<RuvoAiecFilter> MakeFakeAiecFilter(std::shared_ptr<FakeAiFilterProbe> probe,
                                                   void* engine) {
  return std::make_unique<FakeAiecFilterImpl>(std::move(probe), engine);
}

std::unique_ptr<RuvoAinsFilter> MakeFakeAinsFilter(std::shared_ptr<FakeAiFilterProbe> probe,
                                                   void* engine) {
  return std::make_unique<FakeAinsFilterImpl>(std::move(probe), engine);
}

std::unique_ptr<RuvoAinsDccrnFilter> MakeFakeAinsDccrnFilter(
    std::shared_ptr<FakeAiFilterProbe> probe, void* engine) {
  return std::make_unique<FakeAinsDccrnFilterImpl>(std::move(probe), engine);
}

// Counts alive before making; fetch_add returns the old count, so serials run 1, 2, 3.
void* FakeNnEngineFactory() {
  g_fake_nn_engines_alive.fetch_add(1);
  return new FakeNnEngine{g_fake_nn_engines_made.fetch_add(1) + 1};
}

int FakeNnEnginesAlive() {
  return g_fake_nn_engines_alive.load();
}

void* CreateFakeAiFilter(RuvoNnEngineFactory engine_factory) {
  return CreateFakeAi<RuvoAiFilter>(FakeAiFilterKind::kAiFilter, engine_factory, 0,
                                    &MakeFakeAiFilter);
}

// Builds the same kind of fake as CreateFakeAiFilter; only the recorded creation argument differs.
void* CreateFakeAiKwsFilter(RuvoNnEngineFactory engine_factory, int argument) {
  return CreateFakeAi<RuvoAiFilter>(FakeAiFilterKind::kAiFilter, engine_factory, argument,
                                    &MakeFakeAiFilter);
}

void* CreateFakeAiecFilter(RuvoNnEngineFactory engine_factory) {
  return CreateFakeAi<RuvoAiecFilter>(FakeAiFilterKind::kAiec, engine_factory, 0,
                                      &MakeFakeAiecFilter);
}

void* CreateFakeAinsFilter(RuvoNnEngineFactory engine_factory) {
  return CreateFakeAi<RuvoAinsFilter>(FakeAiFilterKind::kAins, engine_factory, 0,
                                      &MakeFakeAinsFilter);
}

void* CreateFakeAinsDccrnFilter(RuvoNnEngineFactory engine_factory) {
  return CreateFakeAi<RuvoAinsDccrnFilter>(FakeAiFilterKind::kAinsDccrn, engine_factory, 0,
                                           &MakeFakeAinsDccrnFilter);
}

// Registers this scope process-wide; a second live scope replaces the first, and destroying either
// clears the registration.
ScopedFakeAiFilterCreators::ScopedFakeAiFilterCreators() {
  std::lock_guard<std::mutex> lock(g_fake_creators_mutex);
  g_fake_creators = this;
}

ScopedFakeAiFilterCreators::~ScopedFakeAiFilterCreators() {
  std::lock_guard<std::mutex> lock(g_fake_creators_mutex);
  g_fake_creators = nullptr;
}

// Takes effect for probes published after this call.
void ScopedFakeAiFilterCreators::set_on_create(std::function<void(FakeAiFilterProbe&)> script) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_create_ = std::move(script);
}

// Read at each creation, so it can be switched between creations.
void ScopedFakeAiFilterCreators::set_fail_creation(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_creation_ = fail;
}

// Returns a copy, so the caller may keep it while new filters are created.
std::vector<std::shared_ptr<FakeAiFilterProbe>> ScopedFakeAiFilterCreators::created() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return created_;
}

std::vector<std::shared_ptr<FakeAiFilterProbe>> ScopedFakeAiFilterCreators::created(
    FakeAiFilterKind kind) const {
  std::vector<std::shared_ptr<FakeAiFilterProbe>> probes;
  // Filters the copy from created(), so the lock is held only while copying.
  for (const std::shared_ptr<FakeAiFilterProbe>& probe : created()) {
    if (probe->kind() == kind)
      probes.push_back(probe);
  }
  return probes;
}

bool ScopedFakeAiFilterCreators::fail_creation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fail_creation_;
}

// Appends before running the script, so created() already includes the probe inside it; the script
// is copied and run after the scope's lock is released, so it may call created() or set_on_create.
void ScopedFakeAiFilterCreators::Add(const std::shared_ptr<FakeAiFilterProbe>& probe) {
  std::function<void(FakeAiFilterProbe&)> script;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    created_.push_back(probe);
    script = on_create_;
  }
  if (script)
    script(*probe);
}

}  // namespace tamrel::test
