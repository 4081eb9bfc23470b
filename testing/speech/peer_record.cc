/*
 * Turns the loopback peers' record files into JSON dictionaries and reads typed fields out of
 * single entries, giving empty results rather than failing when a field is absent or malformed.
 */
#include "testing/speech/peer_record.h"

#include <optional>
#include <sstream>

#include "platform/base/files/file_util.h"
#include "platform/base/json/json_reader.h"

namespace tamrel::test {

std::vector<base::Value::Dict> ReadJsonLines(const base::FilePath& file) {
  std::string lines;
  base::ReadFileToString(file, &lines);
  std::vector<base::Value::Dict> entries;
  std::istringstream stream(lines);
  std::string line;
  // Each line is parsed on its own, so a line that is not one complete JSON object, such as one
  // still being written, is dropped while the rest are kept.
  while (std::getline(stream, line)) {
    std::optional<base::Value> entry = base::JSONReader::Read(line);
    if (entry && entry->is_dict())
      entries.push_back(std::move(entry->GetDict()));
  }
  return entries;
}

std::string StringOf(const base::Value::Dict& entry, const char* key) {
  const std::string* value = entry.FindString(key);
  return value ? *value : std::string();
}

HeaderList HeadersOf(const base::Value::Dict& entry, const char* key) {
  HeaderList headers;
  const base::Value::List* list = entry.FindList(key);
  if (!list)
    return headers;
  for (const base::Value& pair : *list) {
    // An element that is not a list of exactly two strings is skipped, so one malformed pair does
    // not drop the others.
    if (pair.is_list() && pair.GetList().size() == 2 && pair.GetList()[0].is_string() &&
        pair.GetList()[1].is_string())
      headers.emplace_back(pair.GetList()[0].GetString(), pair.GetList()[1].GetString());
  }
  return headers;
}

}  // namespace tamrel::test
