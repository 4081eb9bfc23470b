// What the runtime offers for references that do not retain: the probe
// behind the rule of the Objective-C fronts that a delegate or listener is
// removed before it is released.
#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSHashTable.h>

#include <gtest/gtest.h>


// Its first dealloc keeps its memory, so that a table still holding it can
// be looked at; the second frees it.
@interface DeallocProbe : NSObject {
 @public
  int deallocs_;
}
@end

@implementation DeallocProbe
- (void)dealloc {
  if (++deallocs_ > 1)
    [super dealloc];
}
@end

namespace {

// GNUstep over GCC's runtime has no zeroing weak references: a weak-object
// table does not retain what it holds, and keeps it after its dealloc. The
// day this fails, the rule can be revisited.
TEST(ObjcWeakReferencesTest, WeakObjectTablesDoNotDropFreedObjects) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSHashTable* table = [NSHashTable weakObjectsHashTable];
  DeallocProbe* probe = [[DeallocProbe alloc] init];
  [table addObject:probe];
  EXPECT_EQ([probe retainCount], 1u);
  [probe release];
  ASSERT_EQ(probe->deallocs_, 1);
  EXPECT_EQ([table count], 1u);
  [table removeObject:probe];
  EXPECT_EQ([table count], 0u);
  [probe dealloc];
  [pool drain];
}

}  // namespace
