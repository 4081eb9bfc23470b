// The public log interface for Objective-C hosts: the same level, folder and
// callback as tamrel::QKKelvoraLog (qk_kelvora_log.h), sharing its one
// callback slot, so the last setLogCallback of either form wins.
//
// Any thread. The delegate is retained until it is replaced, removed (nil) or
// the process exits; its onLog:level: runs on the SDK's logging thread, with
// a nil string for a line that is not valid UTF-8. A delegate that does not
// implement onLog:level: is never called.
#ifndef SDK_KELVORA_LOG_OBJC_QK_KELVORA_LOG_OBJC_H_
#define SDK_KELVORA_LOG_OBJC_QK_KELVORA_LOG_OBJC_H_

#import <Foundation/NSObject.h>

@class NSString;

@protocol QKKelvoraLogCallback <NSObject>
// `level` as QKKelvoraLogLevel: 0 verbose, 2 info, 3 warning, 4 error.
- (void)onLog:(NSString*)log level:(NSInteger)level;
@end

@interface QKKelvoraLog : NSObject
// QKKelvoraLogLevel values; the low 32 bits count, and values outside 0 to 6
// select QKKelvoraLogLevelNone.
+ (void)setLogLevel:(NSInteger)level;
// nil: the SDK's default log folder.
+ (void)setLogPath:(NSString*)path;
+ (void)setLogCallback:(id<QKKelvoraLogCallback>)callback;
@end

#endif  // SDK_KELVORA_LOG_OBJC_QK_KELVORA_LOG_OBJC_H_
