// The codes that IQKRealtimeASRListener::onRealtimeASRError hands a host,
// besides the service's own: the errors the client side makes, the service
// codes it reconnects after, and the text that ends the reconnects.
// docs/configuration.md tables them for hosts; error_code_tables_unittest.cc
// holds that table to these constants.
#ifndef SDK_KELVORA_ASR_REALTIME_ASR_ERROR_CODES_H_
#define SDK_KELVORA_ASR_REALTIME_ASR_ERROR_CODES_H_

#include <cstdint>

namespace tamrel::kelvora {

struct AsrClientError {
  int32_t code;
  const char* message;
};

inline constexpr AsrClientError kAsrHeartbeatTimeout = {3001, "WebSocket heartbeat timeout"};
inline constexpr AsrClientError kAsrConnectError = {3002, "WebSocket connect error"};
inline constexpr AsrClientError kAsrParseResponseError = {3004,
                                                          "WebSocket ParseResponseJson failed"};
// Every error of the client side; each is retried like a transient service
// error.
inline constexpr AsrClientError kAsrClientErrors[] = {kAsrHeartbeatTimeout, kAsrConnectError,
                                                      kAsrParseResponseError};

// The code of a service reply without an integer "code".
inline constexpr int32_t kAsrReplyWithoutCode = -1;

// Service codes of transient failures: the session reconnects after them.
inline constexpr int32_t kAsrReconnectableServiceCodes[] = {4000, 4008, 5000, 5001, 5002};

// Put before the last error's text once the reconnects are used up.
inline constexpr char kAsrReconnectExhaustedPrefix[] = "ASR reconnect exhausted: ";

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_ASR_REALTIME_ASR_ERROR_CODES_H_
