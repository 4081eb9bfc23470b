#import "sdk/kelvora/log/objc/qk_kelvora_log_objc.h"

#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSString.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/files/temp_dir_test.h"
#include "sdk/kelvora/log/qk_kelvora_log.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "tamrel_base/log_setting/log_test_support.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace {

struct Received {
  std::string text;  // "(nil)" for a nil string
  long level;
};

// What a delegate saw, kept outside it so it can be read after its dealloc.
struct DelegateRecord {
  std::mutex mutex;
  std::vector<Received> lines;
  std::atomic<int> deallocs{0};

  std::vector<Received> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

}  // namespace

@interface RecordingDelegate : NSObject <QKKelvoraLogCallback> {
  DelegateRecord* record_;
}
- (id)initWithRecord:(DelegateRecord*)record;
@end

@implementation RecordingDelegate
- (id)initWithRecord:(DelegateRecord*)record {
  if ((self = [super init]))
    record_ = record;
  return self;
}
- (void)onLog:(NSString*)log level:(NSInteger)level {
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->lines.push_back({log ? [log UTF8String] : "(nil)", static_cast<long>(level)});
}
- (void)dealloc {
  ++record_->deallocs;
  [super dealloc];
}
@end

// Claims the protocol without implementing its method.
@interface SilentDelegate : NSObject {
  DelegateRecord* record_;
}
- (id)initWithRecord:(DelegateRecord*)record;
@end

@implementation SilentDelegate
- (id)initWithRecord:(DelegateRecord*)record {
  if ((self = [super init]))
    record_ = record;
  return self;
}
- (void)dealloc {
  ++record_->deallocs;
  [super dealloc];
}
@end

// Outside namespace tamrel, where QKKelvoraLog would name the C++ class.
namespace {

using tamrel::IQKKelvoraLogCallback;
using tamrel::InitializeLogging;
using tamrel::LOG_ERROR;
using tamrel::LOG_FATAL;
using tamrel::LOG_INFO;
using tamrel::LOG_WARNING;
using tamrel::LogLevel;
using tamrel::LogMessage;
using tamrel::LogPrint;
using tamrel::LogSetting;
using tamrel::QKKelvoraLogLevel;
using tamrel::QKKelvoraLogLevelDebug;
using tamrel::QKKelvoraLogLevelError;
using tamrel::QKKelvoraLogLevelInfo;
using tamrel::QKKelvoraLogLevelWarning;
using tamrel::SetConsoleLogMinSeverity;
using testing::EndsWith;

class QKKelvoraLogObjcTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    pool_ = [[NSAutoreleasePool alloc] init];
  }
  void TearDown() override {
    [QKKelvoraLog setLogCallback:nil];
    [pool_ drain];
    TempDirTest::TearDown();
  }

  void StartLogging() {
    [QKKelvoraLog setLogPath:[NSString stringWithUTF8String:dir_.value().c_str()]];
    InitializeLogging();
    SetConsoleLogMinSeverity(LOG_FATAL);
    Drain();
  }
  void Drain() { tamrel::test::RunAndWait(LogSetting::GetInstance()->GetLoggingTaskRunner(), [] {}); }

  // A delegate whose only reference is the one the SDK takes.
  id<QKKelvoraLogCallback> SetDelegate(DelegateRecord* record) {
    RecordingDelegate* delegate = [[RecordingDelegate alloc] initWithRecord:record];
    [QKKelvoraLog setLogCallback:delegate];
    [delegate release];
    return delegate;
  }

  // Delegates may live until TearDown clears the slot, so what they record
  // into belongs to the fixture, not to a test body's stack.
  DelegateRecord& NewRecord() { return records_.emplace_back(); }

  NSAutoreleasePool* pool_ = nil;
  std::deque<DelegateRecord> records_;
};

TEST_F(QKKelvoraLogObjcTest, LevelAndPathGoToTheCppInterface) {
  struct Case {
    long long level;
    LogLevel internal;
  };
  const Case kCases[] = {
      {QKKelvoraLogLevelWarning, tamrel::kWarning},
      {QKKelvoraLogLevelDebug, tamrel::kAll},
      {0x100000004LL, tamrel::kError},  // the low 32 bits count
      {7, tamrel::kNone},
      {QKKelvoraLogLevelInfo, tamrel::kInfo},
  };
  for (const Case& c : kCases) {
    [QKKelvoraLog setLogLevel:static_cast<NSInteger>(c.level)];
    EXPECT_EQ(LogSetting::GetInstance()->GetLogLevel(), c.internal) << c.level;
  }
  [QKKelvoraLog setLogPath:@"/var/tmp/objc_logs"];
  EXPECT_EQ(LogSetting::GetInstance()->GetLogPath(), "/var/tmp/objc_logs");
  [QKKelvoraLog setLogPath:nil];
  EXPECT_NE(LogSetting::GetInstance()->GetLogPath(), "/var/tmp/objc_logs");
}

TEST_F(QKKelvoraLogObjcTest, DelegateGetsTheLinesWithPublicLevels) {
  StartLogging();
  [QKKelvoraLog setLogLevel:QKKelvoraLogLevelWarning];
  Drain();
  DelegateRecord& record = NewRecord();
  SetDelegate(&record);
  LogPrint(LOG_INFO, "a/objc_test", 1, "not made");
  LogPrint(LOG_WARNING, "a/objc_test", 2, "warning");
  LogPrint(LOG_ERROR, "a/objc_test", 3, "error");
  LogMessage("a/objc_test", 4, "Test", LOG_ERROR).stream() << "bad \xff\xfe bytes";
  Drain();
  const std::vector<Received> lines = record.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0].text, EndsWith("[objc_test:2]warning\n"));
  EXPECT_EQ(lines[0].level, QKKelvoraLogLevelWarning);
  EXPECT_THAT(lines[1].text, EndsWith("[objc_test:3]error\n"));
  EXPECT_EQ(lines[1].level, QKKelvoraLogLevelError);
  EXPECT_EQ(lines[2].text, "(nil)");
  EXPECT_EQ(lines[2].level, QKKelvoraLogLevelError);
}

TEST_F(QKKelvoraLogObjcTest, ReplacedDelegatesAreReleasedAndNoLongerCalled) {
  StartLogging();
  DelegateRecord& first = NewRecord();
  DelegateRecord& second = NewRecord();
  DelegateRecord& third = NewRecord();
  SetDelegate(&first);
  SetDelegate(&second);
  EXPECT_EQ(first.deallocs, 1);
  SetDelegate(&third);
  EXPECT_EQ(second.deallocs, 1);
  LogPrint(LOG_WARNING, "a/objc_test", 1, "to the third");
  Drain();
  EXPECT_TRUE(first.Lines().empty());
  EXPECT_TRUE(second.Lines().empty());
  ASSERT_EQ(third.Lines().size(), 1u);

  // nil: no line reaches the delegate any more, and it is released.
  [QKKelvoraLog setLogCallback:nil];
  EXPECT_EQ(third.deallocs, 1);
  LogPrint(LOG_WARNING, "a/objc_test", 2, "to nobody");
  Drain();
  EXPECT_EQ(third.Lines().size(), 1u);
}

TEST_F(QKKelvoraLogObjcTest, TheCppAndObjectiveCFormsShareOneSlot) {
  StartLogging();
  DelegateRecord& record = NewRecord();
  SetDelegate(&record);
  // A native callback replaces the delegate for all later lines.
  struct Native : IQKKelvoraLogCallback {
    void onLog(const char*, QKKelvoraLogLevel) override { ++calls; }
    std::atomic<int> calls{0};
  } native;
  tamrel::QKKelvoraLog::setLogCallback(&native);
  LogPrint(LOG_WARNING, "a/objc_test", 1, "to the native callback");
  Drain();
  EXPECT_EQ(native.calls, 1);
  EXPECT_TRUE(record.Lines().empty());
  // The Objective-C side keeps its delegate until its own next call.
  EXPECT_EQ(record.deallocs, 0);
  [QKKelvoraLog setLogCallback:nil];
  EXPECT_EQ(record.deallocs, 1);
  LogPrint(LOG_WARNING, "a/objc_test", 2, "to nobody");
  Drain();
  EXPECT_EQ(native.calls, 1);
}

TEST_F(QKKelvoraLogObjcTest, ADelegateWithoutTheMethodIsNeverCalled) {
  StartLogging();
  DelegateRecord& record = NewRecord();
  SilentDelegate* delegate = [[SilentDelegate alloc] initWithRecord:&record];
  [QKKelvoraLog setLogCallback:(id<QKKelvoraLogCallback>)delegate];
  [delegate release];
  LogPrint(LOG_ERROR, "a/objc_test", 1, "unheard");
  Drain();
  [QKKelvoraLog setLogCallback:nil];
  EXPECT_EQ(record.deallocs, 1);
}

}  // namespace
