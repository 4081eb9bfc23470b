// Reads the text normalisers' golden files: one example per line, fields
// separated by tabs (input, expected, entry, family, note; missing trailing
// fields are empty), '#' lines and blank lines skipped, \t \n \\ unescaped.
#ifndef TESTING_TTS_GOLDEN_ROWS_H_
#define TESTING_TTS_GOLDEN_ROWS_H_

#include <string>
#include <vector>

namespace tamrel::test {

struct GoldenRow {
  std::string input;
  std::string expected;
  std::string entry;
  std::string family;
  std::string note;
  int line = 0;
};

// The rows of the file at `relative_path` under the source root; a missing or
// unreadable file gives none, and the caller's expectation on the count
// catches it.
std::vector<GoldenRow> ReadGoldenRows(const std::string& relative_path);

}  // namespace tamrel::test

#endif  // TESTING_TTS_GOLDEN_ROWS_H_
