// Kelvora_Event4XReporterApple: event-4x stream events for Objective-C
// hosts, which find the class by its name at run time. Each method forwards
// to one operation of tamrel::Event4xReporterCore (event_4x_reporter.h);
// nil keys and values are ignored. Any thread.
#ifndef SDK_KELVORA_DATA_REPORT_OBJC_KELVORA_EVENT_4X_REPORTER_APPLE_H_
#define SDK_KELVORA_DATA_REPORT_OBJC_KELVORA_EVENT_4X_REPORTER_APPLE_H_

#import <Foundation/NSObject.h>

@class NSString;
// The C++ reporter behind an instance; opaque here.
struct Kelvora_Event4XReporterCore;

@interface Kelvora_Event4XReporterApple : NSObject {
  struct Kelvora_Event4XReporterCore* core_;
}
- (id)initWithParams:(long long)command
           module_id:(long long)module_id
          stream_url:(NSString*)stream_url
  report_device_info:(BOOL)report_device_info
           data_type:(long long)data_type;
- (void)setCommonIntValue:(NSString*)key value:(long long)value;
- (void)setCommonStringValue:(NSString*)key value:(NSString*)value;
- (void)setEventIntValue:(NSString*)key value:(long long)value;
- (void)setEventStringValue:(NSString*)key value:(NSString*)value;
- (void)sendReport;
- (void)reportDau:(long long)event_id code:(long long)code info:(NSString*)info;
- (long long)getColdDownTime;
@end

#endif  // SDK_KELVORA_DATA_REPORT_OBJC_KELVORA_EVENT_4X_REPORTER_APPLE_H_
