// Synthesises a text through the online synthesis service and writes the
// speech to a WAV file.
//
//   synthesise_online --url https://HOST[:PORT] [--ca-file PEM] --app-id ID
//                     --user-id USER --signature SIG --voice NAME
//                     --text TEXT --output FILE.wav
#include <cstdio>
#include <string>

#include "example_service.h"
#include "example_synthesis.h"
#include "sdk/kelvora/tts/qk_realtime_tts.h"

int main(int argc, char** argv) {
  std::string url, ca_file, app_id, user_id, signature, voice, text, output;
  // Options come as flag and value pairs after the program name, so a valid command line has an
  // odd argc; for example, --url X --app-id Y gives argc 5.
  bool ok = argc % 2 == 1;
  for (int i = 1; ok && i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    // Each flag picks the string it fills, and a repeated flag keeps its last value. An unknown
    // flag gives nullptr, which ends the loop and leads to the usage message.
    std::string* value = arg == "--url" ? &url : arg == "--ca-file" ? &ca_file
                       : arg == "--app-id" ? &app_id : arg == "--user-id" ? &user_id
                       : arg == "--signature" ? &signature : arg == "--voice" ? &voice
                       : arg == "--text" ? &text : arg == "--output" ? &output : nullptr;
    ok = value != nullptr;
    if (ok) *value = argv[i + 1];
  }
  // This check requires only these five; --ca-file, --user-id and --signature may be left empty.
  if (!ok || url.empty() || app_id.empty() || voice.empty() || text.empty() || output.empty()) {
    std::fprintf(stderr,
                 "usage: %s --url https://HOST[:PORT] [--ca-file PEM] --app-id ID --user-id USER "
                 "--signature SIG --voice NAME --text TEXT --output FILE.wav\n", argv[0]);
    return 2;
  }
  // The service address and the extra CA file are set as private configuration before the
  // synthesis object is created.
  kelvora_example::SetPrivateConfig(
      {{tamrel::kelvora::kConfigKeyTtsOnlineBaseUrl, kelvora_example::Quoted(url)},
       {tamrel::kelvora::kConfigKeyTlsExtraCaFile, kelvora_example::Quoted(ca_file)}});

  tamrel::IQKRealtimeTTS* tts = QKRealtimeTTSCreate();
  tamrel::QKRealtimeTTSParams params;
  params.mode = 0;  // online
  // params holds raw pointers into these strings, which stay unchanged until main returns.
  params.appId = app_id.c_str();
  params.userId = user_id.c_str();
  params.userSig = signature.c_str();
  params.voiceName = voice.c_str();
  const int code = kelvora_example::SynthesiseToWav(tts, params, text.c_str(), output);
  QKRealtimeTTSDestroy(tts);
  // Any nonzero synthesis code becomes exit status 1, which is distinct from the usage error's 2.
  return code == 0 ? 0 : 1;
}
