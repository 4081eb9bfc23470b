/*
 * Exercises the RuvoProcessor wrapper around the RuvoAudioEnhance library by capturing every line
 * its log callback receives and comparing the SetConfig request records among them. WrapperLogSink
 * gathers those lines from any thread, and the fixture installs it before each test.
 * MakeWrappedProcessor recovers the library handle from the wrapper's creation line, so settings
 * can be read back with RuvoAudioEnhance_GetConfig. Fake AI filter creators and their probes
 * record what the wrapper hands to each filter. RuvoProcessingTest adds a virtual clock that
 * advances inside the fakes' Process calls and an observer that records events as text.
 */
#include "ruvo_wrapper/ruvo_wrapper.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/time/time.h"
#include "src/common/ruvo_log.h"
#include "testing/base/child_process.h"
#include "testing/base/sanitizer_build.h"
#include "testing/base/virtual_clock.h"
#include "testing/dsp/fake_ai_filters.h"
#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::CreateFakeAiecFilter;
using tamrel::test::CreateFakeAiFilter;
using tamrel::test::CreateFakeAiKwsFilter;
using tamrel::test::CreateFakeAinsDccrnFilter;
using tamrel::test::CreateFakeAinsFilter;
using tamrel::test::FakeAiFilterKind;
using tamrel::test::FakeAiFilterProbe;
using tamrel::test::FakeNnEngineFactory;
using tamrel::test::ScopedFakeAiFilterCreators;

// Model file path handed to SetModel; tests expect it back in "Set ... level" lines and as the
// first text of SetModelFilePath calls.
constexpr char kWrapperModel[] = "/models/weights.tamrelbin";
constexpr char kWrapperProto[] = "/models/graph.tamrelparams";
// Start of each SetConfig record the library logs: the request number, then ", config ", then the
// rendered struct.
constexpr char kRequestPrefix[] = "RuvoAudioEnhance_SetConfig: request ";

// What the wrapper log callback received. Lines may arrive on any thread.
class WrapperLogSink {
 public:
  // One callback invocation: its level and its own copy of the text.
  struct Line {
    int level;
    std::string text;
  };

  // The function-local static pointer is never deleted, so the sink stays reachable to threads
  // that still log whatever the order of static destruction.
  static WrapperLogSink& Get() {
    static auto* sink = new WrapperLogSink;
    return *sink;
  }

  // Appends the line under the mutex and wakes waiters. When the text equals hold_text_, the
  // calling thread marks itself as holding and blocks inside the callback until Release empties
  // hold_text_. The wait drops the mutex, so other threads can still log and read lines while one
  // is held. SetRuvoWrapperLogCallback takes only a function, so the context is expected to be
  // null.
  static void OnLine(void* context, int level, const char* text) {
    EXPECT_EQ(context, nullptr);
    WrapperLogSink& sink = Get();
    std::unique_lock<std::mutex> lock(sink.mutex_);
    sink.lines_.push_back({level, text});
    sink.changed_.notify_all();
    if (sink.hold_text_ == text) {
      sink.holding_ = true;
      sink.changed_.notify_all();
      sink.changed_.wait(lock, [&] { return sink.hold_text_.empty(); });
      sink.holding_ = false;
    }
  }

  // A line with this text stays in the callback until Release.
  void HoldLine(const std::string& text) {
    // Takes effect for lines logged after this call; a line already inside OnLine is not held.
    std::lock_guard<std::mutex> lock(mutex_);
    hold_text_ = text;
  }
  // Blocks until some thread is parked in OnLine on the held text; OnLine notifies after setting
  // holding_.
  void WaitUntilHolding() const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return holding_; });
  }
  // The parked thread wakes because its wait predicate, an empty hold_text_, now holds; it then
  // clears holding_.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_text_.clear();
    changed_.notify_all();
  }

  // Returns a copy made under the lock, so callers can iterate while other threads keep appending.
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> texts;
    for (const Line& line : lines())
      texts.push_back(line.text);
    return texts;
  }

  // The texts of the lines that start with `prefix`, without it.
  std::vector<std::string> After(const std::string& prefix) const {
    std::vector<std::string> rest;
    for (const Line& line : lines()) {
      if (line.text.compare(0, prefix.size(), prefix) == 0)
        rest.push_back(line.text.substr(prefix.size()));
    }
    return rest;
  }

  // Counts lines by the level the callback received, whatever their text.
  int CountWithLevel(int level) const {
    int count = 0;
    for (const Line& line : lines())
      count += line.level == level ? 1 : 0;
    return count;
  }

  // Counts every line since the last Clear, so callers compute the target from the current size.
  void WaitForLines(size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return lines_.size() >= count; });
  }

  // Only the stored lines go; any hold set by HoldLine is untouched.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  // Mutable so that the const readers can lock.
  mutable std::mutex mutex_;
  // Shared by three waits: for new lines, for a thread to start holding, and for Release; each
  // change uses notify_all so every waiter rechecks its own predicate.
  mutable std::condition_variable changed_;
  std::vector<Line> lines_;
  // Empty means that no line is held.
  std::string hold_text_;
  bool holding_ = false;
};

WrapperLogSink& Sink() {
  return WrapperLogSink::Get();
}

// The records of request `request` that the library logged, as it renders
// them.
std::vector<std::string> RequestTexts(int request) {
  // Example: for request 101 it matches "RuvoAudioEnhance_SetConfig: request 101, config
  // [aec_enable=1, ...]" and returns "[aec_enable=1, ...]".
  return Sink().After(kRequestPrefix + std::to_string(request) + ", config ");
}

// How many requests of each kind were logged (101, 102, 103, 303, 304, 305).
std::vector<int> SentRequests() {
  // atoi reads the leading digits of "101, config ...", giving 101. The numbers come back in
  // logged order, repeats included, so tests can compare the exact sequence of requests.
  std::vector<int> sent;
  for (const std::string& text : Sink().After(kRequestPrefix))
    sent.push_back(atoi(text.c_str()));
  return sent;
}

// Lets unique_ptr release a processor through DestroyRuvoProcessorInstance rather than delete.
struct ProcessorDeleter {
  void operator()(RuvoProcessor* processor) const { DestroyRuvoProcessorInstance(processor); }
};
using ProcessorPtr = std::unique_ptr<RuvoProcessor, ProcessorDeleter>;

// The wrapper's own lines name the library handle it made; reading the
// library's settings back goes through that handle.
struct WrappedProcessor {
  // Owns the wrapper; handle is not owned and stays null when no creation line could be parsed.
  ProcessorPtr processor;
  RuvoAudioEnhance* handle = nullptr;

  // Lets tests write p->SetAecLevel(...) directly on the wrapper.
  RuvoProcessor* operator->() const { return processor.get(); }

  // The struct starts zeroed and the GetConfig result is not checked, so the caller sees zeros
  // wherever the library wrote nothing.
  RuvoAecConfig Aec() const {
    RuvoAecConfig config = {};
    RuvoAudioEnhance_GetConfig(handle, RUVO_ENHANCE_REQUEST_AEC, &config);
    return config;
  }
  RuvoAnsConfig Ans() const {
    RuvoAnsConfig config = {};
    RuvoAudioEnhance_GetConfig(handle, RUVO_ENHANCE_REQUEST_ANS, &config);
    return config;
  }
  RuvoAgcConfig Agc() const {
    RuvoAgcConfig config = {};
    RuvoAudioEnhance_GetConfig(handle, RUVO_ENHANCE_REQUEST_AGC, &config);
    return config;
  }
};

// Creates the wrapper with FakeNnEngineFactory, then parses the pointer out of the newest "create
// ruvo processor: " line, using the same %p form the wrapper printed. back() is used because
// earlier instances in the same test leave their own creation lines. A failed creation logs
// "create ruvo processor failed.", which lacks the ": " prefix, so the handle then stays null.
WrappedProcessor MakeWrappedProcessor(bool use_32k = false, int linear_filter_type = 1) {
  WrappedProcessor made;
  made.processor.reset(
      CreateRuvoProcessorInstance(use_32k, linear_filter_type, false, &FakeNnEngineFactory));
  const std::vector<std::string> created = Sink().After("create ruvo processor: ");
  void* handle = nullptr;
  if (!created.empty() && sscanf(created.back().c_str(), "%p", &handle) == 1)
    made.handle = static_cast<RuvoAudioEnhance*>(handle);
  return made;
}

// Formats a pointer with %p, as the wrapper does, so expected lines can be built to match.
std::string PointerText(const void* pointer) {
  char text[32];
  snprintf(text, sizeof(text), "%p", pointer);
  return text;
}

// The paths of the last SetModelFilePath a fake received, {} without one.
std::vector<std::string> LastModelPaths(const FakeAiFilterProbe& probe) {
  // Later calls overwrite earlier ones, so the result holds the last call's texts; tests expect
  // the model path first and the proto path second.
  std::vector<std::string> paths;
  for (const auto& call : probe.calls()) {
    if (call.operation == "SetModelFilePath")
      paths = call.texts;
  }
  return paths;
}

// Each test starts with an empty sink and the callback installed, and TearDown removes the
// callback.
class RuvoWrapperTest : public testing::Test {
 protected:
  void SetUp() override {
    Sink().Clear();
    SetRuvoWrapperLogCallback(&WrapperLogSink::OnLine);
  }
  void TearDown() override { SetRuvoWrapperLogCallback(nullptr); }
};

// A 32k instance with linear filter type 2; the third creation argument shows up as "use low power
// delay estimation: 0".
TEST_F(RuvoWrapperTest, CreationInstallsTheDelegateSeedsTheDelayAndLogs) {
  WrappedProcessor p = MakeWrappedProcessor(true, 2);
  ASSERT_NE(p.handle, nullptr);
  // The delay aligner starts from the process-wide last estimate.
  const float last_delay = p->GetLastDelay();
  // Builds the delay record the library is expected to log, formatting the float with %f like the
  // library and with a confidence of -1.
  char seed[128];
  snprintf(seed, sizeof(seed), "[delay_ms=%f, delay_confidence=-1.000000]",
           static_cast<double>(last_delay));

  // Creating a processor installs a library log delegate, which is how library lines reach the
  // wrapper callback.
  RuvoLogDelegate delegate = nullptr;
  void* context = nullptr;
  RuvoLog_GetDelegate(&delegate, &context);
  EXPECT_NE(delegate, nullptr);

  // In order: the library's creation, the delay seed from the process-wide
  // estimate, then the wrapper's line. Request 301 (classic VAD) logs
  // nothing of its own.
  const std::vector<std::string> texts = Sink().texts();
  const std::vector<std::string> expected = {
      "[addr=" + PointerText(p.handle) + "] RuvoAudioEnhance_Create",
      std::string("RuvoAudioEnhance_SetConfig: request 100, config ") + seed,
      "create ruvo processor: " + PointerText(p.handle) +
          ", use 32k: 1, filter type: 2, use low power delay estimation: 0",
  };
  // Subsequence match: the three expected lines must appear in this order, and other lines may
  // come between them.
  size_t next = 0;
  for (const std::string& text : texts) {
    if (next < expected.size() && text == expected[next])
      ++next;
  }
  EXPECT_EQ(next, expected.size()) << testing::PrintToString(texts);
  for (const WrapperLogSink::Line& line : Sink().lines())
    EXPECT_EQ(line.level, RUVO_LOG_ORDINARY) << line.text;

  // Prefilled with -7 so that a struct the library left untouched stands out against last_delay.
  RuvoDelayConfig delay = {-7.0f, -7.0f};
  RuvoAudioEnhance_GetConfig(p.handle, RUVO_ENHANCE_REQUEST_DELAY, &delay);
  EXPECT_EQ(delay.delay_ms, last_delay);

  // Nothing has been processed: the status reads zero.
  const RuvoEnhanceStatus status = p->GetStatus();
  EXPECT_EQ(status.agc_gain_db, 0.0f);
  EXPECT_EQ(p->GetMusicDetectResult(), 0.0f);

  // A reset logs exactly one library line and sends no SetConfig request.
  Sink().Clear();
  p->ResetAecAnsState(true);
  EXPECT_EQ(Sink().texts(), std::vector<std::string>{"[addr=" + PointerText(p.handle) +
                                                     "] RuvoAudioEnhance_ResetAecAnsState"});
}

TEST_F(RuvoWrapperTest, LevelsMapToTheLibraryCodes) {
  WrappedProcessor p = MakeWrappedProcessor();
  ASSERT_NE(p.handle, nullptr);
  // Each row gives the stage, the level passed to its setter, and the code the library should
  // receive.
  struct Case {
    const char* stage;
    int level;
    int code;  // NLP level, ANS code or AGC preset
  };
  // Each row differs from the one before: an unchanged level sends nothing.
  const Case kCases[] = {
      {"aec", 40, 0},   {"aec", 60, 1},   {"aec", 80, 1},   {"aec", 100, 2},  {"aec", 50, -1},
      {"aec", 0, -1},   {"aec", -5, -1},  {"ans", 10, 1},   {"ans", 20, 1},   {"ans", 40, 2},
      {"ans", 60, 2},   {"ans", 80, 3},   {"ans", 100, 3},  {"ans", 30, -1},  {"ans", 0, -1},
      {"agc", 120, 2},  {"agc", 100, 1},  {"agc", 60, 0},   {"agc", 0, -1},   {"agc", 7, 0},
  };
  // All rows run against one processor, in order, so each row sends a request only because its
  // level differs from the row before. The mapping read from the table: AEC 40 gives NLP 0, 60 and
  // 80 give 1, 100 gives 2, and 50 or non-positive levels give -1. ANS 10 and 20 give 1, 40 and 60
  // give 2, 80 and 100 give 3, and others give -1. AGC 120 gives 2, 100 gives 1, 60 and 7 give 0,
  // and 0 gives -1.
  for (const Case& c : kCases) {
    const std::string stage = c.stage;
    SCOPED_TRACE(stage + " " + std::to_string(c.level));
    Sink().Clear();
    if (stage == "aec") {
      p->SetAecLevel(c.level);
      // The enable flag follows the raw level, not the code: level 50 sends aec_enable=1 together
      // with aec_nlp_level=-1.
      const int enable = c.level > 0 ? 1 : 0;
      EXPECT_EQ(RequestTexts(101),
                std::vector<std::string>{"[aec_enable=" + std::to_string(enable) +
                                         ", aec_nlp_level=" + std::to_string(c.code) +
                                         ", convergence_mute_enable=1, aiec_version=2]"});
      // The wrapper line logs the raw level next to the derived NLP level; both paths are empty
      // because no model was set.
      EXPECT_EQ(Sink().After("Set aec level: "),
                std::vector<std::string>{std::to_string(c.level) + ", nlp level: " +
                                         std::to_string(c.code) +
                                         ", soundcard mode: -1, enable aec beginning mute: 1, "
                                         "proto_file_path: , model_file_path: , aiec_version: 2"});
      EXPECT_EQ(p.Aec().aec_enable, enable);
      EXPECT_EQ(p.Aec().aec_nlp_level, c.code);
    } else if (stage == "ans") {
      p->SetAnsLevel(c.level);
      EXPECT_EQ(RequestTexts(102),
                std::vector<std::string>{"[ans_level=" + std::to_string(c.code) +
                                         ", ains_farfield_threshold=-1.000000]"});
      EXPECT_EQ(Sink().After("Set ans level: "),
                std::vector<std::string>{std::to_string(c.level) +
                                         ", adaptive ans mode: -1, proto_file_path: , "
                                         "model_file_path: , far field threshold: -1.000000, "
                                         "weak suppress: 0"});
      EXPECT_EQ(p.Ans().ans_level, c.code);
    } else {
      p->SetAgcLevel(c.level);
      EXPECT_EQ(RequestTexts(103), std::vector<std::string>{"[agc_level=" +
                                                            std::to_string(c.code) + ", mode=0]"});
      // Only the count is checked for AGC, since its line also carries the current gain.
      EXPECT_EQ(Sink().After("Set agc level: ").size(), 1u);
      EXPECT_EQ(p.Agc().agc_level, c.code);
    }
  }
  // The stored level again: nothing is sent.
  Sink().Clear();
  // Repeats the last level of each stage; none of them sends a request.
  p->SetAecLevel(-5);
  p->SetAnsLevel(0);
  p->SetAgcLevel(7);
  EXPECT_EQ(SentRequests(), std::vector<int>{});
}

TEST_F(RuvoWrapperTest, EachSettingReappliesItsStageOnlyWhenItChanges) {
  WrappedProcessor p = MakeWrappedProcessor();
  ASSERT_NE(p.handle, nullptr);
  // Baseline: AEC 80 gives NLP 1, ANS 60 gives code 2, AGC 100 gives level 1; the records below
  // expect these values.
  p->SetAecLevel(80);
  p->SetAnsLevel(60);
  p->SetAgcLevel(100);
  struct Case {
    const char* name;
    std::function<void(RuvoProcessor*)> set;
    int request;
    const char* record;  // as the library logs it
  };
  const Case kCases[] = {
      {"beginning mute off", [](RuvoProcessor* r) { r->SetEnableAecBeginningMute(false); }, 101,
       "[aec_enable=1, aec_nlp_level=1, convergence_mute_enable=0, aiec_version=2]"},
      {"soundcard mode", [](RuvoProcessor* r) { r->SetSoundcardMode(0); }, 101,
       "[aec_enable=1, aec_nlp_level=1, convergence_mute_enable=0, aiec_version=2]"},
      {"adaptive ans mode", [](RuvoProcessor* r) { r->SetAdaptiveAnsMode(1); }, 102,
       "[ans_level=2, ains_farfield_threshold=-1.000000]"},
      {"weak suppression", [](RuvoProcessor* r) { r->SetAinsWeakSuppress(true); }, 102,
       "[ans_level=2, ains_farfield_threshold=-1.000000]"},
      {"far-field threshold", [](RuvoProcessor* r) { r->SetFarFieldThreshold(0.0f); }, 102,
       "[ans_level=2, ains_farfield_threshold=-1.000000]"},
      {"agc mode", [](RuvoProcessor* r) { r->SetAgcMode(2); }, 103, "[agc_level=1, mode=2]"},
  };
  // Each setter runs twice. The first call must send exactly its stage's request, and the repeat
  // must send none.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Sink().Clear();
    c.set(p.processor.get());
    EXPECT_EQ(SentRequests(), std::vector<int>{c.request});
    EXPECT_EQ(RequestTexts(c.request), std::vector<std::string>{c.record});
    Sink().Clear();
    c.set(p.processor.get());
    EXPECT_EQ(SentRequests(), std::vector<int>{});
  }
  EXPECT_EQ(p.Agc().mode, 2);
  // After the last repeated setter no "Set aec level" line was logged.
  EXPECT_EQ(Sink().After("Set aec level: ").size(), 0u);

  // Within 1e-6 of the stored threshold is no change.
  Sink().Clear();
  // 0.0000005 lies within 1e-6 of the stored 0.0, so nothing is sent; 0.25 is a change.
  p->SetFarFieldThreshold(0.0000005f);
  EXPECT_EQ(SentRequests(), std::vector<int>{});
  p->SetFarFieldThreshold(0.25f);
  EXPECT_EQ(SentRequests(), std::vector<int>{102});
}

TEST_F(RuvoWrapperTest, AiEchoCancellationNeedsAnAiecModelAndBothFiles) {
  WrappedProcessor p = MakeWrappedProcessor();
  ASSERT_NE(p.handle, nullptr);
  // Model 8 is stored with both files, but the downgrade line below shows it is not an AIEC model.
  p->SetModel(kRuvoModelAiMusicDetect, kWrapperModel, kWrapperProto);
  Sink().Clear();
  // Level 120 with a non-AIEC model is logged as a downgrade and applied as 60 (NLP 1); the logged
  // paths stay empty.
  p->SetAecLevel(120);
  EXPECT_EQ(Sink().texts()[0], "AIEC model id 8 is invalid for aec_level 120AI, downgrade to 60");
  EXPECT_EQ(RequestTexts(101),
            std::vector<std::string>{
                "[aec_enable=1, aec_nlp_level=1, convergence_mute_enable=1, aiec_version=2]"});
  EXPECT_EQ(Sink().After("Set aec level: "),
            std::vector<std::string>{"60, nlp level: 1, soundcard mode: -1, enable aec beginning "
                                     "mute: 1, proto_file_path: , model_file_path: , "
                                     "aiec_version: 2"});
  // The stored level is 120: asking again sends nothing, and an AIEC model
  // brings the AI level in.
  Sink().Clear();
  // The stored level is the requested 120, not the applied 60, so the repeat sends nothing.
  p->SetAecLevel(120);
  EXPECT_EQ(SentRequests(), std::vector<int>{});
  // Null paths leave the earlier files in place: the line shows the paths given with model 8, and
  // with an AIEC model the level becomes 120 with NLP 3 and aiec_version 0.
  p->SetModel(kRuvoModelAiEchoCancellationLargeHIFI, nullptr, nullptr);
  EXPECT_EQ(Sink().After("Set aec level: "),
            std::vector<std::string>{std::string("120, nlp level: 3, soundcard mode: -1, enable "
                                                 "aec beginning mute: 1, proto_file_path: ") +
                                     kWrapperProto + ", model_file_path: " + kWrapperModel +
                                     ", aiec_version: 0"});
  EXPECT_EQ(p.Aec().aec_nlp_level, 3);

  // One file missing: the classic NLP level, with the AI version kept.
  Sink().Clear();
  // An empty model path counts as a missing file, while the null proto keeps the stored one. With
  // one file missing the NLP level falls back to 1, but aiec_version stays 0.
  p->SetModel(kRuvoModelAiEchoCancellationLargeHIFI, "", nullptr);
  EXPECT_EQ(RequestTexts(101),
            std::vector<std::string>{
                "[aec_enable=1, aec_nlp_level=1, convergence_mute_enable=1, aiec_version=0]"});
}

TEST_F(RuvoWrapperTest, EachAiecModelReachesTheFiltersOfItsVersion) {
  struct Case {
    RuvoModelId id;
    int aiec_version;
  };
  // Each AIEC model id paired with the aiec_version the library receives once level 120 takes
  // effect.
  const Case kCases[] = {{3, 0}, {5, 2}, {6, 3}, {7, 4}, {10, 5}, {11, 6}, {15, 7}, {16, 8}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    // Fresh fake creators for each case, so created() lists only this instance's filters.
    ScopedFakeAiFilterCreators creators;
    WrappedProcessor p = MakeWrappedProcessor(true);
    ASSERT_NE(p.handle, nullptr);
    p->SetAiecFilterCreator(c.id, &CreateFakeAiecFilter);
    // Registering the AIEC creator makes two filter objects here.
    ASSERT_EQ(creators.created().size(), 2u);
    p->SetModel(c.id, kWrapperModel, kWrapperProto);
    Sink().Clear();
    p->SetAecLevel(120);
    EXPECT_EQ(RequestTexts(101),
              std::vector<std::string>{
                  "[aec_enable=1, aec_nlp_level=3, convergence_mute_enable=1, aiec_version=" +
                  std::to_string(c.aiec_version) + "]"});
    for (const auto& probe : creators.created()) {
      // Every filter got both paths from SetModel, model first and proto second.
      EXPECT_EQ(LastModelPaths(*probe),
                (std::vector<std::string>{kWrapperModel, kWrapperProto}));
    }
  }
}

TEST_F(RuvoWrapperTest, AiNoiseSuppressionCodeFollowsTheModelAndItsFiles) {
  struct Case {
    RuvoModelId id;
    const char* model;
    const char* proto;
    int code;
    const char* downgrade;  // "" without
  };
  // With model 12, either file alone gives code 8, and two empty paths give 3, the code for level
  // 80. Ids 0 and 1 give 5, 2 gives 6, and 9 gives 7. The AIEC id 3 logs a downgrade to 80 and
  // gives 3.
  const Case kCases[] = {
      {12, kWrapperModel, nullptr, 8, ""},
      {12, "", kWrapperProto, 8, ""},
      {12, "", "", 3, ""},
      {0, kWrapperModel, kWrapperProto, 5, ""},
      {1, kWrapperModel, kWrapperProto, 5, ""},
      {2, kWrapperModel, kWrapperProto, 6, ""},
      {9, kWrapperModel, kWrapperProto, 7, ""},
      {3, kWrapperModel, kWrapperProto, 3,
       "AINS model id 3 is invalid for ans_level 120AI, downgrade to 80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.model << " " << (c.proto ? c.proto : "-"));
    WrappedProcessor p = MakeWrappedProcessor(true);
    ASSERT_NE(p.handle, nullptr);
    p->SetModel(c.id, c.model, c.proto);
    Sink().Clear();
    p->SetAnsLevel(120);
    EXPECT_EQ(RequestTexts(102),
              std::vector<std::string>{"[ans_level=" + std::to_string(c.code) +
                                       ", ains_farfield_threshold=-1.000000]"});
    EXPECT_EQ(p.Ans().ans_level, c.code);
    const std::vector<std::string> texts = Sink().texts();
    // Cases with a downgrade need the first line to be that exact text; cases without one need it
    // to be something else.
    EXPECT_EQ(texts[0] == c.downgrade, c.downgrade[0] != '\0') << texts[0];
  }

  // The threshold goes with the AI level only.
  WrappedProcessor p = MakeWrappedProcessor(true);
  ASSERT_NE(p.handle, nullptr);
  p->SetModel(kRuvoModelAiNsDf2Meeting32K, kWrapperModel, nullptr);
  p->SetAnsLevel(120);
  Sink().Clear();
  p->SetFarFieldThreshold(0.0f);
  EXPECT_EQ(RequestTexts(102),
            std::vector<std::string>{"[ans_level=8, ains_farfield_threshold=0.000000]"});
  EXPECT_EQ(Sink().After("Set ans level: "),
            std::vector<std::string>{std::string("120, adaptive ans mode: -1, proto_file_path: , "
                                                 "model_file_path: ") +
                                     kWrapperModel +
                                     ", far field threshold: 0.000000, weak suppress: 0"});
}

TEST_F(RuvoWrapperTest, AnsPathsGoOnlyWithAdaptiveModeZeroOrTheAiLevel) {
  ScopedFakeAiFilterCreators creators;
  WrappedProcessor p = MakeWrappedProcessor(true);
  ASSERT_NE(p.handle, nullptr);
  p->SetAinsDccrnFilterCreator(&CreateFakeAinsDccrnFilter);
  ASSERT_EQ(creators.created().size(), 2u);
  p->SetModel(kRuvoModelAiNsDf2Meeting32K, kWrapperModel, kWrapperProto);
  Sink().Clear();
  // Classic level 80 with adaptive mode -1 logs empty paths and never calls SetModelFilePath on
  // the DCCRN filters.
  p->SetAnsLevel(80);
  EXPECT_EQ(Sink().After("Set ans level: "),
            std::vector<std::string>{"80, adaptive ans mode: -1, proto_file_path: , "
                                     "model_file_path: , far field threshold: -1.000000, "
                                     "weak suppress: 0"});
  for (const auto& probe : creators.created())
    EXPECT_EQ(probe->CallCount("SetModelFilePath"), 0);

  Sink().Clear();
  // Adaptive mode 0 makes the same level carry the stored paths to the line and to every filter.
  p->SetAdaptiveAnsMode(0);
  EXPECT_EQ(Sink().After("Set ans level: "),
            std::vector<std::string>{std::string("80, adaptive ans mode: 0, proto_file_path: ") +
                                     kWrapperProto + ", model_file_path: " + kWrapperModel +
                                     ", far field threshold: -1.000000, weak suppress: 0"});
  for (const auto& probe : creators.created())
    EXPECT_EQ(LastModelPaths(*probe), (std::vector<std::string>{kWrapperModel, kWrapperProto}));
}

TEST_F(RuvoWrapperTest, CreatorsMakeOneObjectPerCoreAndTheLibraryOwnsThem) {
  struct Case {
    const char* name;
    std::function<void(RuvoProcessor*)> set;
    int objects;
    FakeAiFilterKind kind;
    std::vector<int> requests;  // sent by the setter, in order
    int argument = 0;           // the keyword creator's
  };
  // Each setter sends 303 first. AIEC and the noise-suppression creators then resend their stage
  // (101 or 102). Music detection and keyword spotting send 304 or 305 only when their model was
  // set first. AIEC id 4 makes no objects; kws passes its argument 7 to the creator.
  const Case kCases[] = {
      {"aiec 11", [](RuvoProcessor* r) { r->SetAiecFilterCreator(11, &CreateFakeAiecFilter); }, 2,
       FakeAiFilterKind::kAiec, {303, 101}},
      {"aiec 4", [](RuvoProcessor* r) { r->SetAiecFilterCreator(4, &CreateFakeAiecFilter); }, 0,
       FakeAiFilterKind::kAiec, {303, 101}},
      {"dccrn", [](RuvoProcessor* r) { r->SetAinsDccrnFilterCreator(&CreateFakeAinsDccrnFilter); },
       2, FakeAiFilterKind::kAinsDccrn, {303, 102}},
      {"percepnet",
       [](RuvoProcessor* r) { r->SetAinsPercepnetFilterCreator(&CreateFakeAinsFilter); }, 2,
       FakeAiFilterKind::kAins, {303, 102}},
      {"df2 asr", [](RuvoProcessor* r) { r->SetAinsDf2AsrFilterCreator(&CreateFakeAinsFilter); }, 2,
       FakeAiFilterKind::kAins, {303, 102}},
      {"df2 meeting",
       [](RuvoProcessor* r) { r->SetAinsDf2MeetingFilterCreator(&CreateFakeAinsFilter); }, 2,
       FakeAiFilterKind::kAins, {303, 102}},
      {"aivad", [](RuvoProcessor* r) { r->SetAivadFilterCreator(&CreateFakeAiFilter); }, 1,
       FakeAiFilterKind::kAiFilter, {303}},
      {"music", [](RuvoProcessor* r) { r->SetMusicDetectFilterCreator(&CreateFakeAiFilter); }, 1,
       FakeAiFilterKind::kAiFilter, {303}},
      {"music with its model",
       [](RuvoProcessor* r) {
         r->SetModel(kRuvoModelAiMusicDetect, kWrapperModel, kWrapperProto);
         r->SetMusicDetectFilterCreator(&CreateFakeAiFilter);
       },
       1, FakeAiFilterKind::kAiFilter, {303, 304}},
      {"kws", [](RuvoProcessor* r) { r->SetKwsFilterCreator(7, &CreateFakeAiKwsFilter); }, 1,
       FakeAiFilterKind::kAiFilter, {303}, 7},
      {"kws with its model",
       [](RuvoProcessor* r) {
         r->SetModel(kRuvoModelAiWeKwsJupiter, kWrapperModel, kWrapperProto);
         r->SetKwsFilterCreator(7, &CreateFakeAiKwsFilter);
       },
       1, FakeAiFilterKind::kAiFilter, {303, 305}, 7},
  };
  // Each case runs on a fresh instance with its own creators, so object counts start at zero.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedFakeAiFilterCreators creators;
    WrappedProcessor p = MakeWrappedProcessor(true);
    ASSERT_NE(p.handle, nullptr);
    Sink().Clear();
    c.set(p.processor.get());
    EXPECT_EQ(SentRequests(), c.requests);
    const auto first = creators.created();
    ASSERT_EQ(first.size(), static_cast<size_t>(c.objects));
    for (const auto& probe : first) {
      EXPECT_EQ(probe->kind(), c.kind);
      EXPECT_NE(probe->engine(), nullptr);
      EXPECT_EQ(probe->creation_argument(), c.argument);
    }
    // A second round replaces the objects: each old one is destroyed once.
    c.set(p.processor.get());
    const auto all = creators.created();
    ASSERT_EQ(all.size(), 2u * c.objects);
    for (size_t i = 0; i < all.size(); ++i)
      EXPECT_EQ(all[i]->destroyed_count(), i < first.size() ? 1 : 0) << i;
    // Destroying the processor destroys the remaining objects, so every object ends with exactly
    // one destruction.
    p.processor.reset();
    for (const auto& probe : all)
      EXPECT_EQ(probe->destroyed_count(), 1);
  }
}

TEST_F(RuvoWrapperTest, SetModelGoesToTheFirstStageThatRunsIt) {
  struct Case {
    const char* name;
    std::function<void(RuvoProcessor*)> setup;
    RuvoModelId id;
    std::vector<int> requests;
  };
  // Setups that put stages on AI levels or turn on music detection and keyword spotting before the
  // model arrives.
  const auto ans_ai = [](RuvoProcessor* r) { r->SetAnsLevel(120); };
  const auto aec_ai = [](RuvoProcessor* r) { r->SetAecLevel(120); };
  const auto both_ai = [](RuvoProcessor* r) {
    r->SetAnsLevel(120);
    r->SetAecLevel(120);
  };
  const auto everything = [](RuvoProcessor* r) {
    r->SetAnsLevel(120);
    r->SetAecLevel(120);
    r->SetMusicDetectMode(1);
    r->SetKwsMode(0);
  };
  // A model goes to the stage that runs it: an AINS id to ANS (102) and an AIEC id to AEC (101),
  // each only while that stage is on its AI level. Id 8 goes to music detection (304) under modes
  // 0 and 1 but not 2. Ids 13 and 14 go to keyword spotting (305) unless its mode is -1. Id 4 goes
  // nowhere.
  const Case kCases[] = {
      {"ans ai, ains id", ans_ai, 9, {102}},
      {"ans ai, aiec id", ans_ai, 3, {}},
      {"aec ai, aiec id", aec_ai, 5, {101}},
      {"aec ai, ains id", aec_ai, 0, {}},
      {"both ai, ains id", both_ai, 12, {102}},
      {"both ai, aiec id", both_ai, 11, {101}},
      {"all on, music id", everything, 8, {304}},
      {"all on, kws id", everything, 13, {305}},
      {"all on, kws id 14", everything, 14, {305}},
      {"all on, id 4", everything, 4, {}},
      {"music mode 0", [](RuvoProcessor* r) { r->SetMusicDetectMode(0); }, 8, {304}},
      {"music mode 2", [](RuvoProcessor* r) { r->SetMusicDetectMode(2); }, 8, {}},
      {"kws off", [](RuvoProcessor* r) { r->SetKwsMode(-1); }, 13, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WrappedProcessor p = MakeWrappedProcessor(true);
    ASSERT_NE(p.handle, nullptr);
    c.setup(p.processor.get());
    Sink().Clear();
    // Only the requests sent by SetModel itself are compared, since the sink is cleared after the
    // setup.
    p->SetModel(c.id, kWrapperModel, kWrapperProto);
    EXPECT_EQ(SentRequests(), c.requests);
  }
}

TEST_F(RuvoWrapperTest, ModesSendTheStoredModelOnceItMatches) {
  ScopedFakeAiFilterCreators creators;
  WrappedProcessor p = MakeWrappedProcessor(true);
  ASSERT_NE(p.handle, nullptr);
  // Two creators, so created()[0] is the music detector and [1] the keyword detector.
  p->SetMusicDetectFilterCreator(&CreateFakeAiFilter);
  p->SetKwsFilterCreator(3, &CreateFakeAiKwsFilter);
  ASSERT_EQ(creators.created().size(), 2u);
  FakeAiFilterProbe& music = *creators.created()[0];
  FakeAiFilterProbe& kws = *creators.created()[1];

  // Music detection off: the model is only stored.
  Sink().Clear();
  // Music mode is still at its initial value, so the model is stored and nothing is sent.
  p->SetModel(kRuvoModelAiMusicDetect, kWrapperModel, kWrapperProto);
  EXPECT_EQ(SentRequests(), std::vector<int>{});
  // The keyword mode waits for a keyword model.
  p->SetKwsMode(0);
  EXPECT_EQ(SentRequests(), std::vector<int>{});
  // Switching music mode to 0 sends the stored model: one 304 record, both paths reach the filter,
  // and the filter is enabled.
  p->SetMusicDetectMode(0);
  EXPECT_EQ(RequestTexts(304), std::vector<std::string>{"[asd_mode=0]"});
  EXPECT_EQ(LastModelPaths(music), (std::vector<std::string>{kWrapperModel, kWrapperProto}));
  EXPECT_EQ(music.enabled(), 1);
  p->SetMusicDetectMode(0);
  EXPECT_EQ(RequestTexts(304).size(), 1u);
  // Mode 5 is sent and disables the music filter.
  p->SetMusicDetectMode(5);
  EXPECT_EQ(RequestTexts(304), (std::vector<std::string>{"[asd_mode=0]", "[asd_mode=5]"}));
  EXPECT_EQ(music.enabled(), 0);

  Sink().Clear();
  // A keyword model makes the waiting mode 0 take effect. The null proto keeps the one stored
  // earlier, so the filter still gets both paths.
  p->SetModel(kRuvoModelAiWeKwsXiaoD, kWrapperModel, nullptr);
  EXPECT_EQ(RequestTexts(305), std::vector<std::string>{"[kws_mode=0]"});
  EXPECT_EQ(LastModelPaths(kws), (std::vector<std::string>{kWrapperModel, kWrapperProto}));
  EXPECT_EQ(kws.enabled(), 1);
  p->SetKwsMode(-1);
  EXPECT_EQ(RequestTexts(305), (std::vector<std::string>{"[kws_mode=0]", "[kws_mode=-1]"}));
  EXPECT_EQ(kws.enabled(), 0);
}

TEST_F(RuvoWrapperTest, LongPathsAreCutTo2047Characters) {
  ScopedFakeAiFilterCreators creators;
  WrappedProcessor p = MakeWrappedProcessor(true);
  ASSERT_NE(p.handle, nullptr);
  p->SetAinsDf2AsrFilterCreator(&CreateFakeAinsFilter);
  p->SetAnsLevel(120);
  // 3000 characters starting with '/'; each filter must receive only the first 2047 of them, while
  // the proto path is untouched.
  std::string long_path(3000, 'w');
  long_path[0] = '/';
  p->SetModel(kRuvoModelAiNsAsr, long_path.c_str(), kWrapperProto);
  ASSERT_EQ(creators.created().size(), 2u);
  for (const auto& probe : creators.created()) {
    EXPECT_EQ(LastModelPaths(*probe),
              (std::vector<std::string>{long_path.substr(0, 2047), kWrapperProto}));
  }
}

// The starting gain of the last "Set agc level" line; NaN without one.
float LoggedAgcGain() {
  // Parses "<level>, agc mode: <mode>, agc gain: <gain>" from the newest line; without a line, or
  // when fewer than three fields parse, the result is NaN.
  const std::vector<std::string> lines = Sink().After("Set agc level: ");
  float gain = NAN;
  int level = 0;
  int mode = 0;
  if (lines.empty() ||
      sscanf(lines.back().c_str(), "%d, agc mode: %d, agc gain: %f", &level, &mode, &gain) != 3)
    return NAN;
  return gain;
}

TEST_F(RuvoWrapperTest, AnInstanceKeepsItsGainForTheNext) {
  WrappedProcessor first = MakeWrappedProcessor();
  ASSERT_NE(first.handle, nullptr);
  // The gain control ends at +6 dB (as processing would leave it).
  const RuvoAgcConfig raised = {1, 0, 6.0f};
  RuvoAudioEnhance_SetConfig(first.handle, RUVO_ENHANCE_REQUEST_AGC, &raised);
  first.processor.reset();

  WrappedProcessor second = MakeWrappedProcessor();
  ASSERT_NE(second.handle, nullptr);
  Sink().Clear();
  // The new instance starts from the gain the destroyed one left, 6 dB, both in its line and in
  // the status it reports.
  second->SetAgcLevel(100);
  EXPECT_NEAR(LoggedAgcGain(), 6.0f, 1e-4f);
  RuvoEnhanceStatus status = {};
  RuvoAudioEnhance_GetConfig(second.handle, RUVO_ENHANCE_REQUEST_STATUS, &status);
  EXPECT_NEAR(status.agc_gain_db, 6.0f, 1e-4f);

  // Back to 0 dB for the instances that follow.
  const RuvoAgcConfig level = {1, 0, 0.0f};
  RuvoAudioEnhance_SetConfig(second.handle, RUVO_ENHANCE_REQUEST_AGC, &level);
  second.processor.reset();
  WrappedProcessor third = MakeWrappedProcessor();
  Sink().Clear();
  third->SetAgcLevel(120);
  EXPECT_NEAR(LoggedAgcGain(), 0.0f, 1e-4f);
}

TEST_F(RuvoWrapperTest, WithoutALibraryHandleEveryOperationDoesNothing) {
  ScopedFakeAiFilterCreators creators;
  // The library has no linear filter of type 3.
  WrappedProcessor p = MakeWrappedProcessor(false, 3);
  EXPECT_EQ(p.handle, nullptr);
  const std::vector<std::string> texts = Sink().texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "create ruvo processor failed.");

  Sink().Clear();
  RuvoProcessor* r = p.processor.get();
  r->SetModel(kRuvoModelAiNsDf2Meeting32K, kWrapperModel, kWrapperProto);
  r->SetAecLevel(120);
  r->SetAnsLevel(120);
  r->SetAgcLevel(100);
  r->SetMusicDetectMode(0);
  r->SetKwsMode(0);
  r->SetEnableAecBeginningMute(false);
  r->SetSoundcardMode(1);
  r->SetAdaptiveAnsMode(0);
  r->SetAgcMode(1);
  r->SetFarFieldThreshold(0.5f);
  r->SetAinsWeakSuppress(true);
  // Every id from -1 to 16 goes through the AIEC setter, out-of-range ones included.
  for (RuvoModelId id = -1; id <= 16; ++id)
    r->SetAiecFilterCreator(id, &CreateFakeAiecFilter);
  r->SetAinsDccrnFilterCreator(&CreateFakeAinsDccrnFilter);
  r->SetAinsPercepnetFilterCreator(&CreateFakeAinsFilter);
  r->SetAinsDf2AsrFilterCreator(&CreateFakeAinsFilter);
  r->SetAinsDf2MeetingFilterCreator(&CreateFakeAinsFilter);
  r->SetAivadFilterCreator(&CreateFakeAiFilter);
  r->SetMusicDetectFilterCreator(&CreateFakeAiFilter);
  r->SetKwsFilterCreator(1, &CreateFakeAiKwsFilter);
  r->ResetAecAnsState(true);
  // Only the first sample is 100 and the rest are zero; processing with no handle must leave it at
  // 100, log nothing and create no filter.
  int16_t pcm[320] = {100};
  r->PushFarend(pcm, 16000, 1, 160);
  r->Process(pcm, 16000, 1, 160, 1);
  EXPECT_EQ(pcm[0], 100);
  EXPECT_EQ(r->GetStatus().music_probability, 0.0f);
  EXPECT_TRUE(creators.created().empty());
  EXPECT_EQ(Sink().texts(), std::vector<std::string>{});
  p.processor.reset();
}

// Null creators neither log nor send any request, 303 included.
TEST_F(RuvoWrapperTest, NullCreatorsChangeNothing) {
  WrappedProcessor p = MakeWrappedProcessor();
  ASSERT_NE(p.handle, nullptr);
  Sink().Clear();
  p->SetAiecFilterCreator(3, nullptr);
  p->SetAinsDccrnFilterCreator(nullptr);
  p->SetAinsPercepnetFilterCreator(nullptr);
  p->SetAinsDf2AsrFilterCreator(nullptr);
  p->SetAinsDf2MeetingFilterCreator(nullptr);
  p->SetAivadFilterCreator(nullptr);
  p->SetMusicDetectFilterCreator(nullptr);
  p->SetKwsFilterCreator(1, nullptr);
  EXPECT_EQ(Sink().texts(), std::vector<std::string>{});
}

// Library lines that report a failed inference are kept by an instance that
// runs an AI level, and passed on by one that does not: which instance a line
// reached shows in the callback.
constexpr char kInferenceLine[] = "inference failed";

// Logs through the library macro, so the line follows the library's delegate route rather than
// going straight to the callback.
void PrintInferenceLine() {
  RUVO_LOG(RUVO_LOG_INFERENCE_FAILED, "%s", kInferenceLine);
}

// Lines that reached the callback at the inference-failure level, meaning no AI-level instance
// kept them.
int ForwardedInferenceLines() {
  return Sink().CountWithLevel(RUVO_LOG_INFERENCE_FAILED);
}

// With the classic instance newest, an inference line is passed on. Once it is gone the AI
// instance is newest and keeps such lines, while ordinary ones like "plain" still reach the
// callback.
TEST_F(RuvoWrapperTest, LibraryLinesGoToTheNewestLiveInstance) {
  WrappedProcessor ai = MakeWrappedProcessor();
  ai->SetAnsLevel(120);
  WrappedProcessor classic = MakeWrappedProcessor();
  Sink().Clear();
  PrintInferenceLine();
  EXPECT_EQ(ForwardedInferenceLines(), 1);

  classic.processor.reset();
  Sink().Clear();
  PrintInferenceLine();
  RUVO_LOG(RUVO_LOG_ORDINARY, "plain");
  EXPECT_EQ(ForwardedInferenceLines(), 0);
  EXPECT_EQ(Sink().texts().back(), "plain");

  // An instance made later takes over, and gives way when it goes.
  WrappedProcessor later = MakeWrappedProcessor();
  Sink().Clear();
  PrintInferenceLine();
  EXPECT_EQ(ForwardedInferenceLines(), 1);
  later.processor.reset();

  // None left: straight to the callback.
  ai.processor.reset();
  Sink().Clear();
  PrintInferenceLine();
  EXPECT_EQ(ForwardedInferenceLines(), 1);
  // Without a callback the lines are dropped.
  SetRuvoWrapperLogCallback(nullptr);
  PrintInferenceLine();
  EXPECT_EQ(ForwardedInferenceLines(), 1);
}

TEST_F(RuvoWrapperTest, ALineBeingDeliveredKeepsItsInstanceAlive) {
  WrappedProcessor ai = MakeWrappedProcessor();
  ai->SetAnsLevel(120);
  WrappedProcessor classic = MakeWrappedProcessor();
  // The logger thread's ordinary line goes through the newest, classic instance and is held inside
  // the callback while that instance is being destroyed.
  Sink().HoldLine("held");
  std::thread logger([] { RUVO_LOG(RUVO_LOG_ORDINARY, "held"); });
  Sink().WaitUntilHolding();

  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    classic.processor.reset();
    destroyed.store(true);
  });
  // Once the instance has left the route, inference lines reach the AI
  // instance and are no longer passed on.
  for (;;) {
    Sink().Clear();
    PrintInferenceLine();
    if (ForwardedInferenceLines() == 0)
      break;
    std::this_thread::yield();
  }
  // The held line is still inside the instance: it is not gone yet (the
  // destroyer is given many turns to show otherwise).
  for (int turn = 0; turn < 10000 && !destroyed.load(); ++turn)
    std::this_thread::yield();
  EXPECT_FALSE(destroyed.load());
  // Releasing the held line lets the logger return, and only then does the destruction complete.
  Sink().Release();
  logger.join();
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
}

TEST_F(RuvoWrapperTest, DestroyingTheNewestInstanceWhileAnotherThreadLogs) {
  WrappedProcessor ai = MakeWrappedProcessor();
  ai->SetAnsLevel(120);
  // Twenty rounds of creating and destroying the newest instance while another thread logs without
  // pause.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Sink().Clear();
    std::atomic<bool> stop{false};
    std::thread logger([&] {
      while (!stop.load()) {
        PrintInferenceLine();
        RUVO_LOG(RUVO_LOG_ORDINARY, "from the other thread");
      }
    });
    // The newest instance is made and destroyed while lines flow.
    WrappedProcessor classic = MakeWrappedProcessor();
    // Waits until twenty more lines have passed while the classic instance is the route.
    const size_t before = Sink().lines().size();
    Sink().WaitForLines(before + 20);
    classic.processor.reset();
    // Clearing after reset returns means every line counted afterwards, from either thread, was
    // logged after the destruction and must have been kept by the AI instance.
    Sink().Clear();
    PrintInferenceLine();
    stop.store(true);
    logger.join();
    // Every line after the destruction reached the AI instance, which kept
    // the inference errors.
    EXPECT_EQ(ForwardedInferenceLines(), 0);
  }
}


// --- Processing.

// The observer's events as text, in order.
class RecordingRuvoObserver : public RuvoProcessorObserver {
 public:
  // Each callback appends one text, so tests compare the exact sequence of events.
  void OnAiecProcessTime(float ms) override { Add("aiec time " + FloatText(ms)); }
  void OnAiecDowngrade() override { Add("aiec downgrade"); }
  void OnInferenceErrorDowngrade() override { Add("inference error downgrade"); }
  void OnReservedEvent() override { Add("reserved"); }
  void OnProcessTimeout(int timeout_count, int window_count, int64_t window_sum_ms) override {
    Add("timeout " + std::to_string(timeout_count) + " " + std::to_string(window_count) + " " +
        std::to_string(window_sum_ms));
  }
  void OnAdaptiveAnsScene(int scene_code) override { Add("scene " + std::to_string(scene_code)); }
  void OnKwsTriggered() override { Add("kws"); }

  // Returns the events so far and empties the list, so each check sees only new events.
  std::vector<std::string> TakeEvents() {
    std::vector<std::string> taken;
    taken.swap(events_);
    return taken;
  }

 private:
  // Default stream formatting, so 2.0f is rendered as "2".
  static std::string FloatText(float value) {
    std::ostringstream text;
    text << value;
    return text.str();
  }
  void Add(std::string event) { events_.push_back(std::move(event)); }

  std::vector<std::string> events_;
};

// An instance under a virtual clock whose music detector (on the raw input)
// takes `music_ms` of virtual time per frame and answers `music_result`.
class RuvoProcessingTest : public RuvoWrapperTest {
 protected:
  // Every fake filter made in this fixture advances the virtual clock on each Process call: AIEC
  // fakes by aiec_ms_, all others by music_ms_. The values are read at each call, so a change
  // takes effect on the next frame.
  void SetUp() override {
    RuvoWrapperTest::SetUp();
    creators_.set_on_create([this](FakeAiFilterProbe& probe) {
      probe.set_on_process([this, kind = probe.kind()] {
        const int ms = kind == FakeAiFilterKind::kAiec ? aiec_ms_.load() : music_ms_.load();
        clock_.Advance(base::TimeDelta::FromMilliseconds(ms));
      });
    });
  }

  // The order matters: creator, then model, then mode 0, so the stored music model is sent when
  // the mode turns on. The mode change sends 304; no other stage is enabled.
  WrappedProcessor MakeTimedProcessor() {
    WrappedProcessor p = MakeWrappedProcessor();
    p->SetObserver(&observer_);
    p->SetMusicDetectFilterCreator(&CreateFakeAiFilter);
    p->SetModel(kRuvoModelAiMusicDetect, kWrapperModel, kWrapperProto);
    p->SetMusicDetectMode(0);
    SetMusicResult(0.0f);
    return p;
  }

  // The last music detector made.
  void SetMusicResult(float result) {
    // Sets the answer of every plain AI filter created so far, keyword detectors included.
    for (const auto& probe : creators_.created(FakeAiFilterKind::kAiFilter))
      probe->set_value(result);
  }

  // 320 samples at 16000 Hz make one 20 ms frame, so 100 frames are a 2 s window. Each frame gets
  // a fresh buffer of constant 100.
  void ProcessFrames(const WrappedProcessor& p, int frames) {
    for (int i = 0; i < frames; ++i) {
      std::vector<int16_t> pcm(320, 100);
      p->Process(pcm.data(), 16000, 1, 320, 1);
    }
  }

  base::test::ScopedVirtualClock clock_;
  ScopedFakeAiFilterCreators creators_;
  std::atomic<int> music_ms_{0};
  std::atomic<int> aiec_ms_{0};
  RecordingRuvoObserver observer_;
};

// The requests 101 … 103 logged since the sink was cleared.
std::vector<int> SentLevelRequests() {
  std::vector<int> sent;
  for (int request : SentRequests()) {
    if (request >= 101 && request <= 103)
      sent.push_back(request);
  }
  return sent;
}

// Set by TimeoutsRunInAChildProcess for the child it starts.
constexpr char kTimeoutChildVariable[] = "KELVORA_RUVO_TIMEOUT_CHILD";

// The process-wide timeout count only grows, so this runs in a child process.
TEST_F(RuvoProcessingTest, SixOverlongWindowsInARowAreOneTimeoutAndTwoFallBack) {
  // Outside the child the test is skipped.
  if (!getenv(kTimeoutChildVariable))
    GTEST_SKIP() << "runs as the child of TimeoutsRunInAChildProcess";
  WrappedProcessor timed = MakeTimedProcessor();
  timed->SetAgcLevel(100);
  // A second instance asks for every AI level.
  WrappedProcessor ai = MakeWrappedProcessor();
  ai->SetModel(kRuvoModelAiEchoCancellationLargeHIFI, kWrapperModel, kWrapperProto);
  ai->SetAecLevel(120);
  ai->SetModel(kRuvoModelAiSuperNoiseReduction, kWrapperModel, kWrapperProto);
  ai->SetAnsLevel(120);
  ai->SetAdaptiveAnsMode(0);
  ASSERT_EQ(ai.Aec().aec_nlp_level, 3);
  ASSERT_EQ(ai.Ans().ans_level, 5);

  // One overlong window (100 x 19 ms), then one of 1899 ms restarts the run.
  music_ms_ = 19;
  ProcessFrames(timed, 100);
  ProcessFrames(timed, 99);
  music_ms_ = 18;
  ProcessFrames(timed, 1);
  // Five more overlong windows make no timeout: the run restarted.
  music_ms_ = 19;
  // Five windows of 1900 ms make a run of five, one short of a timeout.
  ProcessFrames(timed, 500);
  EXPECT_EQ(observer_.TakeEvents(), std::vector<std::string>{});
  // The sixth in a row does, with that window's sum; no line yet.
  music_ms_ = 20;
  // The sixth window in a row, 100 x 20 = 2000 ms, reports timeout 1 with the run length 6 and the
  // window sum.
  ProcessFrames(timed, 100);
  EXPECT_EQ(observer_.TakeEvents(), std::vector<std::string>{"timeout 1 6 2000"});
  EXPECT_EQ(Sink().After("ruvo process timeout").size(), 0u);
  // While the count is 1 nothing falls back.
  Sink().Clear();
  // At a count of 1 the AI instance processes a frame without falling back.
  ProcessFrames(ai, 1);
  EXPECT_EQ(SentLevelRequests(), std::vector<int>{});

  // Six windows of 100 x 21 = 2100 ms give the second timeout, and with it the log line showing an
  // average of 21 ms per frame.
  music_ms_ = 21;
  ProcessFrames(timed, 600);
  EXPECT_EQ(observer_.TakeEvents(), std::vector<std::string>{"timeout 2 6 2100"});
  EXPECT_EQ(Sink().After("ruvo process timeout, "),
            std::vector<std::string>{
                "two_seconds_avg_process_time_: 21, process_continuous_timeout_count_: 2"});

  // From now on every instance falls back at its next frame, and only the
  // changed values are sent.
  Sink().Clear();
  // The timed instance runs no AI level, so its fallback sends nothing.
  ProcessFrames(timed, 1);
  EXPECT_EQ(SentLevelRequests(), std::vector<int>{});
  ProcessFrames(ai, 1);
  // (The library itself reports inference errors for the AI stages that
  // have no filter here; they were counted too.)
  const std::vector<std::string> downgrades = Sink().After("downgrade to classic 3a, ");
  ASSERT_EQ(downgrades.size(), 1u);
  // The inference error count at the end is cut off after the last ": ", since it depends on
  // library lines. The AI instance sends AEC 60 (101), then ANS 80 and adaptive mode -1 (102
  // twice).
  EXPECT_EQ(downgrades[0].substr(0, downgrades[0].rfind(": ")),
            "old aec level: 120, new aec level: 60, old ans level: 120, new ans level: 80, "
            "old adaptive ans mode: 0, new adaptive ans mode: -1, inference error count");
  EXPECT_EQ(SentLevelRequests(), (std::vector<int>{101, 102, 102}));
  EXPECT_EQ(ai.Aec().aec_nlp_level, 1);
  EXPECT_EQ(ai.Ans().ans_level, 3);
  const std::vector<std::string> ans_lines = Sink().After("Set ans level: ");
  ASSERT_EQ(ans_lines.size(), 2u);
  EXPECT_EQ(ans_lines[1].rfind("80, adaptive ans mode: -1, ", 0), 0u) << ans_lines[1];
  // No further statistics: a long run of slow frames raises nothing.
  ProcessFrames(timed, 1200);
  EXPECT_EQ(observer_.TakeEvents(), std::vector<std::string>{});

  // A later instance and a later AI request fall back at the next frame.
  WrappedProcessor later = MakeWrappedProcessor();
  later->SetModel(kRuvoModelAiSuperNoiseReduction, kWrapperModel, kWrapperProto);
  later->SetAnsLevel(120);
  ProcessFrames(later, 1);
  EXPECT_EQ(later.Ans().ans_level, 3);
  ai->SetAnsLevel(120);
  ProcessFrames(ai, 1);
  EXPECT_EQ(ai.Ans().ans_level, 3);
}

TEST_F(RuvoWrapperTest, TimeoutsRunInAChildProcess) {
  // Runs only the timeout test, in a separate process, with the variable that stops it from
  // skipping.
  const base::test::ChildResult child = base::test::RunChildTest(
      "RuvoProcessingTest.SixOverlongWindowsInARowAreOneTimeoutAndTwoFallBack",
      {{kTimeoutChildVariable, "1"}});
  EXPECT_TRUE(child.exited_zero) << child.output;
  // It ran rather than being skipped or filtered out.
  EXPECT_NE(child.output.find("[       OK ]"), std::string::npos) << child.output;
  EXPECT_EQ(child.output.find("[  SKIPPED ]"), std::string::npos) << child.output;
}

TEST_F(RuvoProcessingTest, MoreThanTenInferenceErrorsFallBackWhileAnAiLevelIsAsked) {
  struct Case {
    int ans_level;
    int adaptive_ans_mode;
    int errors;
    bool falls_back;
  };
  // Eleven errors fall back and ten do not. At the classic level 80 the lines are forwarded rather
  // than counted.
  const Case kCases[] = {
      {120, -1, 11, true},
      {120, -1, 10, false},
      // Classic levels: the lines are forwarded, not counted.
      {80, 0, 11, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.ans_level) + " " + std::to_string(c.errors));
    WrappedProcessor p = MakeWrappedProcessor();
    p->SetObserver(&observer_);
    p->SetModel(kRuvoModelAiSuperNoiseReduction, kWrapperModel, kWrapperProto);
    p->SetAnsLevel(c.ans_level);
    p->SetAdaptiveAnsMode(c.adaptive_ans_mode);
    // The applied code is kept so the no-fallback cases can check that it is unchanged.
    const int code = p.Ans().ans_level;
    Sink().Clear();
    for (int i = 0; i < c.errors; ++i)
      RUVO_LOG(RUVO_LOG_INFERENCE_FAILED, "inference failed %d", i);
    // An instance at level 120 keeps every inference line; at level 80 all of them reach the
    // callback.
    EXPECT_EQ(Sink().CountWithLevel(RUVO_LOG_INFERENCE_FAILED), c.ans_level == 120 ? 0 : c.errors);
    // The fallback happens at the next processed frame: one observer event, a downgrade line
    // counting 11, one 102 request, and ANS code 3.
    ProcessFrames(p, 1);
    if (c.falls_back) {
      EXPECT_EQ(observer_.TakeEvents(), std::vector<std::string>{"inference error downgrade"});
      EXPECT_EQ(Sink().After("downgrade to classic 3a, "),
                std::vector<std::string>{
                    "old aec level: 0, new aec level: 0, old ans level: 120, new ans level: 80, "
                    "old adaptive ans mode: -1, new adaptive ans mode: -1, inference error count: "
                    "11"});
      EXPECT_EQ(SentLevelRequests(), std::vector<int>{102});
      EXPECT_EQ(p.Ans().ans_level, 3);
    } else {
      EXPECT_EQ(observer_.TakeEvents(), std::vector<std::string>{});
      EXPECT_EQ(Sink().After("downgrade to classic 3a").size(), 0u);
      EXPECT_EQ(SentLevelRequests(), std::vector<int>{});
      EXPECT_EQ(p.Ans().ans_level, code);
    }
  }
}

TEST_F(RuvoProcessingTest, TheKeywordEventFiresOncePerRise) {
  WrappedProcessor p = MakeWrappedProcessor();
  p->SetObserver(&observer_);
  p->SetKwsFilterCreator(0, &CreateFakeAiKwsFilter);
  p->SetModel(kRuvoModelAiWeKwsXiaoD, kWrapperModel, kWrapperProto);
  // Keyword spotting alone is enough to process.
  p->SetKwsMode(0);
  const auto kws = creators_.created(FakeAiFilterKind::kAiFilter);
  ASSERT_EQ(kws.size(), 1u);
  // The event fires on a 1 that follows a 0 or the start: frame 0 fires, frames 1 to 5 do not,
  // because 0.5 and 1 do not reset it, and frame 6 fires after the 0 at frame 5.
  const float kResults[] = {1.0f, 1.0f, 1.0f, 0.5f, 1.0f, 0.0f, 1.0f, 1.0f};
  std::vector<int> triggered;
  for (int frame = 0; frame < 8; ++frame) {
    kws[0]->set_value(kResults[frame]);
    ProcessFrames(p, 1);
    if (!observer_.TakeEvents().empty())
      triggered.push_back(frame);
  }
  // 0.5 is not a return to 0.
  EXPECT_EQ(triggered, (std::vector<int>{0, 6}));
  EXPECT_EQ(p->GetStatus().kws_score, 1.0f);
}

TEST_F(RuvoProcessingTest, TheAiecTimeIsReportedOnceFromTheFirstMillisecond) {
  WrappedProcessor p = MakeWrappedProcessor();
  p->SetObserver(&observer_);
  p->SetModel(kRuvoModelAiEchoCancellationLargeHIFI, kWrapperModel, kWrapperProto);
  p->SetAiecFilterCreator(kRuvoModelAiEchoCancellationLargeHIFI, &CreateFakeAiecFilter);
  p->SetAecLevel(120);
  ASSERT_EQ(p.Aec().aec_nlp_level, 3);
  std::vector<int16_t> far(320, 1000);
  // Each frame pushes a far-end frame before processing, so the AIEC fake runs and advances the
  // clock.
  const auto run = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      p->PushFarend(far.data(), 16000, 1, 320);
      ProcessFrames(p, 1);
    }
  };
  // At 0 ms nothing is reported; the first frames at 2 ms report "aiec time 2" once, and the later
  // 3 ms frames report nothing.
  run(5);
  EXPECT_EQ(observer_.TakeEvents(), std::vector<std::string>{});
  aiec_ms_ = 2;
  run(5);
  EXPECT_EQ(observer_.TakeEvents(), std::vector<std::string>{"aiec time 2"});
  aiec_ms_ = 3;
  run(5);
  EXPECT_EQ(observer_.TakeEvents(), std::vector<std::string>{});
}

TEST_F(RuvoProcessingTest, EachChangeIsFollowedByOneStatusTextAtTheNextFiftiethFrame) {
  WrappedProcessor p = MakeWrappedProcessor();
  p->SetAgcLevel(100);
  // The first 50 frames after a change print exactly one status text.
  ProcessFrames(p, 50);
  ASSERT_EQ(Sink().After("Real-time dsp status: ").size(), 1u);
  // Processes frames - 1 frames, applies the change if one is given, processes one more frame, and
  // returns the status texts of those frames.
  const auto status_after = [&](const std::function<void()>& change, int frames) {
    Sink().Clear();
    ProcessFrames(p, frames - 1);
    if (change)
      change();
    ProcessFrames(p, 1);
    return Sink().After("Real-time dsp status: ");
  };
  // Frames 51 … 98 print nothing; a change before frame 99 prints at 100.
  EXPECT_EQ(status_after(nullptr, 48), std::vector<std::string>{});
  EXPECT_EQ(status_after([&] { p->SetAecLevel(60); }, 1), std::vector<std::string>{});
  const std::string version = RuvoAudioEnhance_GetVersion();
  // The text joins the library status and the wrapper config; the threshold prints as -1 here and
  // as 2.5 later, without %f padding.
  EXPECT_EQ(status_after(nullptr, 1),
            std::vector<std::string>{
                "ruvo dsp version: " + version +
                ", aec: 1, aec nlp level: 1, ns: -1, agc: 1Ruvo dsp config, aec level: 60, agc "
                "level: 100, ans level: 0, adaptive aec mode: -1, adaptive ans mode: -1, "
                "use_32k_process: 0, linear_filter_type: 1, enable_aec_beginning_mute: 1, "
                "agc_mode: 0, model_id: kModelUnknown, far_field_threshold: -1, "
                "enable_ains_weak_suppress: 0, asd_mode: -1, kws_mode: -1"});
  // A change at frame 101 prints at 150, not before.
  EXPECT_EQ(status_after([&] { p->SetFarFieldThreshold(2.5f); }, 1), std::vector<std::string>{});
  EXPECT_EQ(status_after(nullptr, 48), std::vector<std::string>{});
  const std::vector<std::string> texts = status_after(nullptr, 1);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find(", far_field_threshold: 2.5, "), std::string::npos) << texts[0];
  // With no change since, the next 100 frames print no status text.
  EXPECT_EQ(status_after(nullptr, 100), std::vector<std::string>{});
}

TEST_F(RuvoProcessingTest, MusicInMoreThanSixTenthsOfThirtySecondsIsTheMusicScene) {
  // A 30 s period is 1500 frames of 20 ms. 901 music frames exceed six tenths of it and give scene
  // 4, while exactly 900 do not.
  for (int music_frames : {901, 900}) {
    SCOPED_TRACE(music_frames);
    WrappedProcessor p = MakeTimedProcessor();
    p->SetAgcLevel(100);
    p->SetAdaptiveAnsMode(0);
    SetMusicResult(1.0f);
    ProcessFrames(p, music_frames);
    SetMusicResult(0.0f);
    ProcessFrames(p, 1499 - music_frames);
    // The scene event comes only at frame 1500, not earlier.
    EXPECT_EQ(observer_.TakeEvents(), std::vector<std::string>{});
    ProcessFrames(p, 1);
    const std::vector<std::string> events = observer_.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0] == "scene 4", music_frames == 901) << events[0];
    // The counters start again: 900 music frames in the next period are
    // not music.
    SetMusicResult(1.0f);
    ProcessFrames(p, 601);
    SetMusicResult(0.0f);
    ProcessFrames(p, 899);
    const std::vector<std::string> next = observer_.TakeEvents();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NE(next[0], "scene 4");
  }
}

// Parameters for one scene case: the white-noise input level, the readings the DCCRN fakes report,
// and the expected scene code.
struct RuvoSceneCase {
  const char* name;
  float input_rms_dbfs;
  float dccrn_noise_db;
  float dccrn_speech_db;  // 0 is no reading
  int scene;
};

// Lets gtest print a case by its name.
void PrintTo(const RuvoSceneCase& c, std::ostream* os) {
  *os << c.name;
}

// One case per test: each is 30 s of audio through the library.
class RuvoSceneTest : public RuvoProcessingTest,
                      public testing::WithParamInterface<RuvoSceneCase> {};

// The noise and speech levels are the DCCRN filter's readings; the
// suppressor level is the library's own noise estimate of the white noise
// input, which reads about 1.7 dB above the input's level.
TEST_P(RuvoSceneTest, TheSceneFollowsTheMeansOfThirtySeconds) {
  // One thread only, and minutes of work under this sanitizer.
  if (base::test::kThreadSanitizerBuild)
    GTEST_SKIP() << "single-threaded signal processing";
  const RuvoSceneCase& c = GetParam();
  ScopedFakeAiFilterCreators creators;
  // Every DCCRN fake made reports the case's noise and speech levels.
  creators.set_on_create([&](FakeAiFilterProbe& probe) {
    probe.set_noise_level_db(c.dccrn_noise_db);
    probe.set_speech_level_db(c.dccrn_speech_db);
  });
  WrappedProcessor p = MakeWrappedProcessor();
  p->SetObserver(&observer_);
  p->SetAinsDccrnFilterCreator(&CreateFakeAinsDccrnFilter);
  // The suppressor's noise estimate runs with the classic noise suppression.
  p->SetAnsLevel(60);
  p->SetAdaptiveAnsMode(0);
  // A fixed seed makes the 1500 frames of noise the same on every run.
  tamrel::test::SignalRandom random(95);
  const std::vector<int16_t> noise = tamrel::test::ToS16(tamrel::test::WhiteNoise(
      random, 1500 * 320, tamrel::test::DbfsToAmplitude(c.input_rms_dbfs)));
  std::vector<int16_t> pcm(320);
  // 1500 frames of 20 ms are one 30 s period, so exactly one scene event is expected at the end.
  for (int frame = 0; frame < 1500; ++frame) {
    std::copy(noise.begin() + frame * 320, noise.begin() + (frame + 1) * 320, pcm.begin());
    p->Process(pcm.data(), 16000, 1, 320, 1);
  }
  const RuvoEnhanceStatus status = p->GetStatus();
  // On failure the message shows the suppressor and DCCRN levels the status reported.
  EXPECT_EQ(observer_.TakeEvents(), std::vector<std::string>{"scene " + std::to_string(c.scene)})
      << "suppressor levels " << status.noise_level[0] << " " << status.noise_level[1]
      << ", dccrn " << status.dccrn_reading_a[0] << " " << status.dccrn_reading_b[1];
}

// Worked example: a -50 dBFS input puts the suppressor near -48.3 dB. Noise of -38 is then about
// 10.3 dB above it (outdoor), and speech of -33 is only 5 dB above that noise, giving noisy
// outdoor (3). With speech at -20, 18 dB above the noise, the result is quiet outdoor (2).
INSTANTIATE_TEST_SUITE_P(
    Scenes, RuvoSceneTest,
    testing::Values(
        // Noise no more than 5 dB above the suppressor: indoor, quiet when
        // speech stands 25 dB above the suppressor.
        RuvoSceneCase{"QuietIndoor", -50.0f, -50.0f, -15.0f, 0},
        RuvoSceneCase{"NoisyIndoor", -50.0f, -50.0f, -30.0f, 1},
        // Noise 10 dB above the suppressor: outdoor, noisy when speech is
        // less than 10 dB above the noise.
        RuvoSceneCase{"QuietOutdoor", -50.0f, -38.0f, -20.0f, 2},
        RuvoSceneCase{"NoisyOutdoor", -50.0f, -38.0f, -33.0f, 3},
        // The outdoor rule needs the suppressor at -60 dB or above in the
        // deciding frame: this quiet input is indoor, not quiet outdoor.
        RuvoSceneCase{"QuietInputIsIndoor", -70.0f, -60.0f, -30.0f, 0},
        // No speech: pure noise.
        RuvoSceneCase{"PureNoise", -50.0f, -40.0f, 0.0f, 5}),
    [](const testing::TestParamInfo<RuvoSceneCase>& info) { return std::string(info.param.name); });

TEST_F(RuvoProcessingTest, NothingEnabledLeavesTheFrameAndTheCounterAlone) {
  WrappedProcessor p = MakeTimedProcessor();
  // Music detection does not count as enabled.
  ASSERT_EQ(creators_.created(FakeAiFilterKind::kAiFilter).size(), 1u);
  std::vector<int16_t> pcm(320);
  // Distinct samples from -15000 up to 319 x 97 - 15000 = 15943, all within int16, so any change
  // to the frame shows.
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(i * 97 - 15000);
  const std::vector<int16_t> original = pcm;
  Sink().Clear();
  for (int i = 0; i < 60; ++i)
    p->Process(pcm.data(), 16000, 1, 320, 1);
  EXPECT_EQ(pcm, original);
  EXPECT_EQ(Sink().texts(), std::vector<std::string>{});
  // The music detector was never run for those frames.
  EXPECT_EQ(creators_.created(FakeAiFilterKind::kAiFilter)[0]->CallCount("Process"), 0);
  // Had the 60 frames counted, the text of this change would come at 100,
  // not at the 50th frame that follows.
  p->SetAgcLevel(100);
  ProcessFrames(p, 50);
  EXPECT_EQ(Sink().After("Real-time dsp status: ").size(), 1u);
  // A NULL frame and an empty one are ignored too.
  p->Process(nullptr, 16000, 1, 320, 1);
  p->Process(pcm.data(), 16000, 1, 0, 1);
  Sink().Clear();
  ProcessFrames(p, 50);
  EXPECT_EQ(Sink().After("Real-time dsp status: ").size(), 0u);
}

}  // namespace
