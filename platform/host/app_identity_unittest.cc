/*
 * Tests how AppIdentity::Get fills unset fields from the process and the default identifier, keeps
 * set fields, and returns whole records while another thread keeps calling Set.
 */
#include "platform/host/app_identity.h"

#include <errno.h>

#include <atomic>
#include <thread>

#include "gtest/gtest.h"

namespace host {
namespace {

class AppIdentityTest : public testing::Test {
 protected:
  void TearDown() override { AppIdentity::Set({}); }
};

TEST_F(AppIdentityTest, UnsetFieldsFallBackToTheProcess) {
  AppIdentity::Set({});
  // The kernel keeps the first 15 bytes of the executable's name.
  const std::string process_name = std::string(program_invocation_short_name).substr(0, 15);

  const AppIdentity identity = AppIdentity::Get();

  EXPECT_EQ(identity.bundle_identifier, "com.tamrel.kelvora.host");
  EXPECT_EQ(identity.process_name, process_name);
  EXPECT_EQ(identity.name, process_name);
  EXPECT_EQ(identity.display_name, process_name);
  EXPECT_EQ(identity.short_version, "");
}

TEST_F(AppIdentityTest, SetFieldsWinAndEmptyOnesFallBack) {
  AppIdentity::Set({.bundle_identifier = "com.example.notes",
                    .display_name = "Notes",
                    .short_version = "2.1",
                    .process_name = "notesd"});

  const AppIdentity identity = AppIdentity::Get();

  EXPECT_EQ(identity.bundle_identifier, "com.example.notes");
  EXPECT_EQ(identity.display_name, "Notes");
  // No name was set, so it takes the set process name "notesd", not the display name.
  EXPECT_EQ(identity.name, "notesd");
  EXPECT_EQ(identity.short_version, "2.1");
  EXPECT_EQ(identity.process_name, "notesd");
}

// Each record pairs an identifier with a version; a Get mixing one record's identifier with the
// other's version would show a Set seen half-done.
TEST_F(AppIdentityTest, ReadersNeverSeeHalfOfASet) {
  const AppIdentity kFirst{.bundle_identifier = "com.example.a", .short_version = "1"};
  const AppIdentity kSecond{.bundle_identifier = "com.example.b", .short_version = "2"};
  AppIdentity::Set(kFirst);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i)
      AppIdentity::Set(i % 2 ? kFirst : kSecond);
    done = true;
  });

  bool torn = false;
  // Polls until the writer finishes or a torn read turns up.
  while (!done && !torn) {
    const AppIdentity seen = AppIdentity::Get();
    const bool first = seen.bundle_identifier == kFirst.bundle_identifier;
    torn = seen.short_version != (first ? kFirst.short_version : kSecond.short_version);
  }
  EXPECT_FALSE(torn);
  writer.join();
}

}  // namespace
}  // namespace host
