/*
 * Implements the C interface over a sub-band detector. fvad_new creates the core at mode 0, and
 * each setter checks its argument before it touches the core or the stored rate. fvad_process
 * hands each frame, with that rate, to the core, which decides and checks the frame length.
 */
#include "platform/fvad/fvad.h"

#include <new>

#include "src/vad/ruvo_subband_vad.h"

namespace {

constexpr int kDefaultRate = 8000;
constexpr int kDefaultMode = 0;
constexpr int kModes = 4;

}  // namespace

// A thin wrapper: the detector is the signal processing library's sub-band
// core; the instance adds only the rate the caller chose.
struct Fvad {
  RuvoSubbandVad* core = nullptr;
  int rate = kDefaultRate;
};

Fvad* fvad_new(void) {
  Fvad* inst = new (std::nothrow) Fvad;
  if (!inst)
    return nullptr;
  inst->core = RuvoSubbandVad_Create(kDefaultMode);
  // If the core can't be created, the half-built instance is freed, so callers see only NULL or a
  // complete instance.
  if (!inst->core) {
    delete inst;
    return nullptr;
  }
  return inst;
}

void fvad_free(Fvad* inst) {
  if (!inst)
    return;
  RuvoSubbandVad_Free(inst->core);
  delete inst;
}

void fvad_reset(Fvad* inst) {
  if (!inst)
    return;
  RuvoSubbandVad_SetMode(inst->core, kDefaultMode);
  RuvoSubbandVad_Init(inst->core);
  inst->rate = kDefaultRate;
}

int fvad_set_mode(Fvad* inst, int mode) {
  if (!inst || mode < 0 || mode >= kModes)
    return -1;
  RuvoSubbandVad_SetMode(inst->core, mode);
  return 0;
}

int fvad_set_sample_rate(Fvad* inst, int sample_rate) {
  if (!inst)
    return -1;
  if (sample_rate != 8000 && sample_rate != 16000 && sample_rate != 32000 && sample_rate != 48000)
    return -1;
  inst->rate = sample_rate;
  return 0;
}

int fvad_process(Fvad* inst, const int16_t* frame, size_t length) {
  // Frames longer than one second are refused here, which also keeps the int cast in range, since
  // length is at most 48000; shorter wrong lengths, such as 480 at 8000 Hz, reach the core and
  // come back -1.
  if (!inst || !frame || length > static_cast<size_t>(inst->rate))
    return -1;
  return RuvoSubbandVad_Process(inst->core, frame, inst->rate, static_cast<int>(length));
}
