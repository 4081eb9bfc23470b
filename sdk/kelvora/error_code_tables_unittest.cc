// The error-code tables of docs/configuration.md against the code: each
// table lists exactly the codes its interface can hand a host, and quotes a
// fixed message only beside a code the code gives it with.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/asr/realtime_asr_error_codes.h"
#include "sdk/kelvora/denoise_player/denoise_player_completion_codes.h"
#include "sdk/kelvora/tts/online/online_tts_result.h"
#include "sdk/kelvora/tts/realtime_tts_completion_codes.h"
#include "testing/base/source_paths.h"

namespace tamrel::kelvora::error_code_tables_test {
namespace {

using CodeMessage = std::pair<int32_t, std::string>;

// One table row: its codes (a cell such as "any other code" gives none) and
// the texts its message cell quotes.
struct DocRow {
  std::string line;
  std::vector<int32_t> codes;
  std::vector<std::string> messages;
};

// What the code can hand a host through one interface.
struct CodeSide {
  std::set<int32_t> codes;
  // Fixed messages and the code each comes with.
  std::set<CodeMessage> messages;
  // Fixed messages that come with several mapped codes.
  std::set<std::string> messages_with_any_code;
};

std::string ReadConfigurationGuide() {
  std::ifstream file(::base::test::SourcePath("docs/configuration.md"));
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  const size_t end = text.find_last_not_of(" \t");
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// "201", "100, 104, 105", "-1"; words give no code.
std::vector<int32_t> CodesOf(const std::string& cell) {
  std::vector<int32_t> codes;
  std::istringstream items(cell);
  std::string item;
  while (std::getline(items, item, ',')) {
    item = Trim(item);
    size_t used = 0;
    try {
      const int32_t code = std::stoi(item, &used);
      if (used == item.size())
        codes.push_back(code);
    } catch (const std::exception&) {
    }
  }
  return codes;
}

// The texts between double quotes; "" says nothing and is skipped.
std::vector<std::string> QuotedTexts(const std::string& cell) {
  std::vector<std::string> texts;
  size_t open = cell.find('"');
  while (open != std::string::npos) {
    const size_t close = cell.find('"', open + 1);
    if (close == std::string::npos)
      break;
    if (close > open + 1)
      texts.push_back(cell.substr(open + 1, close - open - 1));
    open = cell.find('"', close + 1);
  }
  return texts;
}

// The rows of the first table after the line `heading`; none when the
// heading is missing.
std::vector<DocRow> TableAfter(const std::string& guide, const std::string& heading) {
  std::vector<DocRow> rows;
  const size_t at = guide.find("\n" + heading + "\n");
  if (at == std::string::npos)
    return rows;
  std::istringstream lines(guide.substr(at + heading.size() + 2));
  std::string line;
  bool in_table = false;
  int header_lines = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("|", 0) != 0) {
      if (in_table)
        break;
      continue;
    }
    in_table = true;
    if (header_lines < 2) {  // the column names and the rule below them
      ++header_lines;
      continue;
    }
    const std::vector<std::string> cells = Cells(line);
    if (cells.size() < 2)
      continue;
    rows.push_back({line, CodesOf(cells[0]), QuotedTexts(cells[1])});
  }
  return rows;
}

void ExpectTableMatches(const std::vector<DocRow>& rows, const CodeSide& code) {
  ASSERT_FALSE(rows.empty());
  std::set<int32_t> documented;
  for (const DocRow& row : rows)
    documented.insert(row.codes.begin(), row.codes.end());
  for (int32_t value : code.codes)
    EXPECT_TRUE(documented.count(value) == 1) << "no row for code " << value;
  for (int32_t value : documented)
    EXPECT_TRUE(code.codes.count(value) == 1) << "a row for code " << value << " that nothing makes";

  for (const DocRow& row : rows) {
    for (const std::string& message : row.messages) {
      bool made = code.messages_with_any_code.count(message) == 1;
      for (int32_t value : row.codes)
        made = made || code.messages.count({value, message}) == 1;
      EXPECT_TRUE(made) << "\"" << message << "\" does not come with this row's codes: "
                        << row.line;
    }
  }
  const auto quoted = [&rows](int32_t value, const std::string& message, bool any_code) {
    for (const DocRow& row : rows) {
      const bool has_code = any_code || std::find(row.codes.begin(), row.codes.end(), value) !=
                                             row.codes.end();
      const bool has_message = std::find(row.messages.begin(), row.messages.end(), message) !=
                               row.messages.end();
      if (has_code && has_message)
        return true;
    }
    return false;
  };
  for (const auto& [value, message] : code.messages)
    EXPECT_TRUE(quoted(value, message, false)) << "code " << value << " with \"" << message
                                               << "\" is not in the table";
  for (const std::string& message : code.messages_with_any_code)
    EXPECT_TRUE(quoted(0, message, true)) << "\"" << message << "\" is not in the table";
}

CodeSide RecognitionErrors() {
  CodeSide side;
  for (const AsrClientError& error : kAsrClientErrors) {
    side.codes.insert(error.code);
    side.messages.insert({error.code, error.message});
    side.messages.insert({error.code, kAsrReconnectExhaustedPrefix + std::string(error.message)});
  }
  side.codes.insert(std::begin(kAsrReconnectableServiceCodes),
                    std::end(kAsrReconnectableServiceCodes));
  side.codes.insert(kAsrReplyWithoutCode);
  side.messages_with_any_code.insert(kAsrReconnectExhaustedPrefix);
  return side;
}

// A status or HTTP code at the end of a message is the transfer's, not text.
std::string WithoutTrailingNumber(std::string message) {
  while (!message.empty() && message.back() >= '0' && message.back() <= '9')
    message.pop_back();
  return message;
}

CodeSide SynthesisCompletions() {
  CodeSide side;
  side.codes.insert(std::begin(tts::kCompletionCodes), std::end(tts::kCompletionCodes));
  side.messages.insert({tts::kCompletionOk, tts::kCompletionStopped});
  side.messages_with_any_code = {tts::kCompletionOnlineInitFailed,
                                 tts::kCompletionOfflineInitFailed,
                                 tts::kCompletionOfflineSynthesizeFailed};
  // Every way an online request ends but with a service's own answer.
  std::vector<tts::OnlineTtsResult> results = {tts::SseStartFailedResult(),
                                               tts::InvalidAudioStreamResult()};
  tts::SseResponse event_stream;
  event_stream.http_status = 503;
  event_stream.headers["Content-Type"] = "text/event-stream";
  for (int32_t sse = tts::kSseOk; sse <= tts::kSseUnknown + 1; ++sse)
    results.push_back(tts::MapSseFinish(sse, event_stream));
  for (const tts::OnlineTtsResult& result : results) {
    if (result.code != 0 && !result.message.empty())
      side.messages.insert({tts::MapOnlineCode(result.code), WithoutTrailingNumber(result.message)});
  }
  return side;
}

CodeSide PlayerCompletions() {
  CodeSide side;
  side.codes.insert(std::begin(player::kCompletionCodes), std::end(player::kCompletionCodes));
  side.messages.insert({player::kCompletedCannotStart, player::kBgmServiceUnavailable});
  side.messages.insert({player::kCompletedCannotStart, player::kCreatePlayoutTrackFailed});
  return side;
}

TEST(ErrorCodeTablesTest, RecognitionTableListsEveryCodeAndMessage) {
  ExpectTableMatches(
      TableAfter(ReadConfigurationGuide(), "### Recognition: `onRealtimeASRError`"),
      RecognitionErrors());
}

TEST(ErrorCodeTablesTest, SynthesisTableListsEveryCodeAndMessage) {
  ExpectTableMatches(TableAfter(ReadConfigurationGuide(), "### Synthesis: `onCompleted`"),
                     SynthesisCompletions());
}

TEST(ErrorCodeTablesTest, PlayerTableListsEveryCodeAndMessage) {
  ExpectTableMatches(TableAfter(ReadConfigurationGuide(), "### Denoise player: `onCompleted`"),
                     PlayerCompletions());
}

// The synthesis list holds what the engines' results map to, no more.
TEST(ErrorCodeTablesTest, SynthesisCodesAreThoseTheMappingsGive) {
  std::set<int32_t> mapped;
  for (int32_t result = -2; result <= 16; ++result) {
    mapped.insert(tts::MapOfflineStatus(result));
    mapped.insert(tts::MapOnlineCode(result));
  }
  EXPECT_EQ(mapped,
            std::set<int32_t>(std::begin(tts::kCompletionCodes), std::end(tts::kCompletionCodes)));
}

}  // namespace
}  // namespace tamrel::kelvora::error_code_tables_test
