/*
 * Turns the built-in base64 endpoint tables into plain records for a table code. Code 6 yields
 * empty records, code 7 reads the international region, and every other code reads the domestic
 * one. The records are decoded on each call. GetDownloadEdition reads the types of the
 * process-wide PEMZ and live configurations and hands them to DownloadEditionFor, which reduces
 * the two to a single code.
 */
#include "tamrel_base/environment/build_in_env.h"

#include <iterator>

#include "tamrel_base/environment/env_decode.h"
#include "tamrel_base/environment/impl/env_stored_tables.h"
#include "tamrel_base/environment/live_env_config.h"
#include "tamrel_base/environment/pemz_env_config.h"

namespace tamrel {

BuildInEnv* BuildInEnv::GetInstance() {
  // The instance is created once, through thread-safe static initialisation, and is deliberately
  // never deleted.
  static BuildInEnv* const instance = new BuildInEnv();
  return instance;
}

ServerConfigSource BuildInEnv::GetServerConfigSource(int32_t code) {
  ServerConfigSource source;
  if (code == kBuildInEnvCodeEmpty)
    return source;
  source.public_key = std::string(env_tables::kServerConfigPublicKey);
  // Code 6 has already returned, so only 7 picks the international region; 0, 1, negative codes
  // and codes above 7 all read the domestic one.
  const env_tables::StoredBuildInRegion& region = code == kBuildInEnvCodeInternational
                                                      ? env_tables::kInternationalBuildIn
                                                      : env_tables::kDomesticBuildIn;
  source.urls.push_back(Base64DecodeToString(region.config_archive_url));
  return source;
}

BuildInEnvUrls BuildInEnv::GetBuildInUrls(int32_t code) {
  BuildInEnvUrls urls;
  if (code == kBuildInEnvCodeEmpty)
    return urls;
  urls.music_play_api_url = Base64DecodeToString(env_tables::kMusicPlayApiUrl);
  const env_tables::StoredBuildInRegion& region = code == kBuildInEnvCodeInternational
                                                      ? env_tables::kInternationalBuildIn
                                                      : env_tables::kDomesticBuildIn;
  urls.model_base_url = Base64DecodeToString(region.model_base_url);
  urls.audio_plugin_url = Base64DecodeToString(region.audio_plugin_url);
  urls.log_sign_url = Base64DecodeToString(region.log_sign_url);
  urls.dump_url = Base64DecodeToString(region.dump_url);
  urls.log_report_url = Base64DecodeToString(region.log_report_url);
  // These pointers let one loop fill the six extra directories in table order, even though the
  // fields are interleaved with the others in the struct.
  std::string* const extra_dirs[] = {
      &urls.extra_model_dir_1, &urls.extra_model_dir_2, &urls.extra_model_dir_3,
      &urls.extra_model_dir_4, &urls.extra_model_dir_5, &urls.extra_model_dir_6,
  };
  // The loop is bounded by both sizes. If a region holds fewer than six entries, the remaining
  // fields stay empty, and entries beyond six are ignored.
  for (size_t i = 0; i < std::size(extra_dirs) && i < region.extra_model_dirs.size(); ++i)
    *extra_dirs[i] = Base64DecodeToString(region.extra_model_dirs[i]);
  return urls;
}

int32_t GetDownloadEdition() {
  return DownloadEditionFor(PemzEnvConfig::GetInstance()->GetEnvType(),
                            LiveEnvConfig::GetInstance()->GetEnvType());
}

int32_t DownloadEditionFor(EnvType pemz_type, uint32_t live_type) {
  // Custom or empty on either side wins over everything else: pemz 6 with live 7 gives 6, and pemz
  // 7 with live 6 gives 6.
  if (pemz_type == kEnvTypeCustom || live_type == kBuildInEnvCodeEmpty)
    return kBuildInEnvCodeEmpty;
  // Next comes international from either side: pemz 5 with live 0 gives 7. Anything else gives
  // domestic, including pemz 1 (Development), so code 1 is never returned here.
  if (pemz_type == kEnvTypeGdpr || pemz_type == kEnvTypeNewGdpr ||
      live_type == kBuildInEnvCodeInternational)
    return kBuildInEnvCodeInternational;
  return kBuildInEnvCodeDomestic;
}

}  // namespace tamrel
