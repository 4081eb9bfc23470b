// Configuration-center keys of the speech services: where they connect and
// which extra certificate authority their TLS clients trust. Read at every
// connection, so a change applies from the next one.
#ifndef SDK_KELVORA_KELVORA_CONFIG_KEYS_H_
#define SDK_KELVORA_KELVORA_CONFIG_KEYS_H_

namespace tamrel::kelvora {

// string; the build's KELVORA_ASR_HOST: the recognition host of main ids.
inline constexpr char kConfigKeyAsrHost[] = "Tamrel.SDK.kelvora.asr.host";
// string; the build's KELVORA_ASR_INTL_HOST: the international host.
inline constexpr char kConfigKeyAsrIntlHost[] = "Tamrel.SDK.kelvora.asr.intl.host";
// integer, 443.
inline constexpr char kConfigKeyAsrPort[] = "Tamrel.SDK.kelvora.asr.port";
// string; the build's KELVORA_TTS_ONLINE_BASE_URL: the https address of the
// online synthesis service, to which its path is appended.
inline constexpr char kConfigKeyTtsOnlineBaseUrl[] = "Tamrel.SDK.kelvora.tts.online.base.url";
// string, empty: a PEM file trusted besides the system's trust store.
inline constexpr char kConfigKeyTlsExtraCaFile[] = "Tamrel.SDK.kelvora.tls.extra.ca.file";

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_KELVORA_CONFIG_KEYS_H_
