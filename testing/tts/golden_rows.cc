/*
 * Parses a golden file under the source root into GoldenRow values, one per non-blank, non-'#'
 * line, with each tab-separated field unescaped and the row's 1-based line number kept.
 */
#include "testing/tts/golden_rows.h"

#include <fstream>

#include "testing/base/source_paths.h"

namespace tamrel::test {

namespace {

std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash as the field's last character is kept as it is. After any other backslash, t and
    // n become tab and newline, and any other character stands for itself, so "\\" gives one
    // backslash and "\q" gives "q".
    if (field[i] != '\\' || i + 1 == field.size()) {
      out.push_back(field[i]);
      continue;
    }
    const char next = field[++i];
    out.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next);
  }
  return out;
}

}  // namespace

std::vector<GoldenRow> ReadGoldenRows(const std::string& relative_path) {
  std::vector<GoldenRow> rows;
  std::ifstream file(base::test::SourcePath(relative_path));
  std::string line;
  // Every line read is counted, including skipped ones, so `line` matches the file's own line
  // number.
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    if (line.empty() || line[0] == '#')
      continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
      fields.push_back(Unescape(line.substr(start, tab - start)));
      start = tab + 1;
    }
    fields.push_back(Unescape(line.substr(start)));
    // Short rows get empty trailing fields; fields past the fifth are dropped.
    fields.resize(5);
    rows.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], number});
  }
  return rows;
}

}  // namespace tamrel::test
