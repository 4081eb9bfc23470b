/*
 * Builds the preferred-language list. An override set through SetPreferredLanguages wins outright.
 * Otherwise each colon-separated LANGUAGE entry, then the first non-empty of LC_ALL, LC_MESSAGES
 * and LANG, becomes a tag, appended unless empty or already present. The override lives in a
 * never-freed struct behind a lock.
 */
#include "platform/host/preferred_languages.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/base/synchronization/lock.h"

namespace host {

namespace {

struct Override {
  base::Lock lock;
  // nullopt means no override; an empty vector is an override that yields no languages.
  std::optional<std::vector<std::string>> languages;
};

Override& GetOverride() {
  static auto* preferred = new Override;
  return *preferred;
}

// The script Chinese regions write in.
std::string_view ChineseScript(std::string_view region) {
  if (region == "TW" || region == "HK" || region == "MO")
    return "Hant";
  return "Hans";
}

void AddTag(std::string tag, std::vector<std::string>* tags) {
  // Keeps the first occurrence: LANGUAGE=de_DE with LANG=de_DE.UTF-8 gives "de-DE" once, in
  // LANGUAGE's place.
  if (!tag.empty() && std::find(tags->begin(), tags->end(), tag) == tags->end())
    tags->push_back(std::move(tag));
}

}  // namespace

std::string LanguageTagFromLocale(std::string_view locale) {
  // Codeset and modifier are cut off: "zh_CN.UTF-8@x" becomes "zh_CN".
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX")
    return std::string();
  const size_t separator = locale.find_first_of("_-");
  const std::string_view language = locale.substr(0, separator);
  const std::string_view region =
      separator == std::string_view::npos ? std::string_view() : locale.substr(separator + 1);
  std::string tag(language);
  // Only "zh" gains a script, even without a region: "zh" gives "zh-Hans", since an empty region
  // is none of TW, HK or MO.
  if (language == "zh")
    tag += "-" + std::string(ChineseScript(region));
  if (!region.empty())
    tag += "-" + std::string(region);
  return tag;
}

std::vector<std::string> PreferredLanguages() {
  {
    Override& preferred = GetOverride();
    base::AutoLock hold(preferred.lock);
    if (preferred.languages)
      return *preferred.languages;
  }
  std::vector<std::string> tags;
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      AddTag(LanguageTagFromLocale(rest.substr(0, colon)), &tags);
      // Empty entries, as in "en::fr", give an empty tag, which AddTag skips.
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* locale = std::getenv(variable);
    // An empty value counts as unset and the search goes on, but "C" or "POSIX" ends it with
    // nothing added.
    if (locale && *locale) {
      AddTag(LanguageTagFromLocale(locale), &tags);
      break;
    }
  }
  // With the variables unset, or only C or POSIX, the list is empty.
  return tags;
}

void SetPreferredLanguages(std::optional<std::vector<std::string>> languages) {
  Override& preferred = GetOverride();
  base::AutoLock hold(preferred.lock);
  preferred.languages = std::move(languages);
}

}  // namespace host
