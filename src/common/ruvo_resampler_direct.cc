#include "src/common/ruvo_resampler_direct.h"

#include <stdlib.h>
#include <string.h>

#include <speex/speex_resampler.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "src/common/ruvo_cpu.h"

namespace {

// Input samples converted per pass; the buffer holds them after the
// filter's history.
constexpr int kChunk = 1024;
// Output samples whose sums are formed together.
constexpr int kBatch = 64;
constexpr int kMaxPhases = 8;
// The probe's calls: lengths that leave the filter's position mid-period.
constexpr int kProbeCalls[] = {523, 1031, 97};

}  // namespace

struct RuvoResamplerDirect {
  int32_t taps;
  int32_t phases;
  int32_t int_advance;
  int32_t frac_advance;
  // phases × taps.
  float* table;
  // taps − 1 samples of history, then up to kChunk new ones.
  float* buffer;
  // The next output's first sample in the buffer, and its phase.
  int32_t next;
  int32_t phase;
};

namespace {

// One output's sum in the converter's order: lane l adds the products of
// taps l, l + 4, l + 8, … in turn; then (l0 + l2) + (l1 + l3). `taps` is a
// multiple of 8.
float DirectSum(const float* x, const float* h, int taps) {
#if defined(__SSE2__)
  __m128 acc = _mm_setzero_ps();
  for (int j = 0; j < taps; j += 4)
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(x + j), _mm_loadu_ps(h + j)));
  const __m128 pairs = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 0x55)));
#else
  float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int j = 0; j < taps; j += 4) {
    for (int l = 0; l < 4; ++l)
      lane[l] += x[j + l] * h[j + l];
  }
  return (lane[0] + lane[2]) + (lane[1] + lane[3]);
#endif
}

// The sums of `count` outputs, output i starting at buffer + at[i] with the
// taps of phase[i]. Four at a time: each keeps its own accumulator, so the
// order within a sum is DirectSum's.
void DirectSums(const float* buffer, const float* table, int taps, const int32_t* at,
                const int32_t* phase, int count, float* sums) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    const float* x0 = buffer + at[i];
    const float* x1 = buffer + at[i + 1];
    const float* x2 = buffer + at[i + 2];
    const float* x3 = buffer + at[i + 3];
    const float* h0 = table + phase[i] * taps;
    const float* h1 = table + phase[i + 1] * taps;
    const float* h2 = table + phase[i + 2] * taps;
    const float* h3 = table + phase[i + 3] * taps;
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
    __m128 a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
    for (int j = 0; j < taps; j += 4) {
      a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(x0 + j), _mm_loadu_ps(h0 + j)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(x1 + j), _mm_loadu_ps(h1 + j)));
      a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(x2 + j), _mm_loadu_ps(h2 + j)));
      a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(x3 + j), _mm_loadu_ps(h3 + j)));
    }
    // Transposed, the lanes' pair sums of all four at once.
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    const __m128 even = _mm_add_ps(a0, a2);
    const __m128 odd = _mm_add_ps(a1, a3);
    _mm_storeu_ps(sums + i, _mm_add_ps(even, odd));
  }
#endif
  for (; i < count; ++i)
    sums[i] = DirectSum(buffer + at[i], table + phase[i] * taps, taps);
}

#if defined(RUVO_CPU_AVX2_FORMS)
// Four samples from lo and four from hi.
RUVO_CPU_AVX2_FORM inline __m256 DirectPair(const float* lo, const float* hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}

// Eight at a time: two outputs in the halves of each register. With one
// phase (a whole-number ratio going down) all eight share their taps.
template <bool kOnePhase>
RUVO_CPU_AVX2_FORM void DirectSumsAvx2Of(const float* buffer, const float* table, int taps,
                                         const int32_t* at, const int32_t* phase, int count,
                                         float* sums) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const float* x[8];
    const float* h[8];
    for (int k = 0; k < 8; ++k) {
      x[k] = buffer + at[i + k];
      h[k] = table + phase[i + k] * taps;
    }
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    for (int j = 0; j < taps; j += 4) {
      if (kOnePhase) {
        const __m256 hj = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(h[0] + j));
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(DirectPair(x[0] + j, x[4] + j), hj));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(DirectPair(x[1] + j, x[5] + j), hj));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(DirectPair(x[2] + j, x[6] + j), hj));
        a3 = _mm256_add_ps(a3, _mm256_mul_ps(DirectPair(x[3] + j, x[7] + j), hj));
      } else {
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(DirectPair(x[0] + j, x[4] + j),
                                             DirectPair(h[0] + j, h[4] + j)));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(DirectPair(x[1] + j, x[5] + j),
                                             DirectPair(h[1] + j, h[5] + j)));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(DirectPair(x[2] + j, x[6] + j),
                                             DirectPair(h[2] + j, h[6] + j)));
        a3 = _mm256_add_ps(a3, _mm256_mul_ps(DirectPair(x[3] + j, x[7] + j),
                                             DirectPair(h[3] + j, h[7] + j)));
      }
    }
    // Per half, the transpose of four accumulators: outputs i … i + 3 in
    // the low half, i + 4 … i + 7 in the high.
    const __m256 t0 = _mm256_unpacklo_ps(a0, a1);
    const __m256 t1 = _mm256_unpacklo_ps(a2, a3);
    const __m256 t2 = _mm256_unpackhi_ps(a0, a1);
    const __m256 t3 = _mm256_unpackhi_ps(a2, a3);
    const __m256 l0 = _mm256_castpd_ps(
        _mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
    const __m256 l1 = _mm256_castpd_ps(
        _mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
    const __m256 l2 = _mm256_castpd_ps(
        _mm256_unpacklo_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
    const __m256 l3 = _mm256_castpd_ps(
        _mm256_unpackhi_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
    const __m256 even = _mm256_add_ps(l0, l2);
    const __m256 odd = _mm256_add_ps(l1, l3);
    _mm256_storeu_ps(sums + i, _mm256_add_ps(even, odd));
  }
  DirectSums(buffer, table, taps, at + i, phase + i, count - i, sums + i);
}

RUVO_CPU_AVX2_FORM void DirectSumsAvx2(const float* buffer, const float* table, int taps,
                                       const int32_t* at, const int32_t* phase, int count,
                                       float* sums, bool one_phase) {
  if (one_phase)
    DirectSumsAvx2Of<true>(buffer, table, taps, at, phase, count, sums);
  else
    DirectSumsAvx2Of<false>(buffer, table, taps, at, phase, count, sums);
}
#endif

// The baseline form's signature for the dispatch.
void DirectSums(const float* buffer, const float* table, int taps, const int32_t* at,
                const int32_t* phase, int count, float* sums, bool) {
  DirectSums(buffer, table, taps, at, phase, count, sums);
}

// The converter's rounding of a float sample: half up (floor(v + 0.5) in
// double), saturated below −32767.5 and above 32766.5.
int16_t DirectToS16(float v) {
  if (v < -32767.5f)
    return -32768;
  if (v > 32766.5f)
    return 32767;
  const double up = static_cast<double>(v) + 0.5;
  int r = static_cast<int>(up);
  if (static_cast<double>(r) > up)
    --r;
  return static_cast<int16_t>(r);
}

// DirectToS16 on `count` sums. Four at a time: rounded to nearest even,
// then a tie rounded down (v − r = 0.5, exact for |v| < 2^23) goes up;
// clamped first to a range that saturates the same.
void DirectToS16s(const float* sums, int count, int16_t* out) {
  int i = 0;
#if defined(__SSE2__)
  const __m128 low = _mm_set1_ps(-40000.0f);
  const __m128 high = _mm_set1_ps(40000.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  for (; i + 8 <= count; i += 8) {
    __m128i r[2];
    for (int h = 0; h < 2; ++h) {
      const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(sums + i + 4 * h), low), high);
      const __m128i even = _mm_cvtps_epi32(v);
      const __m128 tie = _mm_cmpeq_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(even)), half);
      r[h] = _mm_sub_epi32(even, _mm_castps_si128(tie));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(r[0], r[1]));
  }
#endif
  for (; i < count; ++i)
    out[i] = DirectToS16(sums[i]);
}

// The samples as floats.
void DirectToFloats(const int16_t* in, int count, float* out) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= count; i += 8) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16)));
    _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16)));
  }
#endif
  for (; i < count; ++i)
    out[i] = static_cast<float>(in[i]);
}

// Reads the converter's taps phase by phase: on a fresh converter an impulse
// at input sample i reaches output o through tap taps − 1 + i − first(o).
bool DirectReadTaps(RuvoResamplerDirect* d, SpeexResamplerState* converter, int num, int den) {
  const int taps = d->taps;
  const int length = 2 * taps + num;
  const int outputs = length * den / num + 2;
  float* in = static_cast<float*>(calloc(static_cast<size_t>(length), sizeof(float)));
  float* out = static_cast<float*>(calloc(static_cast<size_t>(outputs), sizeof(float)));
  uint8_t* seen = static_cast<uint8_t*>(calloc(static_cast<size_t>(den * taps), 1));
  bool ok = in && out && seen;
  for (int i = 0; ok && i < num; ++i) {
    speex_resampler_reset_mem(converter);
    memset(in, 0, static_cast<size_t>(length) * sizeof(float));
    in[i] = 1.0f;
    spx_uint32_t in_length = static_cast<spx_uint32_t>(length);
    spx_uint32_t out_length = static_cast<spx_uint32_t>(outputs);
    ok = speex_resampler_process_float(converter, 0, in, &in_length, out, &out_length) == 0;
    for (int o = 0; ok && o < static_cast<int>(out_length); ++o) {
      const int64_t first = static_cast<int64_t>(o) * num / den;
      const int p = static_cast<int>(static_cast<int64_t>(o) * num % den);
      const int64_t t = taps - 1 + i - first;
      if (t >= 0 && t < taps) {
        d->table[p * taps + t] = out[o];
        seen[p * taps + t] = 1;
      }
    }
  }
  for (int k = 0; ok && k < den * taps; ++k)
    ok = seen[k] != 0;
  free(in);
  free(out);
  free(seen);
  return ok;
}

// Whether a probe signal (full scale, saturating sums included) comes out
// of the converter and of this form the same, over calls of several lengths.
bool DirectMatchesConverter(RuvoResamplerDirect* d, SpeexResamplerState* converter, int num,
                            int den) {
  speex_resampler_reset_mem(converter);
  int64_t longest = 0;
  for (int length : kProbeCalls)
    longest = length > longest ? length : longest;
  const int64_t room = longest * den / num + 1;
  int16_t* in = static_cast<int16_t*>(calloc(static_cast<size_t>(longest), 2));
  int16_t* theirs = static_cast<int16_t*>(calloc(static_cast<size_t>(room), 2));
  int16_t* ours = static_cast<int16_t*>(calloc(static_cast<size_t>(room), 2));
  bool same = in && theirs && ours;
  uint32_t state = 12345u;
  for (int length : kProbeCalls) {
    if (!same)
      break;
    for (int k = 0; k < length; ++k) {
      state = state * 1664525u + 1013904223u;
      // Every eighth sample at full scale, so that some sums saturate.
      const int16_t value = static_cast<int16_t>(state >> 16);
      in[k] = k % 8 == 0 ? (value < 0 ? -32768 : 32767) : value;
    }
    spx_uint32_t in_length = static_cast<spx_uint32_t>(length);
    spx_uint32_t out_length = static_cast<spx_uint32_t>(room);
    speex_resampler_process_int(converter, 0, in, &in_length, theirs, &out_length);
    const int written = RuvoResamplerDirect_Process(d, in, length, ours, room);
    same = in_length == static_cast<spx_uint32_t>(length) &&
           written == static_cast<int>(out_length) &&
           memcmp(theirs, ours, static_cast<size_t>(written) * sizeof(int16_t)) == 0;
  }
  free(in);
  free(theirs);
  free(ours);
  return same;
}

void DirectRestart(RuvoResamplerDirect* d) {
  memset(d->buffer, 0, static_cast<size_t>(d->taps - 1 + kChunk) * sizeof(float));
  d->next = 0;
  d->phase = 0;
}

}  // namespace

RuvoResamplerDirect* RuvoResamplerDirect_Create(int in_rate, int out_rate, int quality) {
  if (in_rate <= 0 || out_rate <= 0)
    return NULL;
  // A converter of its own, which probing may leave in any state.
  SpeexResamplerState* converter =
      speex_resampler_init(1, static_cast<spx_uint32_t>(in_rate),
                           static_cast<spx_uint32_t>(out_rate), quality, NULL);
  if (!converter)
    return NULL;
  spx_uint32_t num = 0, den = 0;
  speex_resampler_get_ratio(converter, &num, &den);
  const int taps = 2 * speex_resampler_get_input_latency(converter);
  RuvoResamplerDirect* d = NULL;
  if (den >= 1 && den <= kMaxPhases && num >= 1 && num <= kMaxPhases && taps >= 8 &&
      taps % 8 == 0) {
    d = static_cast<RuvoResamplerDirect*>(calloc(1, sizeof(RuvoResamplerDirect)));
  }
  bool ok = d != NULL;
  if (ok) {
    d->taps = taps;
    d->phases = static_cast<int32_t>(den);
    d->int_advance = static_cast<int32_t>(num / den);
    d->frac_advance = static_cast<int32_t>(num % den);
    d->table = static_cast<float*>(
        calloc(static_cast<size_t>(den) * taps, sizeof(float)));
    d->buffer = static_cast<float*>(
        calloc(static_cast<size_t>(taps - 1 + kChunk), sizeof(float)));
    ok = d->table && d->buffer &&
         DirectReadTaps(d, converter, static_cast<int>(num), static_cast<int>(den)) &&
         DirectMatchesConverter(d, converter, static_cast<int>(num), static_cast<int>(den));
  }
  speex_resampler_destroy(converter);
  if (!ok) {
    RuvoResamplerDirect_Free(d);
    return NULL;
  }
  DirectRestart(d);
  return d;
}

void RuvoResamplerDirect_Free(RuvoResamplerDirect* direct) {
  if (!direct)
    return;
  free(direct->table);
  free(direct->buffer);
  free(direct);
}

int RuvoResamplerDirect_Process(RuvoResamplerDirect* direct, const int16_t* in, int in_samples,
                                int16_t* out, int64_t room) {
  RuvoResamplerDirect* d = direct;
  const int history = d->taps - 1;
  int64_t written = 0;
  int32_t at[kBatch], phase[kBatch];
  float sums[kBatch];
  for (int done = 0; done < in_samples;) {
    const int chunk = in_samples - done < kChunk ? in_samples - done : kChunk;
    DirectToFloats(in + done, chunk, d->buffer + history);
    // An output needs its taps' samples all in the buffer. Outputs past the
    // room are dropped (the converter would stop there instead). The
    // position is kept in locals: the stores to the batch would otherwise
    // reload it from the object at every output.
    int32_t next = d->next, phase_now = d->phase;
    const int32_t int_advance = d->int_advance, frac_advance = d->frac_advance;
    const int32_t phases = d->phases;
    while (next < chunk) {
      int count = 0;
      while (count < kBatch && next < chunk) {
        at[count] = next;
        phase[count] = phase_now;
        ++count;
        next += int_advance;
        phase_now += frac_advance;
        if (phase_now >= phases) {
          phase_now -= phases;
          ++next;
        }
      }
      RUVO_CPU_CALL_FORM(DirectSums, d->buffer, d->table, d->taps, at, phase, count, sums,
                         phases == 1);
      const int64_t kept = room - written < count ? room - written : count;
      DirectToS16s(sums, static_cast<int>(kept), out + written);
      written += kept;
    }
    d->next = next;
    d->phase = phase_now;
    // The last taps − 1 samples become the history.
    memmove(d->buffer, d->buffer + chunk, static_cast<size_t>(history) * sizeof(float));
    d->next -= chunk;
    done += chunk;
  }
  return static_cast<int>(written);
}
