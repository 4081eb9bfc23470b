// Every pattern of the text normalisers' rules, in one registry.
//
// Each pattern is compiled on its first use, once per process under a
// thread-safe one-time initialisation, and never destroyed (SDK threads may
// still run rules while the process exits). The table lets the tests run
// every pattern through a second engine.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_RULE_PATTERNS_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_RULE_PATTERNS_H_

#include <cstddef>
#include <string>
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
  // Years, month-day dates, heights, game terms.
  kYearRange,
  kGraduatingClass,
  kFourDigitDecade,
  kTwoDigitDecade,
  kGeneration,
  kCentury,
  kMonthDay,
  kSlashMonthDay,
  kHeight,
  kExperienceGain,
  kCoolDown,
  kLevel,
  // Money, emergency numbers, tails, masked mobile numbers.
  kMoney,
  kEmergencyNumber,
  kPhoneTail,
  kMaskedMobile,
  // Spans the language run builder keeps whole, tried in this order.
  kProtectedDateWithYear,
  kProtectedNumericDate,
  kProtectedTimeRange,
  kProtectedTime,
  kProtectedTemperature,
  kProtectedFraction,
  kProtectedPercentage,
  kProtectedMobileNumber,
  kProtectedLandlineNumber,
  kProtectedServiceNumber,
  kProtectedRange,
  kProtectedNegativeInteger,
  kProtectedDecimal,
  kProtectedLongDigitRun,
  kProtectedNumber,
  // The English normaliser's passes, in their order.
  kEnglishUrl,
  kEnglishDigitGroupCommas,
  kEnglishNumberAbbreviation,
  kEnglishFraction,
  kEnglishNumberRange,
  kEnglishOrdinal,
  kEnglishPercentSign,
  kEnglishDecimal,
  kEnglishNegativeNumber,
  kEnglishInteger,
  kEnglishShoutedBoss,
  kEnglishShoutedError,
  kEnglishEmailAddress,
  kEnglishDigitRun,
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

// One rule of a family: a registered pattern and the replacement of a match.
struct FamilyRule {
  RulePattern pattern;
  std::string (*replace)(const RuleMatch& match);
};

// Applies `rules` in order with RegexReplaceAll, each over the whole output of
// the one before.
std::string ApplyRuleFamily(const std::string& text, std::span<const FamilyRule> rules);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_RULE_PATTERNS_H_
