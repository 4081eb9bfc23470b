// The published fixed-point voice activity detector as WebRTC
// audio-processing 0.3 exports it (dsp_reference_support links the
// library). The package ships no header for it: the prototypes are declared
// here. Its init resets the mode to 0.
#ifndef TESTING_DSP_REFERENCE_VAD_H_
#define TESTING_DSP_REFERENCE_VAD_H_

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct WebRtcVadInst VadInst;

VadInst* WebRtcVad_Create(void);
void WebRtcVad_Free(VadInst* handle);
int WebRtcVad_Init(VadInst* handle);
int WebRtcVad_set_mode(VadInst* handle, int mode);
int WebRtcVad_Process(VadInst* handle, int fs, const int16_t* audio_frame, size_t frame_length);

// The detector's 48 to 8 kHz decimator, one 10 ms block per call (480
// samples in, 80 out); `tmpmem` holds 480 + 256 values. Its state is four
// filter memories of 8, 16, 8 and 8 values.
typedef struct {
  int32_t memory[40];
} WebRtcSpl_State48khzTo8khz;
void WebRtcSpl_Resample48khzTo8khz(const int16_t* in, int16_t* out,
                                   WebRtcSpl_State48khzTo8khz* state, int32_t* tmpmem);
void WebRtcSpl_ResetResample48khzTo8khz(WebRtcSpl_State48khzTo8khz* state);

}  // extern "C"

#endif  // TESTING_DSP_REFERENCE_VAD_H_
