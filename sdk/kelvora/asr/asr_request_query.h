// The pieces of the recognition connection request that are plain text work:
// the host choice, the percent-encoding of query values, the merge of the
// application's extra query fields, and the query as it may be logged.
// Pure functions; any thread.
#ifndef SDK_KELVORA_ASR_ASR_REQUEST_QUERY_H_
#define SDK_KELVORA_ASR_ASR_REQUEST_QUERY_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrel::kelvora {

// Application ids from this one up go to the main recognition host.
inline constexpr uint32_t kMainHostMinAppId = 1400000000;

// Whether `sdk_app_id` selects the main host: decimal digits only, no sign,
// within 32 bits, and at least kMainHostMinAppId.
bool UsesMainRecognitionHost(std::string_view sdk_app_id);

// Every byte outside the RFC 3986 unreserved set as "%" and two upper-case
// hexadecimal digits.
std::string PercentEncode(std::string_view text);

// `query` with the pairs of `extra` ("key=value" joined by "&") merged in:
// protected keys dropped with a warning, other keys removed from their place
// in `query` and appended at the end in `extra`'s order, with their values
// percent-encoded (even when already encoded).
std::string AppendExtraRequestParams(const std::string& query, const std::string& extra);

// `query` with the value of every "signature" field replaced by "***".
std::string RedactQuery(const std::string& query);

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_ASR_ASR_REQUEST_QUERY_H_
