// The voice configuration's own JSON grammar: a root object whose known
// members have fixed value kinds, strict integers, floats by the JSON number
// grammar read in the classic locale, strings with escapes and surrogate
// pairs, and other values skipped up to 65 levels deep.
#include <cmath>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"
#include "sdk/kelvora/tts/offline/internal/resources/model_config.h"

namespace tamrel::kelvora::tts {

namespace {

// A value at this depth of a skipped value fails.
constexpr int kSkipDepthLimit = 65;
// Equal to the largest finite float; Float rejects larger magnitudes before narrowing the double.
constexpr double kFloatMax = 3.4028234663852886e38;

// Works on a copy of the cursor's position, which Parse writes back. Fail rewinds at_ to where a
// token began, so a logged byte offset points at the start of the bad token.
class ConfigParser {
 public:
  explicit ConfigParser(ConfigCursor* cursor) : text_(cursor->text), at_(cursor->position) {}

  void SkipWhitespace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                  text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool AtEnd() const { return at_ >= text_.size(); }
  bool Take(char c) {
    if (AtEnd() || text_[at_] != c)
      return false;
    ++at_;
    return true;
  }

  // An object at the cursor: '{', members "name": value separated by ',',
  // '}' at once or after a whole member. `member` parses one value.
  template <typename Member>
  bool Object(Member&& member) {
    if (!Take('{'))
      return false;
    SkipWhitespace();
    if (Take('}'))
      return true;
    while (true) {
      std::string name;
      if (!String(&name))
        return false;
      SkipWhitespace();
      if (!Take(':'))
        return false;
      SkipWhitespace();
      if (!member(name))
        return false;
      SkipWhitespace();
      if (Take('}'))
        return true;
      if (!Take(','))
        return false;
      SkipWhitespace();
    }
  }

  // Optional '-', digits (leading zeros allowed), within int32, and no
  // fraction or exponent after them.
  bool Integer(int32_t* out) {
    const size_t start = at_;
    const bool negative = Take('-');
    // The negative limit is one larger so that -2147483648 parses; checking after each digit keeps
    // magnitude small even with leading zeros such as 000123.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    uint64_t magnitude = 0;
    size_t digits = 0;
    for (; !AtEnd() && IsDigit(text_[at_]); ++at_, ++digits) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(text_[at_] - '0');
      if (magnitude > limit)
        return Fail(start);
    }
    // Rejects a lone '-' and values such as 1.5 or 1e3, which would otherwise read as 1 and leave
    // the rest as trailing text.
    if (digits == 0 || (!AtEnd() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')))
      return Fail(start);
    *out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                    : static_cast<int32_t>(magnitude);
    return true;
  }

  // A number of the JSON grammar, read as a double in the classic locale,
  // finite and within the float range.
  bool Float(float* out) {
    const size_t start = at_;
    if (!Number())
      return false;
    // Number has already fixed the token's extent, so the stream sees only that token; the classic
    // locale keeps '.' as the decimal point whatever the global locale is. A value such as 1e39
    // reads as a double but fails the range check.
    std::istringstream stream(std::string(text_.substr(start, at_ - start)));
    stream.imbue(std::locale::classic());
    double value = 0;
    stream >> value;
    if (stream.fail() || !std::isfinite(value) || std::fabs(value) > kFloatMax)
      return Fail(start);
    *out = static_cast<float>(value);
    return true;
  }

  bool String(std::string* out) {
    const size_t start = at_;
    if (!Take('"'))
      return false;
    out->clear();
    while (true) {
      // An unterminated string is reported where it began.
      if (AtEnd())
        return Fail(start);
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      // A raw control byte fails without rewinding, so the reported position is that byte.
      if (c < 0x20)
        return false;
      ++at_;
      if (c == '"')
        return true;
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        continue;
      }
      if (!Escape(out))
        return false;
    }
  }

  // An integer, or an array whose first element is an integer.
  bool PhonemeId(int32_t* id) {
    const size_t start = at_;
    // Accepts a bare integer or an array such as [5, 6, "x"], where only 5 is kept and the rest is
    // skipped at depth 1; a non-integer first element rewinds to the '['.
    if (!Take('['))
      return Integer(id);
    SkipWhitespace();
    if (!Integer(id))
      return Fail(start);
    return ArrayRest(1);
  }

  bool SkipValue(int depth) {
    // depth counts the arrays and objects that enclose the skipped value; root members start at 0,
    // so a value nested 65 levels deep fails.
    if (depth >= kSkipDepthLimit || AtEnd())
      return false;
    const size_t start = at_;
    switch (text_[at_]) {
      case '"': {
        std::string ignored;
        return String(&ignored);
      }
      case '[':
        ++at_;
        SkipWhitespace();
        // Either an empty array, or a first value followed by the rest, all one level deeper.
        return Take(']') || (SkipValue(depth + 1) && ArrayRest(depth + 1));
      case '{':
        return Object([&](const std::string&) { return SkipValue(depth + 1); });
      case 't':
        return Literal("true") || Fail(start);
      case 'f':
        return Literal("false") || Fail(start);
      case 'n':
        return Literal("null") || Fail(start);
      default:
        // Anything else must be a number; Number rewinds on failure.
        return Number();
    }
  }

  size_t position() const { return at_; }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static int HexValue(char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  }

  bool Fail(size_t position) {
    at_ = position;
    return false;
  }

  bool Literal(std::string_view word) {
    // substr clamps at the end of the text, so a truncated word just compares unequal.
    if (text_.substr(at_, word.size()) != word)
      return false;
    at_ += word.size();
    return true;
  }

  // After the first element: (',' value)* ']'.
  bool ArrayRest(int depth) {
    while (true) {
      SkipWhitespace();
      if (Take(']'))
        return true;
      if (!Take(','))
        return false;
      SkipWhitespace();
      if (!SkipValue(depth))
        return false;
    }
  }

  // The JSON number grammar; a broken number is reported where it began.
  bool Number() {
    const size_t start = at_;
    Take('-');
    // '0' alone, or digits that do not begin with '0'.
    if (!Take('0') && (AtEnd() || text_[at_] == '0' || !Digits()))
      return Fail(start);
    // A fraction needs at least one digit, so "1." fails, and so does an exponent with no digits,
    // as in "1e".
    if (Take('.') && !Digits())
      return Fail(start);
    if (Take('e') || Take('E')) {
      if (!Take('+'))
        Take('-');
      if (!Digits())
        return Fail(start);
    }
    return true;
  }

  bool Digits() {
    const size_t start = at_;
    while (!AtEnd() && IsDigit(text_[at_]))
      ++at_;
    return at_ > start;
  }

  // Four hex digits after "\u"; -1 when they are not there.
  int32_t Hex4() {
    // at_ never exceeds the text size, so the subtraction cannot wrap.
    if (text_.size() - at_ < 4)
      return -1;
    int32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexValue(text_[at_ + static_cast<size_t>(i)]);
      if (digit < 0)
        return -1;
      value = value * 16 + digit;
    }
    at_ += 4;
    return value;
  }

  // The escape after a backslash; a bad one is reported at its backslash.
  bool Escape(std::string* out) {
    const size_t backslash = at_ - 1;
    if (AtEnd())
      return Fail(backslash);
    const char kind = text_[at_++];
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        out->push_back(kind);
        return true;
      case 'b':
        out->push_back('\b');
        return true;
      case 'f':
        out->push_back('\f');
        return true;
      case 'n':
        out->push_back('\n');
        return true;
      case 'r':
        out->push_back('\r');
        return true;
      case 't':
        out->push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return Fail(backslash);
    }
    int32_t code = Hex4();
    // A low surrogate with no high surrogate before it fails.
    if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF))
      return Fail(backslash);
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (!Literal("\\u"))
        return Fail(backslash);
      const int32_t low = Hex4();
      if (low < 0xDC00 || low > 0xDFFF)
        return Fail(backslash);
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    // The code point, now outside the surrogate range, is appended as UTF-8.
    out->append(EncodeUtf8(static_cast<uint32_t>(code)));
    return true;
  }

  const std::string_view text_;
  size_t at_;
};

// The value of one root member into config and raw_map.
bool RootMember(ConfigParser& parser, const std::string& name, ModelConfig* config,
                RawPhonemeIdMap* raw_map) {
  // Inside audio only sample_rate is read; any other key is skipped as a value.
  if (name == "audio") {
    return parser.Object([&](const std::string& key) {
      return key == "sample_rate" ? parser.Integer(&config->sample_rate) : parser.SkipValue(0);
    });
  }
  if (name == "inference") {
    return parser.Object([&](const std::string& key) {
      if (key == "noise_scale")
        return parser.Float(&config->noise_scale);
      if (key == "length_scale")
        return parser.Float(&config->length_scale);
      if (key == "noise_w")
        return parser.Float(&config->noise_w);
      return parser.SkipValue(0);
    });
  }
  if (name == "phoneme_type")
    return parser.String(&config->phoneme_type);
  if (name == "phoneme_id_map") {
    return parser.Object([&](const std::string& symbol) {
      int32_t id = 0;
      // A repeated symbol makes emplace report false, which fails the whole map.
      return parser.PhonemeId(&id) && raw_map->emplace(symbol, id).second;
    });
  }
  if (name == "speaker_id_map") {
    return parser.Object([&](const std::string& speaker) {
      int32_t id = 0;
      // Speaker names must be non-empty and unique, and ids non-negative.
      return parser.Integer(&id) && !speaker.empty() && id >= 0 &&
             config->speaker_id_map.emplace(speaker, id).second;
    });
  }
  // Plain integer members; a repeated one is written again, so the last value wins.
  const struct {
    const char* name;
    int32_t* field;
  } integers[] = {
      {"num_symbols", &config->num_symbols},
      {"num_speakers", &config->num_speakers},
      {"hidden_channels", &config->hidden_channels},
      {"long_pad_threshold_frames", &config->long_pad_threshold_frames},
      {"long_pad_target_frames", &config->long_pad_target_frames},
      {"hop_length", &config->hop_length},
  };
  for (const auto& integer : integers) {
    if (name == integer.name)
      return parser.Integer(integer.field);
  }
  // Unknown root members are skipped, but their values must still be well formed.
  return parser.SkipValue(0);
}

// The reason logged when a root member's value fails.
std::string MemberReason(const std::string& name) {
  // These names must match the ones RootMember handles; a name listed only there falls through to
  // the generic reason.
  if (name == "audio")
    return "invalid audio object";
  if (name == "inference")
    return "invalid inference object";
  if (name == "phoneme_id_map")
    return "invalid phoneme_id_map";
  if (name == "speaker_id_map")
    return "invalid speaker_id_map";
  if (name == "phoneme_type")
    return "phoneme_type must be a string";
  for (const char* integer : {"num_symbols", "num_speakers", "hidden_channels",
                              "long_pad_threshold_frames", "long_pad_target_frames",
                              "hop_length"}) {
    if (name == integer)
      return name + " must be an integer";
  }
  return "invalid JSON value";
}

}  // namespace

int32_t ModelConfig::Parse(ConfigCursor* cursor, ModelConfig* config, RawPhonemeIdMap* raw_map) {
  if (!cursor || !config || !raw_map) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "model parser output must not be null");
    return -1;
  }
  *config = ModelConfig();
  // On failure config and raw_map keep whatever members were read before it; Load resets them.
  raw_map->clear();
  ConfigParser parser(cursor);
  // Stores where the parser stopped and logs it; for {"a" 1} the missing colon is reported at byte
  // 5, where the 1 stands.
  auto fail = [&](const std::string& reason) {
    cursor->position = parser.position();
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "%s at byte %zu: %s", "config.json",
                  cursor->position, reason.c_str());
    return -1;
  };
  parser.SkipWhitespace();
  if (!parser.Take('{'))
    return fail("expected root object");
  parser.SkipWhitespace();
  // An empty root {} parses, and Validate then rejects its defaults.
  if (!parser.Take('}')) {
    while (true) {
      std::string name;
      if (!parser.String(&name))
        return fail("expected root member name");
      parser.SkipWhitespace();
      if (!parser.Take(':'))
        return fail("expected ':' after root member name");
      parser.SkipWhitespace();
      if (!RootMember(parser, name, config, raw_map))
        return fail(MemberReason(name));
      parser.SkipWhitespace();
      if (parser.Take('}'))
        break;
      if (!parser.Take(','))
        return fail("expected ',' between root members");
      parser.SkipWhitespace();
    }
  }
  parser.SkipWhitespace();
  // Only whitespace may follow the root object.
  if (!parser.AtEnd())
    return fail("unexpected trailing data");
  cursor->position = parser.position();
  return 0;
}

}  // namespace tamrel::kelvora::tts
