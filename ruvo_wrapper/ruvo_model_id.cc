/*
 * Answers every question about a model id from one row of a constant table: the id's name, its
 * echo-cancellation version, its noise-suppression code and whether it spots keywords. Each public
 * function looks up the row through RuvoModelIdRowOf and returns one field, and the predicates
 * test a field against -1, so names and roles always agree.
 */
#include "ruvo_wrapper/ruvo_model_id.h"

namespace {

struct RuvoModelIdRow {
  const char* name;
  int aiec_version;  // -1: not an echo-cancellation model
  int ans_code;      // -1: not a noise-suppression model
  bool kws;
};

// Indexed by id, 0 … 16.
constexpr RuvoModelIdRow kRuvoModelIds[] = {
    {"kModelAiSuperNoiseReduction", -1, 5, false},
    {"kModelAiVoiceProtection", -1, 5, false},
    {"kModelAiNsPercepnet", -1, 6, false},
    {"kModelAiEchoCancellationLargeHIFI", 0, -1, false},
    {"kModelUnknown", -1, -1, false},
    {"kModelAiEchoCancellationLargeKTV", 2, -1, false},
    {"kModelAiEchoCancellationLargeKTV32K", 3, -1, false},
    {"kModelAiEchoCancellationAsr", 4, -1, false},
    {"kModelAiMusicDetect", -1, -1, false},
    {"kModelAiNsAsr", -1, 7, false},
    {"kModelAiEchoCancellationIccrnKTV32K", 5, -1, false},
    {"kModelAiEchoCancellationIccrnSpeech32K", 6, -1, false},
    {"kModelAiNsDf2Meeting32K", -1, 8, false},
    {"kModelAiWeKwsXiaoD", -1, -1, true},
    {"kModelAiWeKwsJupiter", -1, -1, true},
    {"kModelAiEchoCancellationIccrnSpeech32KLarge", 7, -1, false},
    {"kModelAiEchoCancellationIccrnSpeech32KLargeNs", 8, -1, false},
};

constexpr RuvoModelIdRow kRuvoUnknownModel = {"kModelUnknown", -1, -1, false};

// Ids outside the table's 17 rows, such as -1 or 17, get the unknown row with every field -1 or
// false. Id 9 gets its own row, so its ans code is 7 and IsRuvoAinsModelId is true.
const RuvoModelIdRow& RuvoModelIdRowOf(RuvoModelId id) {
  constexpr int kRows = static_cast<int>(sizeof(kRuvoModelIds) / sizeof(kRuvoModelIds[0]));
  return (id >= 0 && id < kRows) ? kRuvoModelIds[id] : kRuvoUnknownModel;
}

}  // namespace

const char* ModelIdToString(RuvoModelId id) {
  return RuvoModelIdRowOf(id).name;
}

bool IsRuvoAiecModelId(RuvoModelId id) {
  return RuvoModelIdRowOf(id).aiec_version >= 0;
}

bool IsRuvoAinsModelId(RuvoModelId id) {
  return RuvoModelIdRowOf(id).ans_code >= 0;
}

bool IsRuvoKwsModelId(RuvoModelId id) {
  return RuvoModelIdRowOf(id).kws;
}

int RuvoAiecVersionOfModelId(RuvoModelId id) {
  return RuvoModelIdRowOf(id).aiec_version;
}

int RuvoAnsCodeOfModelId(RuvoModelId id) {
  return RuvoModelIdRowOf(id).ans_code;
}
