// The AI model ids of the signal processing library's wrapper (a plain int,
// -1 … 16), distinct from the model file manager's package ids: each names
// one model and the part of the chain it serves.
#ifndef RUVO_WRAPPER_RUVO_MODEL_ID_H_
#define RUVO_WRAPPER_RUVO_MODEL_ID_H_

using RuvoModelId = int;

// The ids by name (the names ModelIdToString gives, with the kRuvo prefix
// instead of k: the model file manager's ids use the same names).
enum : RuvoModelId {
  kRuvoModelUnknown = -1,
  kRuvoModelAiSuperNoiseReduction = 0,
  kRuvoModelAiVoiceProtection = 1,
  kRuvoModelAiNsPercepnet = 2,
  kRuvoModelAiEchoCancellationLargeHIFI = 3,
  // Id 4 names no model.
  kRuvoModelAiEchoCancellationLargeKTV = 5,
  kRuvoModelAiEchoCancellationLargeKTV32K = 6,
  kRuvoModelAiEchoCancellationAsr = 7,
  kRuvoModelAiMusicDetect = 8,
  kRuvoModelAiNsAsr = 9,
  kRuvoModelAiEchoCancellationIccrnKTV32K = 10,
  kRuvoModelAiEchoCancellationIccrnSpeech32K = 11,
  kRuvoModelAiNsDf2Meeting32K = 12,
  kRuvoModelAiWeKwsXiaoD = 13,
  kRuvoModelAiWeKwsJupiter = 14,
  kRuvoModelAiEchoCancellationIccrnSpeech32KLarge = 15,
  kRuvoModelAiEchoCancellationIccrnSpeech32KLargeNs = 16,
};

// The id's name ("kModelAiNsAsr" for 9); "kModelUnknown" for -1, 4 and ids
// outside -1 … 16.
const char* ModelIdToString(RuvoModelId id);

// AI echo cancellation: 3, 5, 6, 7, 10, 11, 15, 16.
bool IsRuvoAiecModelId(RuvoModelId id);
// AI noise suppression: 0, 1, 2, 9, 12.
bool IsRuvoAinsModelId(RuvoModelId id);
// Keyword spotting: 13, 14.
bool IsRuvoKwsModelId(RuvoModelId id);

// The echo-cancellation record's aiec_version of an AIEC id, -1 for other
// ids.
int RuvoAiecVersionOfModelId(RuvoModelId id);

// The library's noise-suppression code of an AINS id (5 DCCRN, 6 percepnet,
// 7 DF2 asr-friendly, 8 DF2 meeting), -1 for other ids.
int RuvoAnsCodeOfModelId(RuvoModelId id);

#endif  // RUVO_WRAPPER_RUVO_MODEL_ID_H_
