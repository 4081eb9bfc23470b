/*
 * Builds the query text of a recognition connection request and picks its host from the
 * application id. AppendExtraRequestParams splits both texts into key/value pairs, drops extra
 * keys on the protected list, and rebuilds the query so that each extra key replaces every earlier
 * pair with that key. RedactQuery reuses the same split and join.
 */
#include "sdk/kelvora/asr/asr_request_query.h"

#include <set>
#include <utility>
#include <vector>

#include "platform/base/strings/string_number_conversions.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::kelvora {
namespace {

// Keys the application's extra fields may not set; compared exactly, so case counts.
constexpr const char* kProtectedKeys[] = {"secretid", "timestamp", "expired", "nonce",
                                          "signature", "platform", "version", "voice_id",
                                          "language", "voice_format"};

using Pair = std::pair<std::string, std::string>;

// Pieces separated by "&", empty ones skipped, each cut at its first "=".
std::vector<Pair> SplitPairs(std::string_view text) {
  std::vector<Pair> pairs;
  size_t from = 0;
  // The loop ends once `from` passes the end, one past the last "&", so a trailing or doubled "&"
  // only yields an empty piece, which is skipped: "a=1&&b" gives (a,1),(b,"").
  while (from <= text.size()) {
    size_t end = text.find('&', from);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view piece = text.substr(from, end - from);
    if (!piece.empty()) {
      // Only the first "=" splits, so "k=a=b" keeps the value "a=b".
      const size_t equals = piece.find('=');
      if (equals == std::string_view::npos)
        pairs.emplace_back(std::string(piece), "");
      else
        pairs.emplace_back(std::string(piece.substr(0, equals)),
                           std::string(piece.substr(equals + 1)));
    }
    from = end + 1;
  }
  return pairs;
}

bool IsProtected(const std::string& key) {
  for (const char* name : kProtectedKeys) {
    if (key == name)
      return true;
  }
  return false;
}

void AppendPair(const std::string& key, const std::string& value, std::string* query) {
  if (!query->empty())
    query->push_back('&');
  *query += key + "=" + value;
}

}  // namespace

bool UsesMainRecognitionHost(std::string_view sdk_app_id) {
  uint32_t id = 0;
  return base::StringToUint(sdk_app_id, &id) && id >= kMainHostMinAppId;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
        byte == '~') {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      // The high and low nibbles index the table: a space (0x20) becomes "%20".
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

std::string AppendExtraRequestParams(const std::string& query, const std::string& extra) {
  if (extra.empty())
    return query;
  // Keys from `extra` remove every pair with that key from `query`, duplicates included. A
  // repeated extra key is appended each time. Example: query "a=1&b=2" and extra "b=x y&nonce=5"
  // give "a=1&b=x%20y", with a warning for nonce.
  std::set<std::string> overriding;
  std::vector<Pair> extra_pairs;
  for (Pair& pair : SplitPairs(extra)) {
    if (IsProtected(pair.first)) {
      LogPrint(LOG_WARNING, __FILE__, __LINE__,
               "[kelvora-asr]requestParams key '%s' is protected, ignored", pair.first.c_str());
      continue;
    }
    overriding.insert(pair.first);
    // Only extra values are encoded; keys and the query's own values pass unchanged.
    extra_pairs.emplace_back(std::move(pair.first), PercentEncode(pair.second));
  }
  std::string merged;
  for (const Pair& pair : SplitPairs(query)) {
    if (!overriding.count(pair.first))
      AppendPair(pair.first, pair.second, &merged);
  }
  for (const Pair& pair : extra_pairs)
    AppendPair(pair.first, pair.second, &merged);
  return merged;
}

std::string RedactQuery(const std::string& query) {
  std::string redacted;
  for (const Pair& pair : SplitPairs(query))
    AppendPair(pair.first, pair.first == "signature" ? "***" : pair.second, &redacted);
  return redacted;
}

}  // namespace tamrel::kelvora
