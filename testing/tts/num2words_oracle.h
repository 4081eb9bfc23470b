// Runs Debian's num2words (testing/tts/num2words_oracle.py, as
// /usr/bin/python3) once over a whole table of numbers, or reads its answers
// made at build time.
#ifndef TESTING_TTS_NUM2WORDS_ORACLE_H_
#define TESTING_TTS_NUM2WORDS_ORACLE_H_

#include <string>
#include <vector>

namespace tamrel::test {

struct Num2WordsRequest {
  bool ordinal = false;
  std::string digits;
};

struct Num2WordsAnswer {
  std::vector<std::string> words;  // in request order
  double ns_per_call = 0;          // inside Python, start-up excluded
};

// False (with `error` set) when the script cannot run or answers badly;
// never skips: a missing oracle is a failure.
bool RunNum2Words(const std::vector<Num2WordsRequest>& requests, Num2WordsAnswer* answer,
                  std::string* error);

// Reads what english_number_reading_oracle.py wrote at build time into
// `answer` (ns_per_call 0). False (with `error` set) when the file is missing
// or bad, or when its requests are not `requests`.
bool ReadNum2WordsAnswers(const std::string& path, const std::vector<Num2WordsRequest>& requests,
                          Num2WordsAnswer* answer, std::string* error);

// The oracle's British "and" and its commas removed, single spaces kept.
std::string WithoutAndOrCommas(const std::string& words);

}  // namespace tamrel::test

#endif  // TESTING_TTS_NUM2WORDS_ORACLE_H_
