#include "src/common/ruvo_resampler.h"

#include <string.h>

#include <speex/speex_resampler.h>

#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_resampler_direct.h"

struct RuvoResampler {
  int32_t in_rate;
  int32_t out_rate;
  int32_t converter_channels;
  int32_t scratch_capacity;
  int16_t* scratch;
  SpeexResamplerState* converter;
  // The converter's faster exact form, when it has one (mono only).
  RuvoResamplerDirect* direct;
  uint32_t converter_builds;
  int32_t failure_logged;
  // Silent input samples (per channel) fed to the converter since it last
  // saw sound, and how many flush its history: past that, a silent call
  // leaves it as it found it and writes silence.
  int64_t silent_run;
  int64_t silent_run_flushes;
};

namespace {

constexpr int kRuvoResamplerInitialScratch = 1920;
constexpr int kRuvoResamplerQualityDown = 3;
constexpr int kRuvoResamplerQualityUp = 0;

void RuvoResamplerLogFailure(RuvoResampler* resampler, const char* what) {
  if (resampler->failure_logged)
    return;
  resampler->failure_logged = 1;
  RUVO_LOG(RUVO_LOG_ORDINARY, "RuvoResampler: %s, nothing converted", what);
}

// The converter for this call's rates and channels, made again when they
// changed; NULL when it cannot be made.
SpeexResamplerState* RuvoResamplerConverter(RuvoResampler* resampler, int in_rate, int out_rate,
                                            int channels) {
  if (resampler->converter && resampler->in_rate == in_rate &&
      resampler->out_rate == out_rate && resampler->converter_channels == channels) {
    return resampler->converter;
  }
  if (resampler->converter)
    speex_resampler_destroy(resampler->converter);
  RuvoResamplerDirect_Free(resampler->direct);
  resampler->direct = NULL;
  const int quality = in_rate > out_rate ? kRuvoResamplerQualityDown : kRuvoResamplerQualityUp;
  resampler->converter = speex_resampler_init(static_cast<spx_uint32_t>(channels),
                                              static_cast<spx_uint32_t>(in_rate),
                                              static_cast<spx_uint32_t>(out_rate), quality, NULL);
  if (!resampler->converter) {
    // Forget the triple so that the next call tries again.
    resampler->in_rate = 0;
    resampler->out_rate = 0;
    resampler->converter_channels = 0;
    RuvoResamplerLogFailure(resampler, "cannot make the rate converter");
    return NULL;
  }
  if (channels == 1)
    resampler->direct = RuvoResamplerDirect_Create(in_rate, out_rate, quality);
  ++resampler->converter_builds;
  // The history holds one filter length less a sample; the latency is half
  // the filter length.
  resampler->silent_run = 0;
  resampler->silent_run_flushes =
      2 * static_cast<int64_t>(speex_resampler_get_input_latency(resampler->converter)) + 1;
  resampler->in_rate = in_rate;
  resampler->out_rate = out_rate;
  resampler->converter_channels = channels;
  return resampler->converter;
}

// A scratch of at least `samples` samples; it only grows.
int16_t* RuvoResamplerScratch(RuvoResampler* resampler, int64_t samples) {
  if (samples <= resampler->scratch_capacity)
    return resampler->scratch;
  int16_t* grown = static_cast<int16_t*>(RuvoMemory_Calloc(static_cast<size_t>(samples), 2));
  if (!grown) {
    RuvoResamplerLogFailure(resampler, "cannot grow the scratch");
    return NULL;
  }
  RuvoMemory_Free(resampler->scratch);
  resampler->scratch = grown;
  resampler->scratch_capacity = static_cast<int32_t>(samples);
  return grown;
}

bool RuvoResamplerSilent(const int16_t* in, size_t n) {
  // Four samples a word.
  uint64_t bits = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t word;
    memcpy(&word, in + i, sizeof(word));
    bits |= word;
  }
  for (; i < n; ++i)
    bits |= static_cast<uint16_t>(in[i]);
  return bits == 0;
}

int RuvoResamplerConvert(RuvoResampler* resampler, SpeexResamplerState* converter,
                         const int16_t* in, int in_samples, int16_t* out, int64_t room) {
  const int channels = resampler->converter_channels;
  const bool silent =
      RuvoResamplerSilent(in, static_cast<size_t>(in_samples) * static_cast<size_t>(channels));
  // A silent call on a flushed history whose length is a whole number of
  // output periods writes exactly the ratio's count of zeros and ends on the
  // same filter phase with the same (silent) history, so it can be skipped.
  const int64_t scaled = static_cast<int64_t>(in_samples) * resampler->out_rate;
  if (silent && resampler->silent_run >= resampler->silent_run_flushes &&
      scaled % resampler->in_rate == 0 && scaled / resampler->in_rate <= room) {
    const int64_t written = scaled / resampler->in_rate;
    memset(out, 0, static_cast<size_t>(written * channels) * sizeof(int16_t));
    return static_cast<int>(written);
  }
  spx_uint32_t in_length = static_cast<spx_uint32_t>(in_samples);
  int written;
  if (resampler->direct) {
    // The faster form always takes all its input.
    written = RuvoResamplerDirect_Process(resampler->direct, in, in_samples, out, room);
  } else {
    spx_uint32_t out_length = static_cast<spx_uint32_t>(room);
    speex_resampler_process_interleaved_int(converter, in, &in_length, out, &out_length);
    written = static_cast<int>(out_length);
  }
  // Only a call that took all its input tells how long the silence is.
  resampler->silent_run =
      silent && in_length == static_cast<spx_uint32_t>(in_samples)
          ? resampler->silent_run + in_samples
          : 0;
  return written;
}

}  // namespace

RuvoResampler* RuvoResampler_Create(void) {
  RuvoResampler* resampler =
      static_cast<RuvoResampler*>(RuvoMemory_Calloc(1, sizeof(RuvoResampler)));
  if (!resampler)
    return NULL;
  resampler->scratch =
      static_cast<int16_t*>(RuvoMemory_Calloc(kRuvoResamplerInitialScratch, sizeof(int16_t)));
  if (!resampler->scratch) {
    RuvoMemory_Free(resampler);
    return NULL;
  }
  resampler->scratch_capacity = kRuvoResamplerInitialScratch;
  return resampler;
}

void RuvoResampler_Free(RuvoResampler* resampler) {
  if (!resampler)
    return;
  RuvoMemory_Free(resampler->scratch);
  if (resampler->converter)
    speex_resampler_destroy(resampler->converter);
  RuvoResamplerDirect_Free(resampler->direct);
  RuvoMemory_Free(resampler);
}

int RuvoResampler_Process(RuvoResampler* resampler, const int16_t* in, int in_rate,
                          int in_channels, int in_samples, int out_rate, int out_channels,
                          int16_t* out) {
  if (in_rate == out_rate) {
    if (in_channels == out_channels)
      memmove(out, in, static_cast<size_t>(in_channels) * static_cast<size_t>(in_samples) * 2);
    else if (in_channels == 1 && out_channels == 2)
      RuvoMath_S16MonoToStereo(out, in, in_samples);
    else if (in_channels == 2 && out_channels == 1)
      RuvoMath_S16StereoToMono(out, in, in_samples);
    return in_samples;
  }
  const int channels = in_channels == 2 && out_channels == 2 ? 2 : 1;
  SpeexResamplerState* converter = RuvoResamplerConverter(resampler, in_rate, out_rate, channels);
  if (!converter)
    return 0;
  const int64_t room = static_cast<int64_t>(out_rate) * in_samples / in_rate + 1;
  if (in_channels == 2 && out_channels == 1) {
    int16_t* mono = RuvoResamplerScratch(resampler, in_samples);
    if (!mono)
      return 0;
    RuvoMath_S16StereoToMono(mono, in, in_samples);
    return RuvoResamplerConvert(resampler, converter, mono, in_samples, out, room);
  }
  if (in_channels == 1 && out_channels == 2) {
    int16_t* mono = RuvoResamplerScratch(resampler, room);
    if (!mono)
      return 0;
    const int written = RuvoResamplerConvert(resampler, converter, in, in_samples, mono, room);
    RuvoMath_S16MonoToStereo(out, mono, written);
    return written;
  }
  return RuvoResamplerConvert(resampler, converter, in, in_samples, out, room);
}

int RuvoResampler_GetDelay(const RuvoResampler* resampler) {
  if (!resampler || !resampler->converter)
    return 0;
  return speex_resampler_get_input_latency(resampler->converter);
}

int RuvoResampler_GetQuality(const RuvoResampler* resampler) {
  if (!resampler || !resampler->converter)
    return -1;
  int quality = -1;
  speex_resampler_get_quality(resampler->converter, &quality);
  return quality;
}

uint32_t RuvoResampler_GetConverterBuilds(const RuvoResampler* resampler) {
  return resampler ? resampler->converter_builds : 0;
}
