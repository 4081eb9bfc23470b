/*
 * Runs the offline synthesiser's stages over a MixedVitsModel kept in a private Impl. Initialize
 * checks and stores the synthesis constants. Prepare runs the encoder with seeded duration noise
 * and turns log durations into whole frames. BuildLatent spreads the encoder's mean and log scale
 * over those frames with seeded noise. DecodeLatentRanges runs the flow decoder once per clause
 * range (the ranges come from BuildClauseLatentRanges on the same durations) and appends each
 * range's own samples, so the stages must be called in that order. Free helpers check ncnn float
 * tensors and read them in flat channel order, stepping over padding between channels where
 * present.
 */
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_synthesizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/base/time/time.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {
namespace {

// Logs at error level with the call site's file and line; the failure paths that own their message
// call it once before returning -1.
#define SYNTHESIZER_ERROR(...) OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, __VA_ARGS__)

// 2^-64 in single precision.
constexpr float kUnitScale = 5.421010862427522e-20f;
// Lower bound on the first uniform of a Box-Muller pair so the log never sees 0; it caps the
// radius at sqrt(-2 ln 1e-7), about 5.68.
constexpr float kSmallestUniform = 1e-7f;
constexpr float kTwoPi = 6.2831855f;
constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();
// Bound on the magnitude of a log scale in PathAttention, so the noise multiplier exp(ls) stays
// between about 4.54e-5 and 22026.
constexpr float kLogScaleLimit = 10.0f;
constexpr uint64_t kMaxPcmSamples = (uint64_t{1} << 62) - 1;

int64_t MicrosecondsSince(base::TimeTicks start) {
  return (base::TimeTicks::Now() - start).InMicroseconds();
}

// The tensor's values in flat order: its own memory when the channels are
// contiguous, else a copy in `scratch`.
const float* FlatValues(const ncnn::Mat& m, size_t plane, size_t total, std::vector<float>* scratch) {
  // A single channel, or channels with no padding between them, are already in flat order, so the
  // tensor's own memory is returned and stays valid only while `m` lives.
  if (m.c == 1 || m.cstep == plane)
    return m;
  // Cleared first because CopyTensorRange appends; the returned pointer lives as long as `scratch`
  // is not changed.
  scratch->clear();
  CopyTensorRange(m, "flat", 0, total, total, scratch);
  return scratch->data();
}

}  // namespace

// The state only advances by a constant, so the n-th value after seeding depends on the seed and n
// alone; the shifts and multiplies mix that state into the output.
uint64_t SynthesisNoiseGenerator::Next() {
  state_ += 0x9E3779B97F4A7C15ull;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::pair<float, float> SynthesisNoiseGenerator::NextNormalPair() {
  // The 64-bit output times 2^-64 is a uniform in [0, 1]; u1 is clamped so the log below stays
  // finite.
  const float u1 = std::max(static_cast<float>(Next()) * kUnitScale, kSmallestUniform);
  const float u2 = static_cast<float>(Next()) * kUnitScale;
  // Box-Muller: the radius comes from u1 and the angle from u2 over a full turn, giving two
  // standard normals per two outputs.
  const float r = std::sqrt(-2.0f * std::log(u1));
  const float angle = u2 * kTwoPi;
  return {r * std::cos(angle), r * std::sin(angle)};
}

ncnn::Mat MakeDurationNoise(int n, float noise_w) {
  ncnn::Mat noise(n, 2, size_t{4}, static_cast<ncnn::Allocator*>(nullptr));
  // An allocation failure, or n of 0, gives an empty Mat, which Prepare reports as a failure.
  if (!noise.data || noise.empty())
    return ncnn::Mat();
  // Rows are contiguous in a 2-D blob: 2n values in memory order.
  float* values = noise;
  // A new generator per call, so the noise depends only on n and noise_w; each pair fills two
  // adjacent values, and n pairs fill all 2n.
  SynthesisNoiseGenerator generator;
  for (int j = 0; j < n; ++j) {
    const auto [cosine, sine] = generator.NextNormalPair();
    values[2 * j] = cosine * noise_w;
    values[2 * j + 1] = sine * noise_w;
  }
  return noise;
}

int32_t CheckFloatTensor(const ncnn::Mat& m, const std::string& name, size_t* per_channel_size,
                         size_t* total) {
  // A c times cstep of 0 means the blob holds no elements, even when data is set.
  if (!m.data || m.c * m.cstep == 0) {
    SYNTHESIZER_ERROR("%s tensor is empty", name.c_str());
    return -1;
  }
  // Reads below take one float per element; packed layouts would interleave channels.
  if (m.elempack != 1 || m.elemsize != 4) {
    SYNTHESIZER_ERROR("%s tensor has an unsupported packing layout", name.c_str());
    return -1;
  }
  if (m.w <= 0 || m.h <= 0 || m.d <= 0 || m.c <= 0) {
    SYNTHESIZER_ERROR("%s tensor has invalid dimensions", name.c_str());
    return -1;
  }
  // P and the total are computed in 64 bits with overflow checks. For example, w 3, h 2, d 1, c 4
  // gives P 6 and a total of 24. Padding between channels (cstep beyond P) is left out of both.
  uint64_t plane = 0, all = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(m.w), static_cast<uint64_t>(m.h), &plane) ||
      __builtin_mul_overflow(plane, static_cast<uint64_t>(m.d), &plane) ||
      __builtin_mul_overflow(plane, static_cast<uint64_t>(m.c), &all)) {
    SYNTHESIZER_ERROR("%s tensor size cannot be represented", name.c_str());
    return -1;
  }
  if (per_channel_size)
    *per_channel_size = static_cast<size_t>(plane);
  if (total)
    *total = static_cast<size_t>(all);
  return 0;
}

int32_t CopyTensorRange(const ncnn::Mat& m, const std::string& name, size_t offset, size_t count,
                        size_t expected_total, std::vector<float>* out) {
  if (!out) {
    SYNTHESIZER_ERROR("%s output must not be null", name.c_str());
    return -1;
  }
  size_t plane = 0, total = 0;
  if (CheckFloatTensor(m, name, &plane, &total) != 0)
    return -1;
  // The total must match exactly, and [offset, offset + count) must lie inside it; the subtraction
  // avoids overflow in offset + count.
  if (total != expected_total || offset > total || total - offset < count) {
    SYNTHESIZER_ERROR("%s tensor range is invalid", name.c_str());
    return -1;
  }
  const float* data = m;
  // Walks channel by channel, each run being the rest of the current channel or the rest of count.
  // For example, P 6, cstep 8, offset 4, count 5 takes two values from memory 4..5, then three
  // from 8..10. Values are appended, so earlier contents of `out` stay in front.
  while (count > 0) {
    const size_t channel = offset / plane;
    const size_t at = offset % plane;
    const size_t run = std::min(count, plane - at);
    const float* from = data + channel * m.cstep + at;
    out->insert(out->end(), from, from + run);
    offset += run;
    count -= run;
  }
  return 0;
}

// The loaded model and the constants Initialize keeps; these defaults hold only until a successful
// Initialize.
struct MixedVitsSynthesizer::Impl {
  MixedVitsModel model;
  // Stored inverted so Prepare multiplies speed by it. Speed 1 with length scale 1.5 gives a
  // factor of 0.667, i.e. 1.5 times the predicted frames.
  float inverse_length_scale = 1.0f;
  float noise_scale = 0.0f;
  float noise_w = 0.0f;
  int32_t hop_length = 0;
};

MixedVitsSynthesizer::MixedVitsSynthesizer() : impl_(std::make_unique<Impl>()) {}

MixedVitsSynthesizer::~MixedVitsSynthesizer() = default;

int32_t MixedVitsSynthesizer::Initialize(const std::string& model_dir, const ModelConfig& config,
                                         int32_t num_threads, bool use_local_pool_allocator,
                                         int32_t model_sample_rate) {
  // Negated comparisons so that NaN fails too.
  if (config.hop_length <= 0 || !(config.length_scale > 0.0f) || !(config.noise_scale >= 0.0f) ||
      !(config.noise_w >= 0.0f)) {
    SYNTHESIZER_ERROR("model synthesis metadata is invalid");
    return -1;
  }
  // The constants are checked before the load, so a refused config leaves the model unloaded. They
  // are stored only once the load has succeeded.
  if (impl_->model.Load(model_dir, config, num_threads, use_local_pool_allocator, model_sample_rate) != 0)
    return -1;
  impl_->inverse_length_scale = 1.0f / config.length_scale;
  impl_->noise_scale = config.noise_scale;
  impl_->noise_w = config.noise_w;
  impl_->hop_length = config.hop_length;
  return 0;
}

uint32_t MixedVitsSynthesizer::sample_rate() const {
  return impl_->model.sample_rate();
}

int32_t MixedVitsSynthesizer::Prepare(const std::vector<int32_t>& token_ids, PreparedSynthesis* out,
                                      int64_t* encoder_time_us, float speed) {
  if (encoder_time_us)
    *encoder_time_us = 0;
  if (!out) {
    SYNTHESIZER_ERROR("prepared synthesis output must not be null");
    return -1;
  }
  // Outputs are cleared before the load check, so every failure below leaves them empty.
  out->durations.clear();
  out->encoder = EncoderOutputs();
  if (!impl_->model.is_loaded()) {
    SYNTHESIZER_ERROR("mixed VITS synthesizer is not initialized");
    return -1;
  }
  // No tokens is a success with empty durations and no encoder run, which BuildLatent turns into
  // an empty latent.
  if (token_ids.empty())
    return 0;
  // Speed 0 means 1. The factor is speed / length_scale, and a NaN, infinite or non-positive speed
  // fails the check below.
  const float speed_factor = (speed == 0.0f ? 1.0f : speed) * impl_->inverse_length_scale;
  if (!std::isfinite(speed_factor) || !(speed_factor > 0.0f)) {
    SYNTHESIZER_ERROR("speed must be finite and positive");
    return -1;
  }
  // MakeDurationNoise takes the token count as an int.
  if (token_ids.size() > static_cast<size_t>(kMaxInt32)) {
    SYNTHESIZER_ERROR("frontend token sequence is too long");
    return -1;
  }
  const size_t n = token_ids.size();
  const ncnn::Mat noise = MakeDurationNoise(static_cast<int>(n), impl_->noise_w);
  if (noise.empty()) {
    SYNTHESIZER_ERROR("failed to allocate duration noise tensor");
    return -1;
  }
  EncoderOutputs encoder;
  const base::TimeTicks start = base::TimeTicks::Now();
  const int32_t result = impl_->model.RunEncoder(token_ids, noise, &encoder);
  // The encoder time is reported even when the run fails.
  if (encoder_time_us)
    *encoder_time_us = MicrosecondsSince(start);
  if (result != 0)
    return -1;
  std::vector<int32_t> durations;
  if (ResolveDurations(encoder.log_duration, n, &durations, speed_factor) != 0)
    return -1;
  // Only the statistics BuildLatent needs are kept. The result is moved into `out` only after
  // every step succeeded.
  encoder.log_duration.release();
  out->durations = std::move(durations);
  out->encoder = std::move(encoder);
  return 0;
}

int32_t MixedVitsSynthesizer::ResolveDurations(const ncnn::Mat& log_duration, size_t n,
                                               std::vector<int32_t>* out, float speed_factor) {
  if (out)
    out->clear();
  if (!(speed_factor > 0.0f) || n < 1 || !out) {
    SYNTHESIZER_ERROR("duration resolution input is invalid");
    return -1;
  }
  size_t plane = 0, total = 0;
  if (CheckFloatTensor(log_duration, "duration predictor", &plane, &total) != 0 || total < n) {
    SYNTHESIZER_ERROR("duration predictor output shape is invalid");
    return -1;
  }
  std::vector<float> scratch;
  // Only the first n flat values are read; the tensor may hold more.
  const float* values = FlatValues(log_duration, plane, total, &scratch);
  out->resize(n);
  const double factor = 1.0 / static_cast<double>(speed_factor);
  int64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    // Computed in double. For example, log duration 1.5 with factor 2 gives 4.4817 / 2 = 2.24,
    // rounded up to 3. Very negative log durations still give one frame through the max below.
    const double x = std::exp(static_cast<double>(values[i])) * factor;
    // The range check comes before the int cast, so NaN and values past int32 never reach it.
    if (!std::isfinite(x) || x > static_cast<double>(kMaxInt32)) {
      out->clear();
      SYNTHESIZER_ERROR("predicted duration cannot be represented");
      return -1;
    }
    const int32_t frames = std::max(1, static_cast<int32_t>(std::ceil(x)));
    sum += frames;
    // The running sum is kept in 64 bits, so the total later used as the latent's width fits
    // int32.
    if (sum > kMaxInt32) {
      out->clear();
      SYNTHESIZER_ERROR("predicted frame count cannot be represented");
      return -1;
    }
    (*out)[i] = frames;
  }
  return 0;
}

int32_t PathAttention(const std::vector<int32_t>& durations, const ncnn::Mat& mean, const ncnn::Mat& log_scale,
                      size_t n, float noise_scale, int32_t channels, ncnn::Mat* latent, int32_t* frame_count) {
  if (!latent || !frame_count) {
    SYNTHESIZER_ERROR("PathAttention output must not be null");
    return -1;
  }
  // Outputs are reset first and written only at the end, so any failure leaves a released latent
  // and 0 frames.
  latent->release();
  *frame_count = 0;
  if (n < 1 || channels < 1) {
    SYNTHESIZER_ERROR("PathAttention dimensions must be positive");
    return -1;
  }
  if (!std::isfinite(noise_scale) || noise_scale < 0.0f) {
    SYNTHESIZER_ERROR("PathAttention noise scale is invalid");
    return -1;
  }
  // mean and log_scale must each hold exactly channels times n values; their Mat shapes may
  // differ.
  const size_t k_total = static_cast<size_t>(channels) * n;
  size_t mean_plane = 0, mean_total = 0, scale_plane = 0, scale_total = 0;
  if (durations.size() != n || CheckFloatTensor(mean, "encoder mean", &mean_plane, &mean_total) != 0 ||
      CheckFloatTensor(log_scale, "encoder log scale", &scale_plane, &scale_total) != 0 ||
      mean_total != k_total || scale_total != k_total) {
    SYNTHESIZER_ERROR("PathAttention input shape mismatch");
    return -1;
  }
  // Summed in 64 bits, so a duration below 1 or a total past int32 fails before the latent is
  // allocated.
  int64_t frames = 0;
  for (int32_t d : durations) {
    frames += d;
    if (d < 1 || frames > kMaxInt32) {
      SYNTHESIZER_ERROR("PathAttention token duration is invalid");
      return -1;
    }
  }
  // A 2-D latent: w is the total frame count and h the channel count.
  ncnn::Mat out(static_cast<int>(frames), channels, size_t{4}, static_cast<ncnn::Allocator*>(nullptr));
  if (out.empty()) {
    SYNTHESIZER_ERROR("failed to allocate latent tensor");
    return -1;
  }
  std::vector<float> mean_scratch, scale_scratch;
  const float* means = FlatValues(mean, mean_plane, mean_total, &mean_scratch);
  const float* log_scales = FlatValues(log_scale, scale_plane, scale_total, &scale_scratch);
  // A fresh generator per call makes equal inputs give the same latent bit for bit. Draws run in
  // token, frame, channel order, one pair per value, using only its cosine member.
  SynthesisNoiseGenerator generator;
  int offset = 0;
  for (size_t t = 0; t < n; ++t) {
    for (int f = 0; f < durations[t]; ++f) {
      for (int32_t c = 0; c < channels; ++c) {
        // Flat index of row c, token t, in statistics laid out as channels rows of n. For example,
        // n 2, c 1, t 0 gives k 2.
        const size_t k = t + static_cast<size_t>(c) * n;
        float z = means[k];
        // With noise_scale 0 nothing is drawn, and the token's mean is copied to each of its
        // frames.
        if (noise_scale > 0.0f) {
          const float ls = std::clamp(log_scales[k], -kLogScaleLimit, kLogScaleLimit);
          const float g = generator.NextNormalPair().first;
          z = means[k] + std::exp(ls) * g * noise_scale;
        }
        if (!std::isfinite(z)) {
          SYNTHESIZER_ERROR("PathAttention output is not finite");
          return -1;
        }
        out.row(c)[offset + f] = z;
      }
    }
    // offset becomes the first frame of the next token.
    offset += durations[t];
  }
  *latent = out;
  *frame_count = static_cast<int32_t>(frames);
  return 0;
}

int32_t MixedVitsSynthesizer::BuildLatent(const PreparedSynthesis& prepared, ncnn::Mat* latent,
                                          int32_t* frame_count) {
  if (!latent || !frame_count) {
    SYNTHESIZER_ERROR("latent output must not be null");
    return -1;
  }
  latent->release();
  *frame_count = 0;
  if (!impl_->model.is_loaded()) {
    SYNTHESIZER_ERROR("mixed VITS synthesizer is not initialized");
    return -1;
  }
  // Empty durations mean Prepare saw no tokens: success with the latent released and 0 frames.
  if (prepared.durations.empty())
    return 0;
  // Statistics freed by ReleaseEncoderStatistics are refused here.
  if (prepared.encoder.mean.empty() || prepared.encoder.log_scale.empty() ||
      prepared.durations.size() > static_cast<size_t>(kMaxInt32)) {
    SYNTHESIZER_ERROR("prepared synthesis input is invalid");
    return -1;
  }
  return PathAttention(prepared.durations, prepared.encoder.mean, prepared.encoder.log_scale,
                       prepared.durations.size(), impl_->noise_scale,
                       static_cast<int32_t>(impl_->model.hidden_channels()), latent, frame_count);
}

int32_t MixedVitsSynthesizer::BuildClauseLatentRanges(const std::vector<int32_t>& durations,
                                                      const std::vector<size_t>& clause_separator_indexes,
                                                      std::vector<ClauseLatentRange>* out) {
  if (!out) {
    SYNTHESIZER_ERROR("clause latent ranges output must not be null");
    return -1;
  }
  out->clear();
  if (durations.empty()) {
    SYNTHESIZER_ERROR("clause latent durations must not be empty");
    return -1;
  }
  const std::vector<size_t>& separators = clause_separator_indexes;
  out->reserve(separators.size() + 1);
  const size_t n = durations.size();
  for (size_t j = 0; j < separators.size(); ++j) {
    // Each separator must leave at least one token after it and exceed the one before. With one
    // token any separator fails, since n - 1 is 0.
    if (separators[j] >= n - 1 || (j > 0 && separators[j] <= separators[j - 1])) {
      SYNTHESIZER_ERROR("clause separator Token index is invalid");
      return -1;
    }
  }
  int64_t end = 0;
  int32_t range_start = 0;
  int32_t left_context = 0;
  size_t j = 0;
  // One pass accumulates frame ends; at a separator the current range closes after that token. For
  // example, durations {3, 2, 4, 1} with separator 1 reach end 5 at token 1, giving {0, 5, 0, 4}.
  // The final range is then {5, 10, 2, 0}.
  for (size_t i = 0; i < n; ++i) {
    if (durations[i] < 1 || end + durations[i] > kMaxInt32) {
      out->clear();
      SYNTHESIZER_ERROR("clause latent duration is invalid");
      return -1;
    }
    end += durations[i];
    if (j < separators.size() && separators[j] == i) {
      // durations[i + 1] exists because separators stay below n - 1. The separator token's own
      // frames become the next range's left context.
      out->push_back({range_start, static_cast<int32_t>(end), left_context, durations[i + 1]});
      left_context = durations[i];
      range_start = static_cast<int32_t>(end);
      ++j;
    }
  }
  if (range_start >= end) {
    out->clear();
    SYNTHESIZER_ERROR("final clause latent range is empty");
    return -1;
  }
  // The last range has no right context.
  out->push_back({range_start, static_cast<int32_t>(end), left_context, 0});
  return 0;
}

int32_t MixedVitsSynthesizer::DecodeLatentRanges(const ncnn::Mat& latent,
                                                 const std::vector<ClauseLatentRange>& ranges,
                                                 std::vector<float>* pcm, int64_t* decode_time_us) {
  if (decode_time_us)
    *decode_time_us = 0;
  if (!pcm) {
    SYNTHESIZER_ERROR("PCM output must not be null");
    return -1;
  }
  pcm->clear();
  if (!impl_->model.is_loaded() || impl_->hop_length < 1 || ranges.empty()) {
    SYNTHESIZER_ERROR("latent ranges input is invalid");
    return -1;
  }
  const uint64_t hop = static_cast<uint64_t>(impl_->hop_length);
  uint64_t total = 0;
  // All ranges are sized before any decoding, so an empty, negative or oversized range fails with
  // nothing decoded. A range past the latent's width fails only when DecodeLatentRange reaches it.
  for (const ClauseLatentRange& range : ranges) {
    uint64_t samples = 0;
    if (range.start_frame < 0 || range.end_frame <= range.start_frame ||
        __builtin_mul_overflow(static_cast<uint64_t>(range.end_frame - range.start_frame), hop, &samples) ||
        __builtin_add_overflow(total, samples, &total) || total > kMaxPcmSamples) {
      SYNTHESIZER_ERROR("latent range PCM size cannot be represented");
      return -1;
    }
  }
  // Ranges that fit the latent need at most its samples; larger claims fail
  // in the range step, so the reservation never exceeds the latent.
  const uint64_t latent_samples = latent.w > 0 ? static_cast<uint64_t>(latent.w) * hop : 0;
  pcm->reserve(static_cast<size_t>(std::min(total, latent_samples)));
  // Ranges decode in order and each appends, so pcm is their concatenation. A later failure clears
  // what earlier ranges appended but keeps their summed time.
  for (const ClauseLatentRange& range : ranges) {
    int64_t range_time_us = 0;
    const int32_t result = DecodeLatentRange(latent, range, pcm, &range_time_us);
    if (decode_time_us)
      *decode_time_us += range_time_us;
    if (result != 0) {
      pcm->clear();
      return -1;
    }
  }
  return 0;
}

int32_t MixedVitsSynthesizer::DecodeLatentRange(const ncnn::Mat& latent, const ClauseLatentRange& range,
                                                std::vector<float>* pcm, int64_t* decode_time_us) {
  *decode_time_us = 0;
  const int channels = static_cast<int>(impl_->model.hidden_channels());
  // The latent must have the 2-D shape BuildLatent makes: h equal to the hidden channels, and w
  // reaching the range's end.
  if (!impl_->model.is_loaded() || impl_->hop_length < 1 || !latent.data || latent.empty() ||
      latent.dims != 2 || latent.h != channels || latent.elempack != 1 || latent.elemsize != 4 ||
      range.start_frame < 0 || range.end_frame <= range.start_frame || range.left_context_frames < 0 ||
      range.right_context_frames < 0 || latent.w < range.end_frame) {
    SYNTHESIZER_ERROR("latent range input is invalid");
    return -1;
  }
  // Context is clipped to the latent. For example, w 10 and range [5, 10) with left 2 and right 0
  // gives frames [3, 10), count 7.
  const int64_t lo = std::max<int64_t>(int64_t{range.start_frame} - range.left_context_frames, 0);
  const int64_t hi = std::min<int64_t>(int64_t{range.end_frame} + range.right_context_frames, latent.w);
  const int count = static_cast<int>(hi - lo);

  ncnn::Mat part = latent;
  // When the clipped span covers the whole latent, it is decoded as it is; otherwise each row's
  // slice is copied into a fresh 2-D blob.
  if (lo != 0 || hi != latent.w) {
    part = ncnn::Mat(count, channels, size_t{4}, static_cast<ncnn::Allocator*>(nullptr));
    if (part.empty()) {
      SYNTHESIZER_ERROR("failed to allocate latent range tensor");
      return -1;
    }
    for (int c = 0; c < channels; ++c)
      memcpy(part.row(c), latent.row(c) + lo, static_cast<size_t>(count) * sizeof(float));
  }
  ncnn::Mat decoded;
  const base::TimeTicks start = base::TimeTicks::Now();
  const int32_t result = impl_->model.RunFlowDecoder(part, &decoded);
  *decode_time_us = MicrosecondsSince(start);
  if (result != 0)
    return -1;
  // The crop is freed before the output is copied.
  part.release();

  const uint64_t hop = static_cast<uint64_t>(impl_->hop_length);
  uint64_t expected = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(count), hop, &expected)) {
    SYNTHESIZER_ERROR("flow-decoder PCM size cannot be represented");
    return -1;
  }
  // The decoder must give exactly count times hop samples. The range's own samples start (start -
  // lo) times hop in: decoding [3, 10) for [5, 10) with hop 256 gives offset 512 and 1280 samples.
  return CopyTensorRange(decoded, "flow-decoder PCM", static_cast<size_t>((range.start_frame - lo) * hop),
                         static_cast<size_t>(range.end_frame - range.start_frame) * hop,
                         static_cast<size_t>(expected), pcm);
}

}  // namespace tamrel::kelvora::tts
