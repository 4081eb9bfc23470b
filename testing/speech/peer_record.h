// Reading the records the loopback peers write: one JSON object a line.
#ifndef TESTING_SPEECH_PEER_RECORD_H_
#define TESTING_SPEECH_PEER_RECORD_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/json/values.h"

namespace tamrel::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The objects of `file`, in order; a line being written is left out.
std::vector<base::Value::Dict> ReadJsonLines(const base::FilePath& file);

// The string `key` of `entry`; empty when missing.
std::string StringOf(const base::Value::Dict& entry, const char* key);

// The list `key` of [name, value] pairs of `entry`, in order.
HeaderList HeadersOf(const base::Value::Dict& entry, const char* key);

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_PEER_RECORD_H_
