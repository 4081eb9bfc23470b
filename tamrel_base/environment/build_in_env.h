// The built-in download and configuration endpoints by table code (see
// env_type.h): code 6 gives empty records, code 7 the international tables,
// every other code the domestic ones. Tables are decoded afresh on every call
// and returned by value.
//
// BuildInEnv has no state; its process-wide instance is made on first use and
// never destroyed. Everything here may be called from any thread.
#ifndef TAMREL_BASE_ENVIRONMENT_BUILD_IN_ENV_H_
#define TAMREL_BASE_ENVIRONMENT_BUILD_IN_ENV_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tamrel_base/environment/env_type.h"

namespace tamrel {

struct ServerConfigSource {
  // The enciphered server-configuration archive; one entry unless code 6.
  std::vector<std::string> urls;
  // Base64 text of a PEM RSA public key, not decoded here: the consumer
  // decodes it before use.
  std::string public_key;

  bool operator==(const ServerConfigSource&) const = default;
};

struct BuildInEnvUrls {
  std::string model_base_url;
  std::string extra_model_dir_1;
  std::string extra_model_dir_2;
  std::string audio_plugin_url;
  std::string extra_model_dir_3;
  std::string music_play_api_url;
  std::string extra_model_dir_4;
  std::string log_sign_url;
  std::string dump_url;
  std::string log_report_url;
  std::string extra_model_dir_5;
  std::string extra_model_dir_6;

  bool operator==(const BuildInEnvUrls&) const = default;
};

class BuildInEnv {
 public:
  static BuildInEnv* GetInstance();

  virtual ServerConfigSource GetServerConfigSource(int32_t code);
  virtual BuildInEnvUrls GetBuildInUrls(int32_t code);
  virtual ~BuildInEnv() = default;
};

// The table code for downloads of the audio plug-in, from the types of the
// two environment configurations.
int32_t GetDownloadEdition();
// The same from given types: `pemz_type` of PemzEnvConfig, `live_type` the
// code LiveEnvConfig holds.
int32_t DownloadEditionFor(EnvType pemz_type, uint32_t live_type);

}  // namespace tamrel

#endif  // TAMREL_BASE_ENVIRONMENT_BUILD_IN_ENV_H_
