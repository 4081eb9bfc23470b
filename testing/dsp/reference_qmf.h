// The published two-band QMF bank as WebRTC audio-processing 0.3 exports it
// (dsp_reference_support links the library). The package ships no header
// for these functions: the prototypes are declared here.
#ifndef TESTING_DSP_REFERENCE_QMF_H_
#define TESTING_DSP_REFERENCE_QMF_H_

#include <cstddef>
#include <cstdint>

extern "C" {

void WebRtcSpl_AllPassQMF(int32_t* in_data, size_t data_length, int32_t* out_data,
                          const uint16_t* filter_coefficients, int32_t* filter_state);
void WebRtcSpl_AnalysisQMF(const int16_t* in_data, size_t in_data_length, int16_t* low_band,
                           int16_t* high_band, int32_t* filter_state1, int32_t* filter_state2);
void WebRtcSpl_SynthesisQMF(const int16_t* low_band, const int16_t* high_band, size_t band_length,
                            int16_t* out_data, int32_t* filter_state1, int32_t* filter_state2);

}  // extern "C"

#endif  // TESTING_DSP_REFERENCE_QMF_H_
