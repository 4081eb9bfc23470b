/*
 * Implements a DSP filter fake and the log it writes to. Each callback fills a FilterCall with its
 * kind and payload, and Record stamps it with the filter's position and thread and adds it to the
 * shared FilterCallLog. Capture and playout processing can overwrite every sample with a set
 * value, and capture processing can run a test-supplied stall after recording. Trace turns a
 * snapshot of the log into short strings for comparing call order across filters.
 */
#include "testing/audio/fake_dsp_filter.h"

#include <algorithm>
#include <utility>

namespace tamrel::test {

namespace {

char KindLetter(FilterCall::Kind kind) {
  switch (kind) {
    case FilterCall::kPreProcess:
      return 'P';
    case FilterCall::kProcess:
      return 'X';
    case FilterCall::kDeviceStatus:
      return 'S';
    case FilterCall::kPowerSave:
      return 'W';
    case FilterCall::kPlayoutProcess:
      return 'Y';
    case FilterCall::kObserver:
      return 'O';
  }
  // Reached only for values outside the listed kinds.
  return '?';
}

}  // namespace

void FilterCallLog::Add(FilterCall call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<FilterCall> FilterCallLog::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> FilterCallLog::Trace(const std::vector<FilterCall::Kind>& kinds) const {
  std::vector<std::string> trace;
  // calls() copies under the lock, so formatting runs on a snapshot; an empty kinds list gives an
  // empty trace.
  for (const FilterCall& call : calls()) {
    if (std::find(kinds.begin(), kinds.end(), call.kind) == kinds.end())
      continue;
    std::string entry(1, KindLetter(call.kind));
    // Example: kProcess at position 3 gives "X3"; an observer call with text t gives "O:t".
    entry += call.kind == FilterCall::kObserver ? ":" + call.text : std::to_string(call.position);
    trace.push_back(std::move(entry));
  }
  return trace;
}

void FilterCallLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

FakeDspFilter::FakeDspFilter(std::shared_ptr<FilterCallLog> log, int32_t position)
    : log_(std::move(log)), position_(position) {}

void FakeDspFilter::Register(AudioPreprocessor2& preprocessor) {
  // Every filter joins the record side; only the one at kDspPosition also joins playout, and
  // Unregister mirrors this.
  preprocessor.AddRecordFilter(position_, std::static_pointer_cast<FakeRecordSide>(shared_from_this()));
  if (position_ == kDspPosition)
    preprocessor.AddPlayoutFilter(position_, std::static_pointer_cast<FakePlayoutSide>(shared_from_this()));
}

void FakeDspFilter::Unregister(AudioPreprocessor2& preprocessor) {
  preprocessor.RemoveRecordFilter(position_, std::static_pointer_cast<FakeRecordSide>(shared_from_this()));
  if (position_ == kDspPosition) {
    preprocessor.RemovePlayoutFilter(position_,
                                     std::static_pointer_cast<FakePlayoutSide>(shared_from_this()));
  }
}

void FakeDspFilter::WriteLevels(uint32_t aec_level, uint32_t ans_level, uint32_t agc_level) {
  // Writes into the status set the registry answers, not into this filter.
  const std::shared_ptr<audio::CaptureStatusSet> status =
      audio::AudioStatusRegistry::GetCaptureStatusSet();
  status->aec_level.Set(aec_level);
  status->ans_level.Set(ans_level);
  status->agc_level.Set(agc_level);
}

void FakeDspFilter::SetOverwriteSample(std::optional<int16_t> sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  overwrite_ = sample;
}

void FakeDspFilter::SetStall(std::function<void()> stall) {
  std::lock_guard<std::mutex> lock(mutex_);
  stall_ = std::move(stall);
}

void FakeDspFilter::OnPreProcess(const std::shared_ptr<AudioFrame>& frame) {
  FilterCall call;
  call.kind = FilterCall::kPreProcess;
  call.frame = frame.get();
  Record(std::move(call));
}

void FakeDspFilter::ProcessCapture(const std::shared_ptr<AudioFrame>& frame) {
  FilterCall call;
  call.kind = FilterCall::kProcess;
  call.frame = frame.get();
  Record(std::move(call));
  Overwrite(frame.get());
  // The stall is copied out and run without mutex_ held, so a blocking stall doesn't stop another
  // thread from calling SetStall or SetOverwriteSample.
  std::function<void()> stall;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stall = stall_;
  }
  if (stall)
    stall();
}

void FakeDspFilter::OnAudioDeviceStatus(const AudioDeviceStatus& status) {
  FilterCall call;
  call.kind = FilterCall::kDeviceStatus;
  call.status = status;
  Record(std::move(call));
}

void FakeDspFilter::OnPowerSaveModeChanged(PowerSaveFeature feature, bool downgraded) {
  FilterCall call;
  call.kind = FilterCall::kPowerSave;
  call.feature = feature;
  call.downgraded = downgraded;
  Record(std::move(call));
}

void FakeDspFilter::ProcessPlayout(const std::shared_ptr<AudioFrame>& frame) {
  FilterCall call;
  call.kind = FilterCall::kPlayoutProcess;
  call.frame = frame.get();
  Record(std::move(call));
  // Playout processing overwrites but never runs the stall.
  Overwrite(frame.get());
}

void FakeDspFilter::Record(FilterCall call) {
  // Position and thread are set here, so callers fill only the kind and payload.
  call.position = position_;
  call.thread = std::this_thread::get_id();
  log_->Add(std::move(call));
}

void FakeDspFilter::Overwrite(AudioFrame* frame) {
  std::optional<int16_t> sample;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sample = overwrite_;
  }
  if (!sample)
    return;
  int16_t* samples = reinterpret_cast<int16_t*>(frame->data());
  // frame->size() is taken as bytes: a 320-byte frame fills 160 samples.
  for (size_t i = 0; i < frame->size() / 2; ++i)
    samples[i] = *sample;
}

}  // namespace tamrel::test
