// The published encoder-side pitch estimator as WebRTC audio-processing 0.3
// exports it (dsp_reference_support links the library). It ships no
// header: the prototypes and the two state records are declared here from
// their documented layout.
#ifndef TESTING_DSP_REFERENCE_PITCH_ANALYSIS_H_
#define TESTING_DSP_REFERENCE_PITCH_ANALYSIS_H_

extern "C" {

struct IsacPreFilterBankState {
  double instat1[4], instat2[4], instatla1[4], instatla2[4], inlabuf1[24], inlabuf2[24];
  float instat1_f[4], instat2_f[4], instatla1_f[4], instatla2_f[4], inlabuf1_f[24],
      inlabuf2_f[24];
  double hp[2];
  float hp_f[2];
};

struct IsacPitchFilterState {
  double ubuf[190], ystate[5], oldlag, oldgain;
};

struct IsacWeightingFilterState {
  double buffer[240], istate[6], weostate[6], whostate[6], window[240];
};

struct IsacPitchAnalysisState {
  double dec_buffer[72], decimator_state[5], hp_state[2], whitened_buf[24], inbuf[24];
  IsacPitchFilterState weighted_filter, filter;
  IsacWeightingFilterState weighting;
};

void WebRtcIsac_InitPreFilterbank(IsacPreFilterBankState* state);
void WebRtcIsac_SplitAndFilterFloat(float* in, float* lower, float* upper, double* lower_la,
                                    double* upper_la, IsacPreFilterBankState* state);
void WebRtcIsac_InitPitchAnalysis(IsacPitchAnalysisState* state);
void WebRtcIsac_PitchAnalysis(const double* in, double* out, IsacPitchAnalysisState* state,
                              double* lags, double* gains);

}  // extern "C"

#endif  // TESTING_DSP_REFERENCE_PITCH_ANALYSIS_H_
