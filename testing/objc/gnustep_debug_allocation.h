// GNUstep's allocation statistics, by which tests check that Objective-C
// objects were freed. NSDebug.h declares them only without NDEBUG; the
// library always has them. Activate them before the objects are made.
#ifndef TESTING_OBJC_GNUSTEP_DEBUG_ALLOCATION_H_
#define TESTING_OBJC_GNUSTEP_DEBUG_ALLOCATION_H_

#import <objc/objc.h>

extern "C" BOOL GSDebugAllocationActive(BOOL active);
// Live objects of exactly this class.
extern "C" int GSDebugAllocationCount(Class c);

#endif  // TESTING_OBJC_GNUSTEP_DEBUG_ALLOCATION_H_
