// An Objective-C host of the installed SDK (Kelvora::kelvora_objc or
// kelvora-objc.pc): makes one object of each service class, asks it
// something that needs no service, and releases it. Prints "objc classes:
// ok" when every answer is the documented one.
#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSString.h>

#include <cstdio>

#import "sdk/kelvora/asr/objc/qk_realtime_asr_objc.h"
#import "sdk/kelvora/denoise_player/objc/qk_audio_denoise_player_objc.h"
#import "sdk/kelvora/log/objc/qk_kelvora_log_objc.h"
#import "sdk/kelvora/tts/objc/qk_realtime_tts_objc.h"

int main() {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  // QKKelvoraLogLevelNone: nothing on standard error.
  [QKKelvoraLog setLogLevel:6];
  bool ok = true;

  QKRealtimeASR* asr = [[QKRealtimeASR alloc] init];
  ok = ok && [[asr callExperimentalAPI:@"{}"] isEqualToString:@""];
  [asr release];

  QKRealtimeTTS* tts = [[QKRealtimeTTS alloc] init];
  ok = ok && [tts pause] == 3 && [tts start:nil] == 2;
  [tts release];

  QKAudioDenoisePlayer* player = [[QKAudioDenoisePlayer alloc] init];
  ok = ok && [player getDuration] == -1;
  [player release];

  [pool drain];
  std::puts(ok ? "objc classes: ok" : "objc classes: unexpected answers");
  return ok ? 0 : 1;
}
