// Every pattern of the text normalisers' rules, in one registry.
//
// Each pattern is compiled on its first use, once per process under a
// thread-safe one-time initialisation, and never destroyed (SDK threads may
// still run rules while the process exits). The table lets the tests run
// every pattern through a second engine.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_RULE_PATTERNS_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_RULE_PATTERNS_H_

#include <cstddef>
#include <span>
#include <string_view>

#include "sdk/kelvora/tts/offline/internal/frontend/rule_regex.h"

namespace tamrel::kelvora::tts {

// Indexes into RulePatternTable().
enum class RulePattern : size_t {
  kPlainNumber,
  kEmailAddress,
  // Dates, clock times, temperatures.
  kDateWithYear,
  kNumericDate,
  kClockTimeRange,
  kClockTime,
  kTemperatureRange,
  kTemperature,
  // Dotted numbers, fractions, percentages, ranges.
  kDottedNumber,
  kFraction,
  kPercentage,
  kNumberRange,
  // Phone numbers, codes, counts, ordinals.
  kMobileNumber,
  kLandlineNumber,
  kAreaCodeNumber,
  kServiceNumber,
  kKeywordCode,
  kNumberSignCode,
  kLongDigitRun,
  kCountedUnit,
  kOrdinal,
  // Passwords, rooms, codes, durations, ratios.
  kPassword,
  kRoomNumber,
  kBuildingSeat,
  kLetterNumberCode,
  kLetteredCode,
  kOrderNumber,
  kTrainNumber,
  kDuration,
  kKeywordRatio,
  kPointsRatio,
  kScoreRatio,
};

struct RulePatternInfo {
  RulePattern id;
  std::string_view name;
  std::string_view source;  // ECMAScript syntax
  bool icase;
};

std::span<const RulePatternInfo> RulePatternTable();

// The compiled pattern.
const RuleRegex& GetRuleRegex(RulePattern id);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_RULE_PATTERNS_H_
