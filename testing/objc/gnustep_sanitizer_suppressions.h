// Sanitizer suppressions for test programs that run Objective-C code over
// GNUstep. GNUstep and its runtime are not built with the sanitizers: their
// own lock order and their objects kept until exit are not ours to report.
// The sanitizer runtime looks these up dynamically, so they must be visible.
// Include in exactly one file of a test program.
#ifndef TESTING_OBJC_GNUSTEP_SANITIZER_SUPPRESSIONS_H_
#define TESTING_OBJC_GNUSTEP_SANITIZER_SUPPRESSIONS_H_

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libobjc.so\nleak:libgnustep-base.so\n";
}
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "deadlock:libgnustep-base.so\nrace:libgnustep-base.so\nrace:libobjc.so\n";
}

#endif  // TESTING_OBJC_GNUSTEP_SANITIZER_SUPPRESSIONS_H_
