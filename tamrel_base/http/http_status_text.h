// The text that goes with an HTTP status code in responses: the RFC 9110
// reason phrase, or the name of the code's class for codes it does not name.
#ifndef TAMREL_BASE_HTTP_HTTP_STATUS_TEXT_H_
#define TAMREL_BASE_HTTP_HTTP_STATUS_TEXT_H_

#include <string>

namespace tamrel {

std::string HttpStatusText(long status);

}  // namespace tamrel

#endif  // TAMREL_BASE_HTTP_HTTP_STATUS_TEXT_H_
