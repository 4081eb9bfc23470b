// The user's preferred languages as language tags, most preferred first:
// from LANGUAGE (a colon-separated list), then the first of LC_ALL,
// LC_MESSAGES and LANG that is set, "C" and "POSIX" left out. A locale name
// becomes a tag as the platform spells it: "zh_CN" → "zh-Hans-CN", "zh_TW" →
// "zh-Hant-TW", "en_US.UTF-8" → "en-US". Settable by the host application or
// by tests. Safe from any thread.
#ifndef PLATFORM_HOST_PREFERRED_LANGUAGES_H_
#define PLATFORM_HOST_PREFERRED_LANGUAGES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

std::vector<std::string> PreferredLanguages();

// A list in place of the environment's; nullopt restores the environment.
void SetPreferredLanguages(std::optional<std::vector<std::string>> languages);

// "zh_CN.UTF-8@modifier" → "zh-Hans-CN"; empty for "", "C" and "POSIX".
std::string LanguageTagFromLocale(std::string_view locale);

}  // namespace host

#endif  // PLATFORM_HOST_PREFERRED_LANGUAGES_H_
