// The realtime synthesis pipeline's text intake: appends, requests, turns
// and the engines' synthesis completions, with fake engines.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/realtime_tts_pipeline.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline_test.h"

namespace tamrel::kelvora::tts::test {
namespace {

using Events = std::vector<std::string>;

TEST_F(RealtimeTTSPipelineTest, AppendsJoinIntoOneRequestUnderTheLastTextId) {
  StartRun(1);
  // Turn 1 after the start; two clears make it 3.
  pipeline_->Clear();
  pipeline_->Clear();
  // "Hi. There" cuts after "Hi.", and " There" stays buffered.
  EXPECT_EQ(pipeline_->AppendText("seg-7", "Hi. There", false), 0);
  Settle();
  ASSERT_EQ(offline()->requests().size(), 1u);
  EXPECT_EQ(offline()->requests()[0].text_id, "3#seg-7");
  EXPECT_EQ(offline()->requests()[0].text, "Hi.");
  EXPECT_FLOAT_EQ(offline()->requests()[0].volume, 1.0f);
  // Completing the first request frees the engine. " and" alone completes no sentence, and "
  // more." queues the joined text under "b".
  offline()->Complete("3#seg-7", 0);
  pipeline_->AppendText("a", " and", false);
  pipeline_->AppendText("b", " more.", false);
  Settle();
  ASSERT_EQ(offline()->requests().size(), 2u);
  EXPECT_EQ(offline()->requests()[1].text_id, "3#b");
  EXPECT_EQ(offline()->requests()[1].text, " There and more.");
}

TEST_F(RealtimeTTSPipelineTest, EmptyTextAndTheEndOfInput) {
  // Refused with 1 because no run is started.
  EXPECT_EQ(pipeline_->AppendText("a", "Hello.", false), 1);  // idle
  StartRun(0);
  // Empty text without the end mark is rejected with 2, and an empty end is accepted.
  EXPECT_EQ(pipeline_->AppendText("a", "", false), 2);
  EXPECT_EQ(pipeline_->AppendText("a", "", true), 0);
  Settle();
  ASSERT_EQ(online()->requests().size(), 1u);
  EXPECT_EQ(online()->requests()[0].text, "");
  EXPECT_EQ(pipeline_->AppendText("b", "More.", false), 1);
  Settle();
  // Only the refused append after the end logs this line; the check happens in AppendText itself.
  EXPECT_EQ(LinesWith("[kelvora-tts]appendText after end, reject"), 1u);
  online()->Complete(online()->requests()[0].turn_id, 0);
  Settle();
  // Output mode 1 and ended input, so the last completion ends the run.
  EXPECT_EQ(listener_->Take(), Events{"completed 0 "});
  EXPECT_EQ(pipeline_->AppendText("b", "More.", false), 1);
  Settle();
  // One line comes from the append before StartRun and one from the append after the run ended.
  EXPECT_EQ(LinesWith("[kelvora-tts]appendText invalid state: 0"), 2u);
}

// Text of both scripts cut at random bytes comes back whole, in sentences.
TEST_F(RealtimeTTSPipelineTest, RandomAppendsComeBackAsWholeSentences) {
  // The list mixes ASCII pieces and multibyte sequences. Cutting at random byte counts often
  // splits a sequence across appends. A fixed seed keeps the rounds repeatable.
  const std::vector<std::string> kWords = {
      "Hello",         " world",        "3.14",        "!",          "?",           ".",
      "...",           " ",             "\"",          ")",          "\xE4\xBD\xA0", "\xE5\xA5\xBD",
      "\xE3\x80\x82", "\xE2\x80\x9D", "\xEF\xBC\x81", "\xEF\xBC\x8C", ",",         ":"};
  std::mt19937 random(20261215);
  StartRun(1);
  for (int round = 0; round < 20; ++round) {
    std::string input;
    for (int i = 0; i < 60; ++i)
      input += kWords[random() % kWords.size()];
    const size_t first_request = offline()->requests().size();
    size_t answered = first_request;
    size_t at = 0;
    while (at < input.size()) {
      // Each piece is 1 to 12 bytes, clipped at the input's end; only the last piece carries the
      // end mark.
      const size_t length = std::min<size_t>(1 + random() % 12, input.size() - at);
      const bool end = at + length == input.size();
      ASSERT_EQ(pipeline_->AppendText("r", input.substr(at, length), end), 0);
      at += length;
      Settle();
      // Answer whatever went out, so that the queue moves.
      while (offline()->requests().size() > answered) {
        offline()->Complete(offline()->requests()[answered++].text_id, 0);
        Settle();
      }
    }
    EXPECT_EQ(listener_->Take(), Events{"completed 0 "});
    const auto requests = offline()->requests();
    std::string joined;
    for (size_t i = first_request; i < requests.size(); ++i) {
      const std::string& text = requests[i].text;
      joined += text;
      // Every request but the last must end exactly at a sentence cut. The last is the end flush
      // and may be partial or empty.
      if (i + 1 < requests.size()) {
        ASSERT_FALSE(text.empty());
        EXPECT_GT(FindSentenceCut(text, {}), 0u) << text;
        EXPECT_EQ(FindSentenceCut(text, {}), text.size()) << text;
      }
    }
    ASSERT_EQ(joined, input);
    // The next round is a new run.
    StartRun(1);
  }
}

TEST_F(RealtimeTTSPipelineTest, CompletionsOfAnAbandonedTurnChangeNothing) {
  StartRun(0);
  const auto engine = online();
  pipeline_->AppendText("a", "One.", false);
  Settle();
  const int64_t old_turn = engine->requests().at(0).turn_id;
  pipeline_->Clear();
  // This goes out as a second request without the first being completed; " Three" stays buffered.
  pipeline_->AppendText("b", "Two. Three", false);
  Settle();
  ASSERT_EQ(engine->requests().size(), 2u);
  const int64_t new_turn = engine->requests()[1].turn_id;
  // " four." completes " Three four.", which waits in the queue behind the in-flight request.
  pipeline_->AppendText("c", " four.", false);
  Settle();
  // The old turn's late completion neither ends the new request's wait nor
  // raises an event.
  engine->Complete(old_turn, 0);
  Settle();
  EXPECT_EQ(LinesWith("[kelvora-tts]DoOnlineSynthesizeCompleted stale turn=" +
                      std::to_string(old_turn) + " current=" + std::to_string(new_turn) +
                      ", ignore"),
            1u);
  // Nothing new is submitted, because the new turn's request is still in flight.
  EXPECT_EQ(engine->requests().size(), 2u);
  EXPECT_TRUE(listener_->Take().empty());
  engine->Complete(new_turn, 0);
  Settle();
  // Only the new turn's completion releases the queued " Three four.".
  ASSERT_EQ(engine->requests().size(), 3u);
  EXPECT_EQ(engine->requests()[2].text, " Three four.");
  EXPECT_EQ(LinesWith("submit failed"), 0u);
}

TEST_F(RealtimeTTSPipelineTest, OfflineCompletionsChecks) {
  StartRun(1);
  const auto engine = offline();
  pipeline_->AppendText("a", "One. Two.", false);
  pipeline_->AppendText("b", "Three.", false);
  Settle();
  ASSERT_EQ(engine->requests().size(), 1u);
  // No turn in the text id: logged, and the queue moves on.
  engine->Complete("x#7", 0);
  Settle();
  EXPECT_EQ(LinesWith("[kelvora-tts]DoOfflineSynthesizeCompleted invalid text_id encoding: x#7, "
                      "ignore"),
            1u);
  ASSERT_EQ(engine->requests().size(), 2u);
  // A failure ends the run with the mapped code.
  engine->Complete(engine->requests()[1].text_id, 4);
  Settle();
  EXPECT_EQ(listener_->Take(), Events{"completed 103 offline synthesize failed"});
  // Outside a run: only logged.
  engine->Complete(engine->requests()[1].text_id, 0);
  Settle();
  EXPECT_EQ(LinesWith("[kelvora-tts]DoOfflineSynthesizeCompleted invalid state: 0, ignore"), 1u);
  EXPECT_TRUE(listener_->Take().empty());
}

TEST_F(RealtimeTTSPipelineTest, OnlineFailuresAndRefusals) {
  StartRun(0);
  const auto engine = online();
  // A refused request is dropped and the next one tried.
  engine->set_synthesize_result(3);
  pipeline_->AppendText("a", "One.", false);
  Settle();
  EXPECT_EQ(LinesWith("[kelvora-tts]SubmitOnlineSynthesis failed, code=3"), 1u);
  EXPECT_EQ(LinesWith("[kelvora-tts]TrySynthesizeNext submit failed textId=a"), 1u);
  engine->set_synthesize_result(0);
  pipeline_->AppendText("b", "Two.", false);
  Settle();
  // The refused request is still recorded by the fake, hence two requests.
  ASSERT_EQ(engine->requests().size(), 2u);
  // err_code 4 ends the run with 203 and the engine's message.
  engine->Complete(engine->requests()[1].turn_id, 4, "E: expired");
  Settle();
  EXPECT_EQ(listener_->Take(), Events{"completed 203 E: expired"});
}

TEST_F(RealtimeTTSPipelineTest, TheEndOfInputCompletesOrWaitsForPlayback) {
  for (int32_t output_mode : {1, 0, 2}) {
    SCOPED_TRACE(output_mode);
    StartRun(0, output_mode);
    // Lines from earlier iterations are skipped by counting only from here.
    const size_t from = log_->count();
    pipeline_->AppendText("a", "One.", false);
    // "Two" has no sentence end, but the end mark flushes it as a request of its own.
    pipeline_->AppendText("b", "Two", true);
    Settle();
    const auto engine = online();
    engine->Complete(engine->requests().at(0).turn_id, 0);
    Settle();
    // Nothing yet, because the second request is still pending.
    EXPECT_TRUE(listener_->Take().empty());
    engine->Complete(engine->requests().at(1).turn_id, 0);
    Settle();
    EXPECT_EQ(engine->requests().at(1).text, "Two");
    if (output_mode == 1) {
      EXPECT_EQ(listener_->Take(), Events{"completed 0 "});
    } else {
      EXPECT_TRUE(listener_->Take().empty());
      EXPECT_EQ(LinesWith("waiting playback drain", from), 1u);
      // In modes 0 and 2 the run waits for playback; Stop ends it and reports "stopped".
      pipeline_->Stop();
      Settle();
      EXPECT_EQ(listener_->Take(), Events{"completed 0 stopped"});
    }
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
