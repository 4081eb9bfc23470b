// Synthesises a text on the device, from a voice pack and the common
// resource pack (each a folder holding a signed package, see "Model
// packages" in docs/configuration.md), and writes the speech to a WAV file.
//
//   synthesise_offline --common FOLDER --voice-pack FOLDER --voice NAME
//                      --text TEXT --output FILE.wav
//
// A package that does not verify ends the run with code 102.
#include <cstdio>
#include <string>

#include "example_service.h"
#include "example_synthesis.h"
#include "sdk/kelvora/tts/qk_realtime_tts.h"

int main(int argc, char** argv) {
  std::string common, voice_pack, voice, text, output;
  bool ok = argc % 2 == 1;
  for (int i = 1; ok && i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    std::string* value = arg == "--common" ? &common : arg == "--voice-pack" ? &voice_pack
                       : arg == "--voice" ? &voice : arg == "--text" ? &text
                       : arg == "--output" ? &output : nullptr;
    ok = value != nullptr;
    if (ok) *value = argv[i + 1];
  }
  if (!ok || common.empty() || voice_pack.empty() || voice.empty() || text.empty() ||
      output.empty()) {
    std::fprintf(stderr,
                 "usage: %s --common FOLDER --voice-pack FOLDER --voice NAME --text TEXT "
                 "--output FILE.wav\n", argv[0]);
    return 2;
  }
  tamrel::IQKRealtimeTTS* tts = QKRealtimeTTSCreate();
  for (const auto& [api, folder] : {std::pair{"setOfflineCommonResourcePath", &common},
                                    std::pair{"setOfflineVoiceResourcePath", &voice_pack}}) {
    const std::string call = std::string(R"({"api":")") + api + R"(","params":{"path":)" +
                             kelvora_example::Quoted(*folder) + "}}";
    tts->CallExperimentalAPI(call.c_str());
  }
  tamrel::QKRealtimeTTSParams params;
  params.mode = 1;  // offline
  params.voiceName = voice.c_str();
  const int code = kelvora_example::SynthesiseToWav(tts, params, text.c_str(), output);
  QKRealtimeTTSDestroy(tts);
  return code == 0 ? 0 : 1;
}
