// Settings that tests hand to the SDK: override-level entries of the
// configuration center, removed again by Clear() or the destructor. One
// thread uses an object.
#ifndef TESTING_SPEECH_SDK_SETTINGS_OVERRIDE_H_
#define TESTING_SPEECH_SDK_SETTINGS_OVERRIDE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tamrel::test {

// The extra CA file the SDK's TLS clients trust besides the system's.
inline constexpr char kSdkExtraCaFileKey[] = "Tamrel.SDK.kelvora.tls.extra.ca.file";

class SdkSettingsOverride {
 public:
  SdkSettingsOverride() = default;
  ~SdkSettingsOverride() { Clear(); }
  SdkSettingsOverride(const SdkSettingsOverride&) = delete;
  SdkSettingsOverride& operator=(const SdkSettingsOverride&) = delete;

  void SetString(const std::string& key, const std::string& value);
  void SetInt(const std::string& key, int64_t value);
  void Clear();

 private:
  std::vector<std::string> keys_;
};

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_SDK_SETTINGS_OVERRIDE_H_
