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

}  // extern "C"

#endif  // TESTING_DSP_REFERENCE_VAD_H_
