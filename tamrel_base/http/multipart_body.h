// The multipart/form-data body of a file upload (RFC 7578): the form fields
// in key order, then the file as part "file"; without form fields the body is
// the file's bytes alone. Only the head and tail texts are held in memory; the
// file is streamed from disk by the stream of CreateUploadBodyStream.
//
// Field names and the file name go into quoted header parameters with `"` and
// `\` escaped by a backslash (quoted-pair); CR or LF in them is refused, as it
// would end the part's header. Values are part bodies and go in as they are.
//
// Any thread. The streams made here are used as MultipartInputStream says.
#ifndef TAMREL_BASE_HTTP_MULTIPART_BODY_H_
#define TAMREL_BASE_HTTP_MULTIPART_BODY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/callback.h"
#include "tamrel_base/http/multipart_input_stream.h"

namespace tamrel {

struct MultipartBody {
  // The file's size when the body was made.
  uint64_t file_size = 0;
  // All three empty when there are no form fields.
  std::string boundary;
  std::string multipart_head;
  std::string multipart_tail;
};

enum class MultipartBodyResult {
  kOk,
  // Missing, a folder, or not readable: nothing can be sent.
  kFileUnavailable,
  // CR or LF in a field name or in the file name.
  kBadFormText,
};

// Fills `body` for an upload of `upload_file_path` with `form_fields`; on any
// result but kOk `body` is left empty. An empty path makes an empty body (no
// upload file) and kOk.
MultipartBodyResult MakeMultipartBody(const std::string& upload_file_path,
                                      const std::map<std::string, std::string>& form_fields,
                                      MultipartBody* body);

// 28 hyphen-minus characters and 12 random letters and digits.
std::string MakeMultipartBoundary();

// The text after the last "/" of `path` (all of it without one; empty when
// the path ends in "/").
std::string_view UploadFileName(std::string_view path);

// Head + file + tail, the bytes the body stream yields.
uint64_t MultipartContentLength(const MultipartBody& body);

// Sets "Content-Type" (multipart/form-data with the boundary; only when the
// body has a head and a boundary) and "Content-Length" in `headers`,
// replacing those the caller set under any letter case.
void AddRfc1867RequestHeaders(const MultipartBody& body,
                              std::map<std::string, std::string>* headers);

// Runs with the bytes of the file read so far: 0 when the file is opened,
// then after every read of it. Head and tail bytes are not counted.
using UploadFileProgress = base::RepeatingCallback<void(uint64_t position)>;

// A fresh body stream: [head, file, tail] when the body has both texts, else
// [file]. Null when `upload_file_path` is empty. Call again for every new
// read of the body (a retry or redirect restarts it).
std::unique_ptr<MultipartInputStream> CreateUploadBodyStream(const std::string& upload_file_path,
                                                             const MultipartBody& body,
                                                             UploadFileProgress file_progress);

}  // namespace tamrel

#endif  // TAMREL_BASE_HTTP_MULTIPART_BODY_H_
