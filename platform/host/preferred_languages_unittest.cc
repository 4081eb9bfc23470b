/*
 * Drives PreferredLanguages through a table of LANGUAGE, LC_ALL, LC_MESSAGES and LANG values, then
 * through an override and its removal. The four variables are saved first and restored at the end.
 */
#include "platform/host/preferred_languages.h"

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace host {
namespace {

// Index order matches the Case fields and the values array below.
constexpr const char* kLocaleVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

TEST(PreferredLanguagesTest, LocalesBecomeTagsInTheEnvironmentsOrder) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::vector<std::string> tags;
  };
  // Rows show LANGUAGE entries coming before the locale, LC_ALL hiding the later two, empty values
  // skipped, "C" ending the search with no tag, and POSIX ignored.
  const Case kCases[] = {
      {"zh_CN:en", nullptr, nullptr, "de_DE.UTF-8", {"zh-Hans-CN", "en", "de-DE"}},
      {"zh_TW", nullptr, nullptr, nullptr, {"zh-Hant-TW"}},
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", {"zh-Hans-CN"}},
      {nullptr, "en_US.UTF-8@euro", "fr_FR", "de_DE", {"en-US"}},
      {"", "", "fr_FR", "de_DE", {"fr-FR"}},
      {nullptr, "C", nullptr, "de_DE", {}},
      {"zh:zh_HK", nullptr, nullptr, "POSIX", {"zh-Hans", "zh-Hant-HK"}},
      {nullptr, nullptr, nullptr, nullptr, {}},
  };
  std::vector<std::optional<std::string>> saved;
  for (const char* name : kLocaleVariables)
    saved.push_back(getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt);
  for (const Case& c : kCases) {
    const char* values[] = {c.language, c.lc_all, c.lc_messages, c.lang};
    // A null entry unsets the variable.
    for (size_t i = 0; i < 4; ++i)
      values[i] ? setenv(kLocaleVariables[i], values[i], 1) : unsetenv(kLocaleVariables[i]);
    EXPECT_EQ(c.tags, PreferredLanguages()) << (c.language ? c.language : "") << " "
                                            << (c.lang ? c.lang : "");
  }
  SetPreferredLanguages(std::vector<std::string>{"ja-JP"});
  EXPECT_EQ(std::vector<std::string>{"ja-JP"}, PreferredLanguages());
  SetPreferredLanguages(std::nullopt);
  // With the override gone, the environment left by the last row, all unset, gives an empty list.
  EXPECT_EQ(std::vector<std::string>(), PreferredLanguages());
  // EXPECT failures do not return, so this restore always runs.
  for (size_t i = 0; i < 4; ++i)
    saved[i] ? setenv(kLocaleVariables[i], saved[i]->c_str(), 1) : unsetenv(kLocaleVariables[i]);
}

}  // namespace
}  // namespace host
