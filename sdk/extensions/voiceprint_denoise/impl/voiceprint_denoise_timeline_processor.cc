/*
 * Two lookups share the timeline: Process feeds each frame to the engine in 20 ms chunks and
 * records the engine's decision after every chunk, and FilterText later copies the entries that
 * overlap a recognition segment and keeps each word whose start or end falls in target time.
 * Record labels each decision with the audio time it speaks for, merges equal neighbouring
 * decisions into one entry, clears the timeline when audio time runs backwards and drops entries
 * older than kHorizonMs. The timeline lock is held only while entries are recorded or copied,
 * never while the engine infers or words are matched.
 */
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_denoise_timeline_processor.h"

#include <algorithm>
#include <utility>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_resample_interface.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_log.h"

namespace tamrel::kelvora {

namespace {

// 320 samples at 16 samples per millisecond make one 20 ms chunk.
constexpr int kChunkSamples = 320;
constexpr int kSamplesPerMs = 16;

// The decision of the first entry holding `t`, else of the last entry.
bool DecisionAt(const std::vector<VoiceprintTimelineEntry>& entries, int64_t t) {
  // Entries are half-open, so a time equal to one entry's end and the next one's start takes the
  // later entry's decision.
  for (const VoiceprintTimelineEntry& e : entries) {
    if (e.start_ms <= t && t < e.end_ms)
      return e.is_target;
  }
  // A time before the first entry or after the last also takes the last entry's decision; callers
  // pass only non-empty lists, as back() requires.
  return entries.back().is_target;
}

// A present, non-negative 32-bit integer member.
bool FindTime(const base::Value::Dict& word, const char* key, int32_t* out) {
  // A missing, non-integer or negative time makes the caller skip the whole word.
  const std::optional<int32_t> value = word.FindInt(key);
  if (!value || *value < 0)
    return false;
  *out = *value;
  return true;
}

}  // namespace

std::shared_ptr<VoiceprintDenoiseTimelineProcessor> VoiceprintDenoiseTimelineProcessor::Create(
    SpeakerVerificationEngine::Options options) {
  VOICEPRINT_LOG(LOG_INFO, "VoiceprintDenoiseTimelineProcessor::Create.");
  // The constructor is private, so the shared_ptr is built from new rather than make_shared.
  return std::shared_ptr<VoiceprintDenoiseTimelineProcessor>(new VoiceprintDenoiseTimelineProcessor(
      SpeakerVerificationEngine::Create(std::move(options))));
}

VoiceprintDenoiseTimelineProcessor::VoiceprintDenoiseTimelineProcessor(
    std::shared_ptr<SpeakerVerificationEngine> engine)
    : engine_(std::move(engine)) {
  VOICEPRINT_LOG(LOG_INFO, "VoiceprintDenoiseTimelineProcessor created.");
}

VoiceprintDenoiseTimelineProcessor::~VoiceprintDenoiseTimelineProcessor() {
  VOICEPRINT_LOG(LOG_INFO, "VoiceprintDenoiseTimelineProcessor destroyed.");
}

void VoiceprintDenoiseTimelineProcessor::StartDetection() { engine_->StartDetection(); }

void VoiceprintDenoiseTimelineProcessor::StopDetection() { engine_->StopDetection(); }

void VoiceprintDenoiseTimelineProcessor::SetConfig(const VoiceprintDenoiseConfig& config) {
  engine_->SetConfig(config);
}

std::vector<VoiceprintTimelineEntry> VoiceprintDenoiseTimelineProcessor::timeline() {
  std::lock_guard<std::mutex> hold(timeline_lock_);
  // Returns a copy taken under the lock, so callers never see a half-recorded entry.
  return timeline_;
}

void VoiceprintDenoiseTimelineProcessor::Process(audio::AudioFrame* frame, int64_t timestamp_ms) {
  // Nothing reaches the engine or the timeline while detection is off.
  if (!frame || !engine_->detecting())
    return;
  const audio::AudioFrame* source = frame;
  // Other rates or channel counts are converted to the engine's mono rate; the converter and its
  // output frame are created once and reused, and the converter is configured again on every
  // frame.
  if (frame->sample_rate() != SpeakerFbank::kSampleRate || frame->channels() != 1) {
    if (!resampler_)
      resampler_ = audio::AudioResampleInterface::Create();
    if (!engine_frame_)
      engine_frame_ = std::make_unique<audio::AudioFrame>();
    resampler_->Configure(frame->sample_rate(), frame->channels(), SpeakerFbank::kSampleRate, 1);
    resampler_->Process(*frame, engine_frame_.get());
    source = engine_frame_.get();
  }
  const int16_t* samples = reinterpret_cast<const int16_t*>(source->data());
  // Samples are 16-bit, so the count is half the byte size.
  const int count = static_cast<int>(source->size() / 2);
  if (!samples || count < 1)
    return;
  // The last chunk may be short: 500 samples give chunks of 320 and 180, recorded at timestamp_ms
  // and timestamp_ms + 20.
  for (int offset = 0; offset < count; offset += kChunkSamples) {
    engine_->Infer(samples + offset, std::min(kChunkSamples, count - offset));
    Record(timestamp_ms + offset / kSamplesPerMs);
  }
}

void VoiceprintDenoiseTimelineProcessor::Record(int64_t t) {
  // Read after Infer, so the state reflects the chunk just given.
  const bool decision = engine_->match_state();
  const float sim = engine_->last_similarity();
  const VoiceprintDenoiseConfig cfg = engine_->GetConfig();
  // The decision lags the audio by half the window plus 20 ms per counted frame; with a 1000 ms
  // window and counter 3, t = 5000 is labelled 5000 - (500 + 60) = 4440.
  const int64_t label =
      t - (cfg.infer_window_size_ms / 2 + static_cast<int64_t>(cfg.infer_frame_counter) * 20);
  std::lock_guard<std::mutex> hold(timeline_lock_);
  // A new session's audio time starts again from 0: its words must not be
  // judged against the previous session's entries.
  if (!timeline_.empty() && t < last_time_ms_) {
    VOICEPRINT_LOG(LOG_INFO, "Timeline cleared: audio time went back from %lldms to %lldms",
                   static_cast<long long>(last_time_ms_), static_cast<long long>(t));
    timeline_.clear();
  }
  last_time_ms_ = t;
  const bool was_empty = timeline_.empty();
  if (was_empty) {
    // The first entry covers everything from 0 up to the first label.
    timeline_.push_back({0, label, decision});
  } else if (timeline_.back().is_target == decision) {
    timeline_.back().end_ms = label;
  } else {
    timeline_.back().end_ms = label;
    // A switch closes the old entry at the label and opens an empty one there, which later equal
    // decisions stretch.
    timeline_.push_back({label, label, decision});
    VOICEPRINT_LOG(LOG_INFO, "Timeline switch at label_t=%lldms -> is_target=%d sim=%.4f",
                   static_cast<long long>(label), decision ? 1 : 0, sim);
  }
  // Entries ending more than kHorizonMs before the newest end are dropped, but at least one always
  // stays; with the newest end at 200000 the horizon is 80000.
  if (!was_empty && timeline_.size() >= 2) {
    const int64_t horizon = timeline_.back().end_ms - kHorizonMs;
    size_t drop = 0;
    while (timeline_.size() - drop > 1 && timeline_[drop].end_ms < horizon)
      drop++;
    timeline_.erase(timeline_.begin(), timeline_.begin() + static_cast<ptrdiff_t>(drop));
  }
}

bool VoiceprintDenoiseTimelineProcessor::FilterText(const base::Value* word_list,
                                                    int32_t segment_start_ms,
                                                    int32_t segment_end_ms, int64_t time_offset_ms,
                                                    bool stable, const std::string& text,
                                                    std::string* out) {
  // With no usable word list the whole segment is dropped: out is emptied and the call still
  // succeeds.
  if (!word_list || !word_list->is_list() || word_list->GetList().empty()) {
    out->clear();
    VOICEPRINT_LOG(LOG_INFO,
                   "FilterText: no word_list, drop whole segment seg=[%d,%d] stable=%d text=\"%s\"",
                   segment_start_ms, segment_end_ms, stable ? 1 : 0, text.c_str());
    return true;
  }
  // Word times are shifted by the same kWordShiftMs below, so segment [1000, 3000] is matched
  // against timeline window [500, 2500].
  const int32_t window_start = segment_start_ms - kWordShiftMs;
  const int32_t window_end = segment_end_ms - kWordShiftMs;
  std::vector<VoiceprintTimelineEntry> entries;
  {
    std::lock_guard<std::mutex> hold(timeline_lock_);
    // Returns false without touching out when there is no decision yet.
    if (timeline_.empty())
      return false;
    for (const VoiceprintTimelineEntry& e : timeline_) {
      // The overlap test counts touching edges as overlap.
      if (!(e.end_ms < window_start || e.start_ms > window_end))
        entries.push_back(e);
    }
  }
  if (entries.empty())
    return false;
  // A final result carries the last known decision to its end.
  if (stable && entries.back().end_ms < window_end)
    entries.push_back({entries.back().end_ms, window_end, entries.back().is_target});

  std::string output;
  int words = 0;
  int kept = 0;
  for (const base::Value& item : word_list->GetList()) {
    const base::Value::Dict* word = item.GetIfDict();
    const std::string* word_text = word ? word->FindString("word") : nullptr;
    int32_t start = 0;
    int32_t end = 0;
    if (!word_text || !FindTime(*word, "start_time", &start) || !FindTime(*word, "end_time", &end))
      continue;
    words++;
    // Word times are relative to the segment; start 1200 with offset 10000 becomes 10000 + 1200 -
    // 500 = 10700.
    const int64_t ts = start + time_offset_ms - kWordShiftMs;
    const int64_t te = end + time_offset_ms - kWordShiftMs;
    // A word is kept when either end lies in target time; words are appended with nothing between
    // them.
    if (DecisionAt(entries, ts) || DecisionAt(entries, te)) {
      output += *word_text;
      kept++;
    }
  }
  VOICEPRINT_LOG(LOG_INFO, "FilterText done: words=%d kept=%d in=\"%s\" out=\"%s\"", words, kept,
                 text.c_str(), output.c_str());
  *out = std::move(output);
  // Succeeds even when no word was kept, leaving out empty.
  return true;
}

}  // namespace tamrel::kelvora
