/*
 * Checks that PermissionRequesterApple hands back the system's answer on the thread that asked.
 * Ask posts the request onto a dedicated asker thread. The callback records the answer and its
 * thread id into an Answer and signals it, while the test thread blocks on that signal. The host
 * microphone fakes and SystemInfo set each case's starting status and the user's reply. TearDown
 * puts the fakes back to an authorized state with an immediate grant, so later tests start alike.
 */
#include "audio/engine2/permission/permission_requester_apple.h"

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/base/threading/thread.h"
#include "platform/host/microphone_authorization.h"
#include "tamrel_base/system/system_info.h"

namespace tamrel::audio {
namespace {

// Written by the answering callback; `done` is signalled after both fields, so the waiting thread
// reads them only once they are set.
struct Answer {
  bool granted = false;
  base::PlatformThreadId thread = 0;
  base::WaitableEvent done;
};

// Asks from `asker` and waits for the answer.
void Ask(base::Thread& asker, Answer* answer) {
  asker.task_runner()->PostTask(FROM_HERE, base::BindOnce(
                                               [](Answer* answer) {
                                                 PermissionRequesterApple::GetInstance()
                                                     ->RequestRecordingPermission(base::BindOnce(
                                                         [](Answer* answer, bool granted) {
                                                           answer->granted = granted;
                                                           answer->thread = base::PlatformThread::
                                                               CurrentId();
                                                           answer->done.Signal();
                                                         },
                                                         answer));
                                               },
                                               answer));
  // Blocks until the callback signals; an answer that never comes hangs the test.
  answer->done.Wait();
}

class PermissionRequesterAppleTest : public ::testing::Test {
 protected:
  // The asker thread must be running with a task runner before any Ask, because the answer is
  // delivered back onto it.
  void SetUp() override { asker_.StartAndWaitForTesting(); }
  void TearDown() override {
    asker_.Stop();
    host::SetHasMicrophoneAuthorizationRequest(true);
    host::SetMicrophoneAuthorizationStatus(host::kMicrophoneAuthorized);
    host::SetMicrophoneAuthorizationAnswer(true, base::TimeDelta());
  }

  base::Thread asker_{"permission_asker"};
};

TEST_F(PermissionRequesterAppleTest, AnswersOnTheAskingThreadAsTheSystemAnswers) {
  struct Case {
    uint32_t status;
    bool user_grants;  // asked while not determined
    bool granted;
    uint32_t status_after;
  };
  // A decided status wins over the user's reply; only a not-determined status takes the reply and
  // keeps it. So row three grants and leaves authorized, and row four refuses and leaves denied.
  const Case kCases[] = {
      {host::kMicrophoneAuthorized, false, true, host::kMicrophoneAuthorized},
      {host::kMicrophoneDenied, true, false, host::kMicrophoneDenied},
      {host::kMicrophoneNotDetermined, true, true, host::kMicrophoneAuthorized},
      {host::kMicrophoneNotDetermined, false, false, host::kMicrophoneDenied},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.user_grants);
    SystemInfo::SetMicrophonePermission(c.status);
    host::SetMicrophoneAuthorizationAnswer(c.user_grants, base::TimeDelta());
    Answer answer;
    Ask(asker_, &answer);
    EXPECT_EQ(c.granted, answer.granted);
    // The callback ran on the asker thread itself.
    EXPECT_EQ(asker_.GetThreadId(), answer.thread);
    EXPECT_EQ(c.status_after, SystemInfo::GetMicrophonePermission());
  }
}

TEST_F(PermissionRequesterAppleTest, GrantsAtOnceWhereTheSystemHasNoRequest) {
  // With no system request at all, the permission reads as authorized even over a denied status,
  // and asking grants.
  host::SetHasMicrophoneAuthorizationRequest(false);
  host::SetMicrophoneAuthorizationStatus(host::kMicrophoneDenied);
  EXPECT_EQ(host::kMicrophoneAuthorized, SystemInfo::GetMicrophonePermission());
  Answer answer;
  Ask(asker_, &answer);
  EXPECT_TRUE(answer.granted);
  EXPECT_EQ(asker_.GetThreadId(), answer.thread);
}

}  // namespace
}  // namespace tamrel::audio
