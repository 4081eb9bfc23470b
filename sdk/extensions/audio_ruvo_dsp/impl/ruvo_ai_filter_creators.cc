/*
 * Supplies one table of factory functions for the AI echo-cancellation, noise-suppression and
 * music-detection filters, plus the factory for the inference engine. DefaultRuvoAiFilterCreators
 * fills every field of one table on its first call and returns that same table on each later call.
 * AiecCreatorOf then picks one of the table's echo-cancellation entries by Ruvo model id. A table
 * filled elsewhere with other creators is consulted in the same way.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_ai_filter_creators.h"

#include <memory>

#include "ruvo_wrapper/ruvo_model_id.h"
#include "sdk/common/ncnn_inference/inference_impl.h"
#include "src/ai_music_detect/ai_music_detect_filter.h"
#include "src/aiec/105m_mdf/aiec_filter_105m_mdf.h"
#include "src/aiec/140m_mdf/aiec_filter_140m_mdf.h"
#include "src/aiec/80m_mdf/aiec_filter_80m_mdf.h"
#include "src/aiec/80m_smdf/aiec_filter_80m_smdf.h"
#include "src/aiec/95m_amdf/aiec_filter_95m_amdf.h"
#include "src/aiec/95m_mdf/aiec_filter_95m_mdf.h"
#include "src/ains/ains_filter_dccrn.h"
#include "src/ains/ains_filter_df2_asr_friendly.h"
#include "src/ains/ains_filter_df2_meeting.h"
#include "src/ains/ains_filter_percepnet.h"

namespace tamrel {
namespace {

// The filters take the engine over; they call this once per network.
void* MakeInferenceEngine() {
  // release() takes the engine out of its owning pointer, so nothing here frees it, and each call
  // makes a new engine.
  return InferenceImpl::Create().release();
}

}  // namespace

// Reads this table's own fields, so a table whose entry was left null answers null even for a
// listed id. The two pairs of ids under one case each share a single creator.
RuvoAiFilterCreator RuvoAiFilterCreators::AiecCreatorOf(int32_t ruvo_model_id) const {
  switch (ruvo_model_id) {
    case kRuvoModelAiEchoCancellationLargeHIFI:
      return aiec_95m_amdf;
    case kRuvoModelAiEchoCancellationLargeKTV:
    case kRuvoModelAiEchoCancellationAsr:
      return aiec_95m_mdf;
    case kRuvoModelAiEchoCancellationLargeKTV32K:
      return aiec_105m_mdf;
    case kRuvoModelAiEchoCancellationIccrnKTV32K:
      return aiec_80m_smdf;
    case kRuvoModelAiEchoCancellationIccrnSpeech32K:
      return aiec_80m_mdf;
    case kRuvoModelAiEchoCancellationIccrnSpeech32KLarge:
    case kRuvoModelAiEchoCancellationIccrnSpeech32KLargeNs:
      return aiec_140m_mdf;
    default:
      return nullptr;
  }
}

const RuvoAiFilterCreators& DefaultRuvoAiFilterCreators() {
  // The lambda runs once, on the first call, under the language's thread-safe static
  // initialization; later calls only dereference the pointer.
  static const RuvoAiFilterCreators* const creators = [] {
    auto* table = new RuvoAiFilterCreators;
    table->engine_factory = &MakeInferenceEngine;
    table->aiec_95m_amdf = &AiecFilter95mAmdf::Create;
    table->aiec_95m_mdf = &AiecFilter95mMdf::Create;
    table->aiec_105m_mdf = &AiecFilter105mMdf::Create;
    table->aiec_80m_smdf = &AiecFilter80mSmdf::Create;
    table->aiec_80m_mdf = &AiecFilter80mMdf::Create;
    table->aiec_140m_mdf = &AiecFilter140mMdf::Create;
    table->ains_dccrn = &AinsFilterDccrn::Create;
    table->ains_df2_meeting = &AinsFilterDf2Meeting::Create;
    table->ains_percepnet = &AinsFilterPercepnet::Create;
    table->ains_df2_asr = &AinsFilterDf2AsrFriendly::Create;
    table->music_detect = &AiMusicDetectFilter::Create;
    return table;
  }();
  return *creators;
}

}  // namespace tamrel
