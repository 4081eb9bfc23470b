/*
 * Drives the detector with made-up per-frame delay states and confidences, then checks the frame
 * after which detection first reads 1, that detection stays latched with a single log line, that
 * NULL is handled, and that allocation failure in Create is handled. A helper pushes frames one at
 * a time and records every frame number at which GetDetected reports 1, so the first element is
 * the detection frame. Each table case gets a fresh detector. The last check reuses one detector
 * across two helper calls to show that the window carries over.
 */
#include "src/aecns/soundcard_mode_echo_detector.h"

#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"

namespace {

struct SoundcardFrame {
  int delay_state;
  float confidence;
};

// Stable delay with confidence above and below the 0.15 threshold, so one always counts as a hit
// and the other never does.
constexpr SoundcardFrame kConfident = {1, 0.9f};
constexpr SoundcardFrame kUnsure = {1, 0.1f};

// Pushes the frames and returns the frame numbers (from 1) after which the
// detector reads detected.
std::vector<int> SoundcardDetectionsAfter(RuvoSoundcardModeEchoDetector* detector,
                                          const std::vector<SoundcardFrame>& frames) {
  std::vector<int> detected_after;
  for (size_t i = 0; i < frames.size(); ++i) {
    RuvoSoundcardModeEchoDetector_PushDelayInfo(detector, frames[i].delay_state,
                                                frames[i].confidence);
    uint8_t detected = 0;
    RuvoSoundcardModeEchoDetector_GetDetected(detector, &detected);
    if (detected)
      detected_after.push_back(static_cast<int>(i + 1));
  }
  return detected_after;
}

std::vector<SoundcardFrame> SoundcardRun(size_t count, SoundcardFrame frame) {
  return std::vector<SoundcardFrame>(count, frame);
}

TEST(RuvoSoundcardModeEchoDetectorTest, DetectsThirtyConfidentFramesInTheLastThreeSeconds) {
  struct Case {
    const char* name;
    std::vector<SoundcardFrame> frames;
    // The first frame after which detection reads 1, 0 for never.
    int first_detection;
  };
  std::vector<SoundcardFrame> spread_29;
  std::vector<SoundcardFrame> spread_30;
  // i % 5 == 1 below 146 picks indices 1, 6, ..., 141, which makes 29 confident frames; i % 5 == 0
  // picks 0, 5, ..., 145, which makes exactly 30.
  for (int i = 0; i < 150; ++i) {
    spread_29.push_back(i % 5 == 1 && i < 146 ? kConfident : kUnsure);
    spread_30.push_back(i % 5 == 0 ? kConfident : kUnsure);
  }
  // 29 confident frames, then 150 unsure ones push them out of the window;
  // one more confident frame is then alone.
  std::vector<SoundcardFrame> aged = SoundcardRun(29, kConfident);
  const std::vector<SoundcardFrame> quiet = SoundcardRun(150, kUnsure);
  aged.insert(aged.end(), quiet.begin(), quiet.end());
  aged.push_back(kConfident);
  // 0.15f widened to double is slightly above 0.15, so each of these frames counts as a hit.
  std::vector<SoundcardFrame> edge = SoundcardRun(150, {1, 0.15f});
  // Delay state 2 never counts, however high the confidence.
  std::vector<SoundcardFrame> unstable = SoundcardRun(300, {2, 1.0f});
  // Frames 121 to 150 are confident, so the count reaches 30 just as the window first fills.
  std::vector<SoundcardFrame> late = SoundcardRun(120, kUnsure);
  const std::vector<SoundcardFrame> burst = SoundcardRun(30, kConfident);
  late.insert(late.end(), burst.begin(), burst.end());

  const Case kCases[] = {
      {"150 confident frames", SoundcardRun(150, kConfident), 150},
      {"confidence exactly 0.15", edge, 150},
      {"delay state 2", unstable, 0},
      {"29 spread confident frames", spread_29, 0},
      {"30 spread confident frames", spread_30, 150},
      {"confident frames older than the window", aged, 0},
      {"30 confident frames at the end", late, 150},
  };
  for (const Case& c : kCases) {
    RuvoSoundcardModeEchoDetector* detector = RuvoSoundcardModeEchoDetector_Create();
    ASSERT_NE(detector, nullptr);
    const std::vector<int> detections = SoundcardDetectionsAfter(detector, c.frames);
    if (c.first_detection == 0) {
      // The streamed message is built only on failure, when detections is non-empty, so front() is
      // never called on an empty vector.
      EXPECT_TRUE(detections.empty()) << c.name << ": detected after " << detections.front();
    } else {
      ASSERT_FALSE(detections.empty()) << c.name;
      EXPECT_EQ(detections.front(), c.first_detection) << c.name;
    }
    RuvoSoundcardModeEchoDetector_Free(detector);
  }

  // A 30th confident frame within the window, after 29 spread ones.
  RuvoSoundcardModeEchoDetector* detector = RuvoSoundcardModeEchoDetector_Create();
  ASSERT_NE(detector, nullptr);
  EXPECT_TRUE(SoundcardDetectionsAfter(detector, spread_29).empty());
  // The helper numbers frames from 1 again, so {1} means detection right after this 151st push.
  // The window now covers frames 2 to 151: the 29 earlier hits plus this one, with the unsure
  // frame 1 just dropped.
  EXPECT_EQ(SoundcardDetectionsAfter(detector, {kConfident}), std::vector<int>{1});
  RuvoSoundcardModeEchoDetector_Free(detector);
}

TEST(RuvoSoundcardModeEchoDetectorTest, DetectionIsLatchedAndLoggedOnce) {
  tamrel::test::ScopedRuvoLogCapture log;
  RuvoSoundcardModeEchoDetector* detector = RuvoSoundcardModeEchoDetector_Create();
  ASSERT_NE(detector, nullptr);
  // Detection comes at the 150th of these frames, and the other 50 keep it set.
  SoundcardDetectionsAfter(detector, SoundcardRun(200, kConfident));
  // Long after the confident frames have left the window, it stays.
  const std::vector<int> later = SoundcardDetectionsAfter(detector, SoundcardRun(500, kUnsure));
  EXPECT_EQ(later.size(), 500u);
  const std::vector<std::string> lines = log.TextsContaining("detected echo in soundcard mode");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "detected echo in soundcard mode");
  // Exactly one captured line in all, so the 700 pushes log nothing else.
  EXPECT_EQ(log.lines().size(), 1u);
  RuvoSoundcardModeEchoDetector_Free(detector);

  uint8_t untouched = 7;
  // A null handle leaves *out as it was, so the 7 survives.
  RuvoSoundcardModeEchoDetector_GetDetected(nullptr, &untouched);
  EXPECT_EQ(untouched, 7);
  RuvoSoundcardModeEchoDetector_PushDelayInfo(nullptr, 1, 1.0f);
  RuvoSoundcardModeEchoDetector_Free(nullptr);
  // The lambda frees whatever Create returned, NULL included, and reports whether Create
  // succeeded.
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    RuvoSoundcardModeEchoDetector* made = RuvoSoundcardModeEchoDetector_Create();
    RuvoSoundcardModeEchoDetector_Free(made);
    return made != nullptr;
  });
}

}  // namespace
