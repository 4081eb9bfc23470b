/*
 * Turns per-bin signal, interference and noise powers into per-bin suppression gains, working
 * either per bin or on Bark bands through a filter bank. Each frame maps all three inputs to
 * bands, then runs two independent gain paths over the same signal: an interference path with the
 * smallest floor and an optional high-band limit, and a noise path with a selectable floor. The
 * result is their per-band minimum, mapped back to bins. Each path makes two passes per band. The
 * first computes the SNRs and a local weight and sums the smoothed SNR. The second uses the global
 * weight derived from that sum to compute speech presence, the log-spectral gain from the table
 * and the state for the next frame. SSE2 four-band forms of both passes reproduce the scalar bits
 * exactly.
 */
#include "src/aecns/gain_estimator.h"

#include <math.h>
#include <string.h>

#include "src/aecns/gain_estimator_internal.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_min_max.h"
#include "src/common/ruvo_vector_math.h"

// exp(0.5·E1(i / 100)) for i = 1 … 511 (evaluated in extended precision),
// then 1.0.
const float kRuvoLsaGainTable[512] = {
    7.53052521f, 5.35137701f, 4.39101028f, 3.82145739f, 3.43476748f, 3.15079069f,
    2.93122101f, 2.75514627f, 2.61005783f, 2.48795724f, 2.38346028f, 2.29279327f,
    2.2132225f, 2.14271307f, 2.07971501f, 2.02302384f, 1.97168863f, 1.92494631f,
    1.88217723f, 1.84287214f, 1.80660784f, 1.77303016f, 1.74183917f, 1.71277988f,
    1.6856333f, 1.66021049f, 1.63634741f, 1.6139009f, 1.5927453f, 1.57276988f,
    1.55387664f, 1.53597844f, 1.51899755f, 1.50286424f, 1.48751616f, 1.47289681f,
    1.45895541f, 1.44564569f, 1.4329257f, 1.42075729f, 1.40910554f, 1.39793849f,
    1.38722694f, 1.37694383f, 1.36706436f, 1.35756588f, 1.34842694f, 1.33962834f,
    1.3311516f, 1.32298005f, 1.31509793f, 1.30749083f, 1.30014491f, 1.29304767f,
    1.28618705f, 1.27955198f, 1.27313197f, 1.26691747f, 1.26089895f, 1.25506794f,
    1.24941635f, 1.24393642f, 1.238621f, 1.23346317f, 1.2284565f, 1.2235949f,
    1.21887255f, 1.21428406f, 1.20982409f, 1.20548797f, 1.20127082f, 1.19716823f,
    1.19317603f, 1.18929017f, 1.18550682f, 1.18182242f, 1.17823339f, 1.17473638f,
    1.17132843f, 1.1680063f, 1.16476727f, 1.16160846f, 1.15852726f, 1.15552115f,
    1.15258777f, 1.14972472f, 1.14692986f, 1.14420092f, 1.141536f, 1.13893318f,
    1.13639033f, 1.13390589f, 1.13147795f, 1.12910509f, 1.1267854f, 1.12451744f,
    1.12229979f, 1.1201309f, 1.11800957f, 1.11593425f, 1.11390388f, 1.11191702f,
    1.1099726f, 1.1080693f, 1.1062063f, 1.10438228f, 1.10259628f, 1.10084736f,
    1.09913456f, 1.09745669f, 1.09581316f, 1.094203f, 1.09262526f, 1.09107924f,
    1.08956409f, 1.08807898f, 1.08662331f, 1.08519626f, 1.08379722f, 1.08242536f,
    1.08108008f, 1.07976091f, 1.07846701f, 1.07719791f, 1.07595289f, 1.07473159f,
    1.0735333f, 1.07235754f, 1.07120371f, 1.07007146f, 1.06896031f, 1.06786966f,
    1.06679904f, 1.0657481f, 1.06471634f, 1.06370342f, 1.06270874f, 1.06173217f,
    1.06077313f, 1.05983126f, 1.0589062f, 1.05799758f, 1.05710506f, 1.0562284f,
    1.05536711f, 1.05452096f, 1.05368972f, 1.05287278f, 1.05207014f, 1.05128133f,
    1.05050623f, 1.04974449f, 1.04899573f, 1.04825974f, 1.04753637f, 1.04682517f,
    1.04612613f, 1.04543889f, 1.04476321f, 1.04409885f, 1.04344559f, 1.04280329f,
    1.04217172f, 1.04155052f, 1.04093969f, 1.04033887f, 1.03974795f, 1.03916681f,
    1.03859508f, 1.03803277f, 1.03747952f, 1.03693533f, 1.03639996f, 1.03587317f,
    1.03535497f, 1.03484511f, 1.03434336f, 1.0338496f, 1.03336382f, 1.03288567f,
    1.03241527f, 1.03195226f, 1.03149652f, 1.03104794f, 1.03060651f, 1.03017199f,
    1.02974427f, 1.02932322f, 1.02890873f, 1.0285008f, 1.02809906f, 1.02770364f,
    1.02731431f, 1.02693105f, 1.02655363f, 1.02618206f, 1.02581608f, 1.02545583f,
    1.02510095f, 1.02475166f, 1.02440751f, 1.02406871f, 1.02373505f, 1.02340639f,
    1.02308261f, 1.02276385f, 1.02244985f, 1.0221405f, 1.02183592f, 1.02153575f,
    1.02124023f, 1.02094901f, 1.02066207f, 1.02037954f, 1.02010107f, 1.01982677f,
    1.01955652f, 1.01929033f, 1.01902795f, 1.0187695f, 1.01851487f, 1.01826394f,
    1.0180167f, 1.01777303f, 1.01753294f, 1.01729643f, 1.01706326f, 1.01683342f,
    1.01660705f, 1.01638389f, 1.01616395f, 1.01594722f, 1.0157336f, 1.01552308f,
    1.01531553f, 1.01511097f, 1.01490939f, 1.01471066f, 1.0145148f, 1.01432168f,
    1.01413143f, 1.01394379f, 1.01375878f, 1.01357651f, 1.01339674f, 1.01321948f,
    1.01304483f, 1.01287258f, 1.01270282f, 1.01253533f, 1.01237035f, 1.01220763f,
    1.01204717f, 1.01188886f, 1.01173294f, 1.01157916f, 1.0114274f, 1.01127791f,
    1.01113045f, 1.01098502f, 1.01084161f, 1.01070023f, 1.01056075f, 1.01042318f,
    1.01028764f, 1.01015389f, 1.01002192f, 1.00989187f, 1.0097636f, 1.00963712f,
    1.00951231f, 1.00938916f, 1.00926781f, 1.00914812f, 1.00902998f, 1.00891352f,
    1.0087986f, 1.00868535f, 1.00857353f, 1.00846326f, 1.00835454f, 1.00824726f,
    1.0081414f, 1.00803697f, 1.00793397f, 1.00783241f, 1.00773215f, 1.00763333f,
    1.00753582f, 1.00743949f, 1.0073446f, 1.00725091f, 1.00715852f, 1.00706744f,
    1.00697744f, 1.00688875f, 1.00680125f, 1.00671482f, 1.00662959f, 1.00654554f,
    1.00646257f, 1.00638068f, 1.00629997f, 1.00622022f, 1.00614154f, 1.00606394f,
    1.00598741f, 1.00591183f, 1.00583732f, 1.00576377f, 1.00569117f, 1.00561953f,
    1.00554883f, 1.0054791f, 1.00541019f, 1.00534225f, 1.00527525f, 1.00520909f,
    1.00514376f, 1.00507939f, 1.00501573f, 1.00495303f, 1.00489104f, 1.00482988f,
    1.00476956f, 1.00471008f, 1.00465131f, 1.00459325f, 1.00453603f, 1.00447953f,
    1.00442374f, 1.00436866f, 1.00431442f, 1.00426078f, 1.00420785f, 1.00415564f,
    1.00410402f, 1.00405312f, 1.00400293f, 1.00395334f, 1.00390434f, 1.00385606f,
    1.00380826f, 1.00376117f, 1.00371468f, 1.0036689f, 1.0036236f, 1.0035789f,
    1.00353467f, 1.00349116f, 1.00344813f, 1.00340569f, 1.00336373f, 1.00332236f,
    1.00328147f, 1.00324118f, 1.00320137f, 1.00316203f, 1.00312328f, 1.0030849f,
    1.00304711f, 1.0030098f, 1.00297296f, 1.00293648f, 1.0029006f, 1.00286508f,
    1.00283003f, 1.00279546f, 1.00276136f, 1.00272763f, 1.00269437f, 1.00266147f,
    1.00262904f, 1.00259697f, 1.00256538f, 1.00253415f, 1.00250328f, 1.00247276f,
    1.00244272f, 1.00241303f, 1.00238371f, 1.00235474f, 1.00232613f, 1.002298f,
    1.0022701f, 1.00224257f, 1.00221539f, 1.00218856f, 1.00216198f, 1.00213587f,
    1.00211f, 1.00208449f, 1.00205934f, 1.00203443f, 1.00200987f, 1.00198555f,
    1.00196159f, 1.00193787f, 1.0019145f, 1.00189149f, 1.00186872f, 1.00184619f,
    1.0018239f, 1.00180197f, 1.00178027f, 1.00175893f, 1.00173771f, 1.00171685f,
    1.00169623f, 1.00167584f, 1.0016557f, 1.00163591f, 1.00161624f, 1.00159681f,
    1.00157773f, 1.00155878f, 1.00154018f, 1.00152171f, 1.00150347f, 1.00148547f,
    1.0014677f, 1.00145018f, 1.00143278f, 1.00141573f, 1.0013988f, 1.00138211f,
    1.00136566f, 1.00134933f, 1.00133324f, 1.00131738f, 1.00130165f, 1.00128615f,
    1.00127077f, 1.00125563f, 1.00124073f, 1.00122595f, 1.0012114f, 1.00119698f,
    1.00118279f, 1.00116873f, 1.00115478f, 1.00114107f, 1.0011276f, 1.00111413f,
    1.0011009f, 1.0010879f, 1.00107503f, 1.00106227f, 1.00104964f, 1.00103724f,
    1.00102496f, 1.0010128f, 1.00100088f, 1.00098896f, 1.00097728f, 1.00096571f,
    1.00095439f, 1.00094306f, 1.00093198f, 1.00092089f, 1.00091004f, 1.00089931f,
    1.00088871f, 1.00087821f, 1.00086784f, 1.00085759f, 1.00084758f, 1.00083756f,
    1.00082767f, 1.00081801f, 1.00080836f, 1.00079882f, 1.0007894f, 1.00078011f,
    1.00077093f, 1.00076187f, 1.00075293f, 1.0007441f, 1.0007354f, 1.00072682f,
    1.00071824f, 1.00070977f, 1.00070143f, 1.00069332f, 1.0006851f, 1.00067711f,
    1.00066912f, 1.00066137f, 1.00065362f, 1.000646f, 1.00063837f, 1.00063097f,
    1.00062358f, 1.00061631f, 1.00060904f, 1.00060189f, 1.00059485f, 1.00058794f,
    1.00058115f, 1.00057435f, 1.00056756f, 1.000561f, 1.00055444f, 1.00054801f,
    1.00054157f, 1.00053525f, 1.00052905f, 1.00052285f, 1.00051677f, 1.00051081f,
    1.00050485f, 1.0f,
};

namespace {

// Index of the interference path's floor in gain_floors, which is 0.00031622777 as set in Create.
constexpr int kRuvoGainFloorInterference = 3;
// Bands whose gains and presence set the high-band limit, and the first band
// it lowers.
constexpr int kRuvoGainLimitFirst = 17;
// Bands 17, 18 and 19 are averaged. The limit therefore needs at least 21 bands, so that band 20
// exists to be lowered.
constexpr int kRuvoGainLimitBands = 3;
constexpr int kRuvoGainLimitedFrom = 20;

// One path's inputs for one frame. `estimate` is the interference or the noise power in bands, and
// `floor` is the lowest gain the path gives.
struct RuvoGainPathInput {
  RuvoGainPathState* state;
  const float* signal;
  const float* estimate;
  float floor;
  // The interference path with the high-band limit on.
  bool limit_high_bands;
  // Read only when limit_high_bands is set.
  float level_db;
};

// A NaN v fails both comparisons and is returned unchanged.
float RuvoGainClamp(float v, float low, float high) {
  return v < low ? low : (v > high ? high : v);
}

// ν clamped for the gain table's index. An infinite power makes ξ / (1 + ξ)
// and so ν NaN; it takes 0.01 as ν below it does, so the index stays in the
// table (the gain is NaN through the ratio anyway).
float RuvoGainLsaArgument(float nu) {
  return !(nu >= 0.01f) ? 0.01f : (nu > 5.12f ? 5.12f : nu);
}

// The weight of a smoothed SNR whose log10 is `l`: 0.1 at or below
// `low_db`, 1.0 at or above low_db + 5, linear in dB between.
float RuvoGainWeight(float l, float low_db, float offset) {
  if (10.0f * l <= low_db)
    return 0.1f;
  if (10.0f * l >= low_db + 5.0f)
    return 1.0f;
  // The line is continuous with both ends. For local (−20 dB, 3.7): l = −2 gives 0.1 and l = −1.5
  // gives 1.0. For global (−10 dB, 1.9): l = −1 gives 0.1 and l = −0.5 gives 1.0.
  return 1.8f * l + offset;
}

#if defined(__SSE2__)
// The four-lane forms below do per band what the scalar loops do, with the
// same operations in the same order (no FMA), so each band gets the same
// bits.

__m128 RuvoGainWeight4(__m128 l, float low_db, float offset) {
  const __m128 db = _mm_mul_ps(_mm_set1_ps(10.0f), l);
  const __m128 low = _mm_cmple_ps(db, _mm_set1_ps(low_db));
  const __m128 high = _mm_cmpge_ps(db, _mm_set1_ps(low_db + 5.0f));
  const __m128 w = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.8f), l), _mm_set1_ps(offset));
  // The low test is applied last and so wins, as it is checked first in the scalar form. A NaN l
  // fails both masks and yields the NaN line value, as the scalar form does.
  return RuvoMath_Select4(low, _mm_set1_ps(0.1f),
                          RuvoMath_Select4(high, _mm_set1_ps(1.0f), w));
}

// The first loop's work on bands k … k + 3: a posteriori SNR, a priori SNR
// and its smoothed value, and the local weight.
void RuvoGainPrior4(const RuvoGainPathInput& in, int k, float* gamma, float* xi, float* local) {
  RuvoGainPathState* state = in.state;
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 x = _mm_loadu_ps(&in.signal[k]);
  // Taking the smaller of signal and estimate keeps γ at 1 or above. The 1e-10 keeps x/m and p/m
  // finite when both are 0.
  const __m128 m =
      _mm_add_ps(RuvoMath_MinF4(x, _mm_loadu_ps(&in.estimate[k])), _mm_set1_ps(1e-10f));
  const __m128 p = _mm_loadu_ps(&state->clean_power[k]);
  const __m128 g = RuvoMath_MaxF4(_mm_div_ps(x, m), one);
  _mm_storeu_ps(&gamma[k], g);
  const __m128 w = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(0.6f), p), _mm_add_ps(m, p));
  __m128 prior = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(g, one), _mm_add_ps(w, _mm_set1_ps(0.3f))),
                            _mm_mul_ps(_mm_div_ps(p, m), _mm_sub_ps(_mm_set1_ps(0.7f), w)));
  // A NaN prior fails the greater-than mask as well, so it becomes 1e-5, matching !(prior > 0) in
  // the scalar loop.
  prior = RuvoMath_Select4(_mm_cmpgt_ps(prior, _mm_setzero_ps()), prior, _mm_set1_ps(1e-5f));
  _mm_storeu_ps(&xi[k], prior);
  const __m128 smoothed =
      _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.8f), prior),
                 _mm_mul_ps(_mm_set1_ps(0.2f), _mm_loadu_ps(&state->prior_snr[k])));
  _mm_storeu_ps(&state->prior_snr[k], smoothed);
  _mm_storeu_ps(&local[k],
                RuvoGainWeight4(RuvoMath_FastLog10_4(_mm_add_ps(smoothed, _mm_set1_ps(1e-10f))),
                                -20.0f, 3.7f));
}

// The second loop's work on bands k … k + 3: presence, gain and the state
// for the next frame. The gain table is read one band at a time.
void RuvoGainPresence4(const RuvoGainPathInput& in, int k, float global, const float* gamma,
                       const float* xi, const float* local, float* presence, float* gain) {
  RuvoGainPathState* state = in.state;
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 x = _mm_loadu_ps(&xi[k]);
  const __m128 v = _mm_div_ps(x, _mm_add_ps(one, x));
  const __m128 nu = _mm_mul_ps(_mm_loadu_ps(&gamma[k]), v);
  // maxps gives its second operand, 0.01, for a NaN ν, as RuvoGainLsaArgument.
  const __m128 clamped = _mm_min_ps(_mm_max_ps(nu, _mm_set1_ps(0.01f)), _mm_set1_ps(5.12f));
  int32_t index[4];
  // Truncation toward zero matches the scalar static_cast<int>. The clamp keeps each index in 1 …
  // 512.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(index),
                   _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(100.0f), clamped),
                                               _mm_set1_ps(0.5f))));
  const __m128 lsa =
      _mm_mul_ps(v, _mm_setr_ps(kRuvoLsaGainTable[index[0] - 1], kRuvoLsaGainTable[index[1] - 1],
                                kRuvoLsaGainTable[index[2] - 1], kRuvoLsaGainTable[index[3] - 1]));
  const __m128 q =
      RuvoMath_MinF4(_mm_sub_ps(one, _mm_mul_ps(_mm_loadu_ps(&local[k]), _mm_set1_ps(global))),
                     _mm_set1_ps(0.998f));
  const __m128 absence =
      _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.95f), q),
                 _mm_mul_ps(_mm_set1_ps(0.05f), _mm_loadu_ps(&state->absence[k])));
  _mm_storeu_ps(&state->absence[k], absence);
  const __m128 qs = RuvoMath_MaxF4(absence, q);
  const __m128 speech = _mm_sub_ps(one, qs);
  // XOR with −0.0 flips only the sign bit, giving exp(−ν).
  const __m128 exp_nu = RuvoMath_FastExp4(_mm_xor_ps(nu, _mm_set1_ps(-0.0f)));
  // Where qs ≥ 0.9, presence is fixed at 0.001 without evaluating the ratio.
  const __m128 p = RuvoMath_Select4(
      _mm_cmpge_ps(qs, _mm_set1_ps(0.9f)), _mm_set1_ps(0.001f),
      _mm_div_ps(speech,
                 _mm_add_ps(speech, _mm_mul_ps(_mm_mul_ps(qs, _mm_add_ps(one, x)), exp_nu))));
  _mm_storeu_ps(&presence[k], p);
  const __m128 floor = _mm_set1_ps(in.floor);
  const __m128 g =
      RuvoMath_Clamp4(_mm_add_ps(floor, _mm_mul_ps(p, _mm_sub_ps(lsa, floor))), floor, one);
  _mm_storeu_ps(&gain[k], g);
  _mm_storeu_ps(&state->clean_power[k], _mm_mul_ps(_mm_mul_ps(g, g), _mm_loadu_ps(&in.signal[k])));
}
#endif

// Two passes are needed because the global weight depends on the mean smoothed SNR of all n bands,
// and presence in every band depends on that weight. The scratch arrays live on the stack at the
// maximum size, so a frame allocates nothing.
void RuvoGainPath(const RuvoGainPathInput& in, int n, bool four_lanes, float* gain) {
  RuvoGainPathState* state = in.state;
  float gamma[RUVO_GAIN_ESTIMATOR_MAX_BINS];
  float xi[RUVO_GAIN_ESTIMATOR_MAX_BINS];
  float local[RUVO_GAIN_ESTIMATOR_MAX_BINS];
  float presence[RUVO_GAIN_ESTIMATOR_MAX_BINS];
  float xi_sum = 0.0f;
  int k = 0;
#if defined(__SSE2__)
  // The sum stays in band order.
  for (; four_lanes && k + 4 <= n; k += 4) {
    RuvoGainPrior4(in, k, gamma, xi, local);
    for (int j = k; j < k + 4; ++j)
      xi_sum += state->prior_snr[j];
  }
#else
  (void)four_lanes;
#endif
  // Finishes the bands left over from the four-band loop, n % 4 of them, or all bands when
  // four_lanes is false.
  for (; k < n; ++k) {
    const float x = in.signal[k];
    const float m = RuvoMath_MinF(x, in.estimate[k]) + 1e-10f;
    const float p = state->clean_power[k];
    gamma[k] = RuvoMath_MaxF(x / m, 1.0f);
    const float w = 0.6f * p / (m + p);
    // Decision-directed a priori SNR, which mixes the a posteriori excess γ − 1 with the previous
    // clean power over m. On a first frame with X = Y = 4: p = 0, so w = 0, γ = 1, and the prior
    // is 0, which is replaced by 1e-5.
    float prior = (gamma[k] - 1.0f) * (w + 0.3f) + (p / m) * (0.7f - w);
    if (!(prior > 0.0f))
      prior = 1e-5f;
    xi[k] = prior;
    // Ξ is updated in place, 0.8 new and 0.2 old, before it is summed and before the local weight
    // reads it.
    state->prior_snr[k] = 0.8f * prior + 0.2f * state->prior_snr[k];
    xi_sum += state->prior_snr[k];
    local[k] = RuvoGainWeight(RuvoMath_FastLog10(state->prior_snr[k] + 1e-10f), -20.0f, 3.7f);
  }
  // The global weight uses the mean Ξ over the bands. For example, a mean of 0.1 gives log10 = −1,
  // or −10 dB, so the weight is 0.1.
  const float global =
      RuvoGainWeight(RuvoMath_FastLog10(xi_sum / static_cast<float>(n) + 1e-10f), -10.0f, 1.9f);
  k = 0;
#if defined(__SSE2__)
  for (; four_lanes && k + 4 <= n; k += 4)
    RuvoGainPresence4(in, k, global, gamma, xi, local, presence, gain);
#endif
  for (; k < n; ++k) {
    const float v = xi[k] / (1.0f + xi[k]);
    const float nu = gamma[k] * v;
    // ν is clamped to 0.01 … 5.12, so the index runs from 1 (1.0 + 0.5 truncates to 1, table entry
    // 0) to 512 (512.5 truncates to 512, entry 511, which is 1.0).
    const int index = static_cast<int>(100.0f * RuvoGainLsaArgument(nu) + 0.5f);
    const float lsa = v * kRuvoLsaGainTable[index - 1];
    // The absence probability is high when both weights are small, and capped at 0.998. On the
    // first frame both weights are 0.1, so q = 0.99.
    const float q = RuvoMath_MinF(1.0f - local[k] * global, 0.998f);
    // Smoothed absence, 0.95 new and 0.05 old. The larger of this and the new q then decides
    // presence.
    state->absence[k] = 0.95f * q + 0.05f * state->absence[k];
    const float qs = RuvoMath_MaxF(state->absence[k], q);
    // Continuing the first-frame example: qs = max(0.9405, 0.99) = 0.99 ≥ 0.9, so presence is
    // 0.001 and the gain lands on the floor.
    const float p = qs >= 0.9f ? 0.001f
                               : (1.0f - qs) / ((1.0f - qs) +
                                                qs * (1.0f + xi[k]) * RuvoMath_FastExp(-nu));
    presence[k] = p;
    const float g = RuvoGainClamp(in.floor + p * (lsa - in.floor), in.floor, 1.0f);
    gain[k] = g;
    // The clean power is stored from the gain before any high-band limit or closing below, so
    // those steps do not feed back into the next frame's SNR.
    state->clean_power[k] = g * g * in.signal[k];
  }
  // The noise path stops here, which skips both the high-band limit and the closing of gains.
  if (!in.limit_high_bands)
    return;
  if (n > kRuvoGainLimitedFrom) {
    float a = 0.0f;
    float b = 0.0f;
    for (int k = kRuvoGainLimitFirst; k < kRuvoGainLimitFirst + kRuvoGainLimitBands; ++k) {
      a += gain[k];
      b += presence[k];
    }
    a /= kRuvoGainLimitBands;
    b /= kRuvoGainLimitBands;
    // d is capped at 1, so any level at or below 0 dB, including the −1 set by Create and Reset,
    // gives d = 1 and a limit equal to the mean gain a. As d falls, the limit moves toward a·b,
    // which is never above a.
    const float d = RuvoMath_MinF(expf(in.level_db * -0.11512925f), 1.0f);
    const float limit = d * a + (a - d * a) * b;
    // The limit only lowers gains, from band 20 up to the last band.
    for (int k = kRuvoGainLimitedFrom; k < n; ++k)
      gain[k] = RuvoMath_MinF(gain[k], limit);
  }
  // Counts bands with gain ≥ 0.1. When fewer than three are open, every band drops to the floor.
  // This check runs even when there are too few bands for the limit above.
  int open = 0;
  for (int k = 0; k < n; ++k)
    open += gain[k] >= 0.1f ? 1 : 0;
  if (open < 3) {
    for (int k = 0; k < n; ++k)
      gain[k] = in.floor;
  }
}

// When the band count equals the bin count the values are copied, otherwise they go through the
// filter bank.
void RuvoGainToBands(const RuvoGainEstimator* estimator, const float* bins, float* bands) {
  if (estimator->num_bands == estimator->num_bins)
    memcpy(bands, bins, static_cast<size_t>(estimator->num_bins) * sizeof(float));
  else
    RuvoBarkFilterBank_BinsToBands(estimator->bands, bins, bands);
}

void RuvoGainToBins(const RuvoGainEstimator* estimator, const float* bands, float* bins) {
  if (estimator->num_bands == estimator->num_bins)
    memcpy(bins, bands, static_cast<size_t>(estimator->num_bins) * sizeof(float));
  else
    RuvoBarkFilterBank_BandsToBins(estimator->bands, bands, bins);
}

}  // namespace

// Zeroed allocation starts both paths' clean power, smoothed SNR and absence at 0 and leaves the
// high-band limit off.
RuvoGainEstimator* RuvoGainEstimator_Create(int sample_rate, int num_bins, int banded) {
  if (num_bins < 2 || num_bins > RUVO_GAIN_ESTIMATOR_MAX_BINS || sample_rate < 2)
    return NULL;
  RuvoGainEstimator* estimator =
      static_cast<RuvoGainEstimator*>(RuvoMemory_Calloc(1, sizeof(RuvoGainEstimator)));
  if (!estimator)
    return NULL;
  estimator->sample_rate = sample_rate;
  estimator->num_bins = num_bins;
  estimator->num_bands = banded ? RUVO_GAIN_ESTIMATOR_BANDS : num_bins;
  estimator->bands = RuvoBarkFilterBank_Create(estimator->num_bands, sample_rate, num_bins);
  // If the filter bank fails, the estimator is freed before NULL is returned, so nothing stays
  // allocated.
  if (!estimator->bands) {
    RuvoMemory_Free(estimator);
    return NULL;
  }
  estimator->gain_floors[0] = 0.25118864f;
  estimator->gain_floors[1] = 0.14125374f;
  estimator->gain_floors[2] = 0.1f;
  estimator->gain_floors[3] = 0.00031622777f;
  // Starts the noise floor at the same value as gain_floors[2].
  estimator->noise_floor = 0.1f;
  estimator->level_db = -1.0f;
  return estimator;
}

void RuvoGainEstimator_Free(RuvoGainEstimator* estimator) {
  if (!estimator)
    return;
  RuvoBarkFilterBank_Free(estimator->bands);
  RuvoMemory_Free(estimator);
}

// Clears only the two paths' state and the level; the floors, the filter bank and the high-band
// switch stay as they are.
void RuvoGainEstimator_Reset(RuvoGainEstimator* estimator) {
  if (!estimator)
    return;
  memset(&estimator->interference, 0, sizeof(estimator->interference));
  memset(&estimator->noise, 0, sizeof(estimator->noise));
  estimator->level_db = -1.0f;
}

void RuvoGainEstimator_Process(RuvoGainEstimator* estimator, const float* signal,
                               const float* interference, const float* noise, float* gain_min,
                               float* gain_interference) {
  RuvoGainEstimator_ProcessForm(estimator, signal, interference, noise, gain_min,
                                gain_interference, true);
}

void RuvoGainEstimator_ProcessForm(RuvoGainEstimator* estimator, const float* signal,
                                   const float* interference, const float* noise,
                                   float* gain_min, float* gain_interference, bool four_lanes) {
  if (!estimator)
    return;
  const int n = estimator->num_bands;
  float s[RUVO_GAIN_ESTIMATOR_MAX_BINS];
  float r[RUVO_GAIN_ESTIMATOR_MAX_BINS];
  float q[RUVO_GAIN_ESTIMATOR_MAX_BINS];
  // All three inputs are mapped to n bands before either path runs. Both paths read the same
  // signal bands s.
  RuvoGainToBands(estimator, signal, s);
  RuvoGainToBands(estimator, interference, r);
  RuvoGainToBands(estimator, noise, q);
  float g1[RUVO_GAIN_ESTIMATOR_MAX_BINS];
  float g2[RUVO_GAIN_ESTIMATOR_MAX_BINS];
  // The interference path runs first. Its output g1 must survive until the minimum below is taken.
  RuvoGainPath({&estimator->interference, s, r, estimator->gain_floors[kRuvoGainFloorInterference],
                estimator->high_band_limit == 1, estimator->level_db},
               n, four_lanes, g1);
  RuvoGainPath({&estimator->noise, s, q, estimator->noise_floor, false, 0.0f}, n, four_lanes,
               g2);
  // Mapped back before g2 is overwritten by the minimum. When gain_interference is NULL it is left
  // unwritten.
  if (gain_interference)
    RuvoGainToBins(estimator, g1, gain_interference);
  // The minimum is taken in the band domain and then mapped to bins once.
  for (int k = 0; k < n; ++k)
    g2[k] = RuvoMath_MinF(g1[k], g2[k]);
  RuvoGainToBins(estimator, g2, gain_min);
}

void RuvoGainEstimator_SetLevel(RuvoGainEstimator* estimator, float level_db) {
  if (estimator)
    estimator->level_db = level_db;
}

void RuvoGainEstimator_SetHighBandLimit(RuvoGainEstimator* estimator, int on) {
  if (estimator)
    estimator->high_band_limit = on;
}

void RuvoGainEstimator_SetFloorLevel(RuvoGainEstimator* estimator, int level) {
  if (!estimator)
    return;
  switch (level) {
    case 0:
      estimator->noise_floor = estimator->gain_floors[0];
      break;
    case 1:
    case 2:
      estimator->noise_floor = estimator->gain_floors[1];
      break;
    case 3:
    case 4:
      estimator->noise_floor = estimator->gain_floors[3];
      break;
    case 5:
    // Levels 5 and 6 leave the current noise floor in place, whatever an earlier call set it to.
    case 6:
      break;
    default:
      estimator->noise_floor = estimator->gain_floors[2];
      break;
  }
}
