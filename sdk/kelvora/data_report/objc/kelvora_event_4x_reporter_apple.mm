#import "sdk/kelvora/data_report/objc/kelvora_event_4x_reporter_apple.h"

#import <Foundation/NSString.h>

#include <string>

#include "tamrel_base/data_report/event_4x_reporter.h"

namespace {

std::string Utf8(NSString* text) {
  const char* bytes = [text UTF8String];
  return bytes ? std::string(bytes) : std::string();
}

}  // namespace

struct Kelvora_Event4XReporterCore : tamrel::Event4xReporterCore {
  using tamrel::Event4xReporterCore::Event4xReporterCore;
};

@implementation Kelvora_Event4XReporterApple

- (id)initWithParams:(long long)command
           module_id:(long long)module_id
          stream_url:(NSString*)stream_url
  report_device_info:(BOOL)report_device_info
           data_type:(long long)data_type {
  if ((self = [super init])) {
    core_ = new Kelvora_Event4XReporterCore(command, module_id, Utf8(stream_url),
                                            report_device_info, data_type);
  }
  return self;
}

- (void)dealloc {
  delete core_;
  [super dealloc];
}

- (void)setCommonIntValue:(NSString*)key value:(long long)value {
  if (core_ && key)
    core_->SetCommonIntValue(Utf8(key), value);
}

- (void)setCommonStringValue:(NSString*)key value:(NSString*)value {
  if (core_ && key && value)
    core_->SetCommonStringValue(Utf8(key), Utf8(value));
}

- (void)setEventIntValue:(NSString*)key value:(long long)value {
  if (core_ && key)
    core_->SetEventIntValue(Utf8(key), value);
}

- (void)setEventStringValue:(NSString*)key value:(NSString*)value {
  if (core_ && key && value)
    core_->SetEventStringValue(Utf8(key), Utf8(value));
}

- (void)sendReport {
  if (core_)
    core_->SendReport();
}

- (void)reportDau:(long long)event_id code:(long long)code info:(NSString*)info {
  if (core_)
    core_->ReportDau(event_id, code, Utf8(info));
}

- (long long)getColdDownTime {
  return core_ ? core_->GetColdDownTime() : 0;
}

@end
