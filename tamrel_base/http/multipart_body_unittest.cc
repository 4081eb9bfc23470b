/*
 * Builds upload bodies from fixture files in a temporary folder, reads them back through
 * CreateUploadBodyStream in small chunks, and checks the bytes both as exact text and as an
 * external Python email parser splits them. The parser's JSON output carries names, file names and
 * bodies as hex, which Parts turns into ParsedPart values for IsPart to compare. Tests that loop
 * over kFieldSets check both the framed body and the bare file. Other cases cover header
 * replacement under any letter case, quoting of names, unreadable and vanished files, file name
 * extraction, progress reports and the boundary's shape.
 */
#include "tamrel_base/http/multipart_body.h"

#include <cctype>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "platform/base/json/json_reader.h"
#include "platform/base/strings/hex.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"

namespace tamrel {
namespace {

using ::testing::ElementsAre;
using namespace std::string_literals;

// Bytes that a careless reader could take for structure.
const std::string kFileBytes = "\r\n--\0\xff binary\r\n\r\n--x\nend"s;

// A body without fields (the file alone) and one with a field.
const std::map<std::string, std::string> kFieldSets[] = {{}, {{"a", "1"}}};

// Hex keeps NUL, CR and bytes above 0x7F readable in failure messages and matches the form of the
// parser's output.
std::string Hex(const std::string& bytes) {
  return base::HexEncode(bytes.data(), bytes.size());
}

class MultipartBodyTest : public base::test::TempDirTest {
 protected:
  // Returns the fixture's full path inside the temporary folder; the escaping test passes names
  // holding quotes, backslashes and line breaks.
  std::string WriteFixture(std::string_view name, const std::string& bytes) {
    const base::FilePath path = Path(name);
    EXPECT_TRUE(base::WriteFile(path, bytes));
    return path.value();
  }

  // The whole body as the client reads it, in odd-sized chunks.
  static std::string ReadBody(MultipartInputStream* stream) {
    // MultipartInputStream::Read returns -1 until Open has moved the status to kOpen.
    stream->Open();
    std::string body;
    // Seven is odd, so reads straddle the seams between head, file and tail.
    char buffer[7];
    int64_t result = 0;
    while ((result = stream->Read(buffer, sizeof(buffer))) > 0)
      body.append(buffer, static_cast<size_t>(result));
    // 0 marks a clean end; -1 would mean the stream failed.
    EXPECT_EQ(result, 0);
    return body;
  }

  // What Python's email parser makes of `body` under `content_type`.
  base::Value ParseWithPython(const std::string& body, const std::string& content_type) {
    // Both files live in the temporary folder; the output is deleted first so a stale result from
    // an earlier call cannot pass.
    const std::string body_file = Path("body.bin").value();
    const std::string output_file = Path("parsed.json").value();
    EXPECT_TRUE(base::WriteFile(base::FilePath(body_file), body));
    EXPECT_TRUE(base::DeleteFile(base::FilePath(output_file)));
    const bool ran = test::RunProgram(
        {"/usr/bin/python3", base::test::SourcePath(KELVORA_MULTIPART_FORM_PARSER), body_file,
         content_type},
        output_file);
    std::string output;
    EXPECT_TRUE(base::ReadFileToString(base::FilePath(output_file), &output));
    // On failure the program's output is printed with the assertion.
    EXPECT_TRUE(ran) << output;
    std::optional<base::Value> value = base::JSONReader::Read(output);
    EXPECT_TRUE(value && value->is_dict()) << output;
    // On bad output a null Value makes Parts return no parts, so the part matchers fail instead of
    // the test crashing.
    return value ? std::move(*value) : base::Value();
  }
};

// Hex fields can hold bytes of any value and still compare as text.
struct ParsedPart {
  std::string name;      // hex
  std::string filename;  // hex, "null" when absent
  std::string content_type;
  std::string body;  // hex
};

void PrintTo(const ParsedPart& part, std::ostream* os) {
  *os << "{" << part.name << ", " << part.filename << ", " << part.content_type << ", " << part.body
      << "}";
}

// Besides converting, checks that the parser saw a multipart message and reported no defects for
// it or for any part.
std::vector<ParsedPart> Parts(const base::Value& parsed) {
  std::vector<ParsedPart> parts;
  if (!parsed.is_dict())
    return parts;
  const base::Value::Dict& dict = parsed.GetDict();
  EXPECT_EQ(dict.FindBool("is_multipart"), true);
  const base::Value::List* defects = dict.FindList("defects");
  EXPECT_TRUE(defects && defects->empty());
  const base::Value::List* list = dict.FindList("parts");
  if (!list)
    return parts;
  for (const base::Value& item : *list) {
    const base::Value::Dict& part = item.GetDict();
    const base::Value::List* part_defects = part.FindList("defects");
    EXPECT_TRUE(part_defects && part_defects->empty());
    const std::string* filename = part.FindString("filename");
    // A part without a filename becomes "null", the form IsPart expects for plain fields.
    parts.push_back({*part.FindString("name"), filename ? *filename : "null",
                     *part.FindString("content_type"), *part.FindString("body")});
  }
  return parts;
}

// name and body are given raw and hexed here; filename must be passed already hexed, or as "null".
MATCHER_P4(IsPart, name, filename, content_type, body, "") {
  return arg.name == Hex(name) && arg.filename == filename && arg.content_type == content_type &&
         arg.body == Hex(body);
}

TEST_F(MultipartBodyTest, FieldsInKeyOrderThenTheFileAsAnIndependentParserReadsThem) {
  const std::string path = WriteFixture("report.bin", kFileBytes);
  // b is listed first to show the body follows key order; the value of a looks like a delimiter
  // line yet must stay inside one part.
  const std::map<std::string, std::string> fields = {{"b", "2"}, {"a", "one\r\n--two"}};
  MultipartBody body;
  ASSERT_EQ(MakeMultipartBody(path, fields, &body), MultipartBodyResult::kOk);

  // 28 hyphens plus 12 random characters.
  ASSERT_EQ(body.boundary.size(), 40u);
  EXPECT_EQ(body.boundary.substr(0, 28), std::string(28, '-'));
  EXPECT_EQ(body.file_size, kFileBytes.size());
  const std::string d = "--" + body.boundary + "\r\n";
  EXPECT_EQ(body.multipart_head,
            d + "Content-Disposition: form-data; name=\"a\"\r\n\r\none\r\n--two\r\n" +  //
                d + "Content-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n" +         //
                d + "Content-Disposition: form-data; name=\"file\"; filename=\"report.bin\"\r\n" +
                "Content-Type: application/octet-stream\r\n\r\n");
  EXPECT_EQ(body.multipart_tail, "\r\n--" + body.boundary + "--\r\n");

  std::map<std::string, std::string> headers = {{"X-Other", "kept"}};
  AddRfc1867RequestHeaders(body, &headers);
  EXPECT_EQ(headers["Content-Type"], "multipart/form-data; boundary=" + body.boundary);
  EXPECT_EQ(headers["Content-Length"],
            std::to_string(body.multipart_head.size() + kFileBytes.size() + 48));
  EXPECT_EQ(headers["X-Other"], "kept");

  auto stream = CreateUploadBodyStream(path, body, UploadFileProgress());
  const std::string sent = ReadBody(stream.get());
  // The stream must yield exactly the length announced in Content-Length.
  EXPECT_EQ(sent.size(), MultipartContentLength(body));
  EXPECT_EQ(std::to_string(sent.size()), headers["Content-Length"]);

  // The parser gets the same Content-Type the request would carry.
  const base::Value parsed = ParseWithPython(sent, headers["Content-Type"]);
  EXPECT_THAT(Parts(parsed), ElementsAre(IsPart("a", "null", "text/plain", "one\r\n--two"),
                                         IsPart("b", "null", "text/plain", "2"),
                                         IsPart("file", Hex("report.bin"),
                                                "application/octet-stream", kFileBytes)));
  if (parsed.is_dict()) {
    // Nothing before the first boundary or after the last one.
    const base::Value* preamble = parsed.GetDict().Find("preamble");
    EXPECT_TRUE(preamble && (preamble->is_none() || preamble->GetString().empty()));
    const base::Value* epilogue = parsed.GetDict().Find("epilogue");
    EXPECT_TRUE(epilogue && (epilogue->is_none() || epilogue->GetString().empty()));
  }
}

TEST_F(MultipartBodyTest, WithoutFieldsTheBodyIsTheFileAndHasNoContentType) {
  const std::string path = WriteFixture("plain.bin", kFileBytes);
  MultipartBody body;
  ASSERT_EQ(MakeMultipartBody(path, {}, &body), MultipartBodyResult::kOk);
  EXPECT_EQ(body.file_size, kFileBytes.size());
  EXPECT_EQ(body.boundary, "");
  EXPECT_EQ(body.multipart_head, "");
  EXPECT_EQ(body.multipart_tail, "");

  // The caller's own length goes under any letter case; its type stays.
  std::map<std::string, std::string> headers = {{"content-length", "1"},
                                                {"Content-Type", "text/csv"}};
  AddRfc1867RequestHeaders(body, &headers);
  // Content-Length replaces the lower-case key; with no head the caller's Content-Type stays.
  EXPECT_EQ(headers, (std::map<std::string, std::string>{
                         {"Content-Length", std::to_string(kFileBytes.size())},
                         {"Content-Type", "text/csv"}}));

  auto stream = CreateUploadBodyStream(path, body, UploadFileProgress());
  EXPECT_EQ(ReadBody(stream.get()), kFileBytes);
}

TEST_F(MultipartBodyTest, CallerHeadersAreReplacedUnderAnyLetterCase) {
  const std::string path = WriteFixture("f", "x");
  MultipartBody body;
  ASSERT_EQ(MakeMultipartBody(path, {{"k", "v"}}, &body), MultipartBodyResult::kOk);
  // Both spellings of Content-Length are removed, leaving one canonical key for each header.
  std::map<std::string, std::string> headers = {
      {"CONTENT-TYPE", "text/plain"}, {"content-length", "999"}, {"Content-Length", "998"}};
  AddRfc1867RequestHeaders(body, &headers);
  EXPECT_EQ(headers, (std::map<std::string, std::string>{
                         {"Content-Length", std::to_string(MultipartContentLength(body))},
                         {"Content-Type", "multipart/form-data; boundary=" + body.boundary}}));
}

TEST_F(MultipartBodyTest, NamesAreEscapedForTheParserAndLineBreaksRefused) {
  struct Case {
    std::string field_name;
    std::string file_name;
    MultipartBodyResult result;
  };
  // The parser must read each name back unchanged; in the fourth case an unescaped quote would end
  // the file name and start a second name parameter.
  const Case kCases[] = {
      {"plain", "name.txt", MultipartBodyResult::kOk},
      {"a\"b", "q\"uote.txt", MultipartBodyResult::kOk},
      {"back\\", "back\\slash\\", MultipartBodyResult::kOk},
      {"\\\"", "\"; name=\"evil", MultipartBodyResult::kOk},
      {"sp ace;x=1", "semi;colon.txt", MultipartBodyResult::kOk},
      {"\xc3\xbc", "\xc3\xa4.bin", MultipartBodyResult::kOk},  // UTF-8 goes as it is
      {"a\r\nX-Injected: 1", "ok.txt", MultipartBodyResult::kBadFormText},
      {"a\n", "ok.txt", MultipartBodyResult::kBadFormText},
      {"ok", "line\rbreak.txt", MultipartBodyResult::kBadFormText},
      {"ok", "line\nbreak.txt", MultipartBodyResult::kBadFormText},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Hex(c.field_name) + " " + Hex(c.file_name));
    // The file exists in every case, so a refusal can only come from the name check.
    const std::string path = WriteFixture(c.file_name, "data");
    MultipartBody body;
    ASSERT_EQ(MakeMultipartBody(path, {{c.field_name, "value"}}, &body), c.result);
    if (c.result != MultipartBodyResult::kOk) {
      // A refused body stays fully empty, with no partial head or boundary.
      EXPECT_EQ(body.multipart_head, "");
      EXPECT_EQ(body.boundary, "");
      continue;
    }
    auto stream = CreateUploadBodyStream(path, body, UploadFileProgress());
    EXPECT_THAT(Parts(ParseWithPython(ReadBody(stream.get()),
                                      "multipart/form-data; boundary=" + body.boundary)),
                ElementsAre(IsPart(c.field_name, "null", "text/plain", "value"),
                            IsPart("file", Hex(c.file_name), "application/octet-stream", "data")));
  }
}

TEST_F(MultipartBodyTest, UnreadableFileFailsTheBody) {
  ASSERT_TRUE(base::CreateDirectory(Path("folder")));
  const std::string file = WriteFixture("file", "x");
  // Missing, a folder, a folder with a trailing slash, and a file with one.
  const std::string kPaths[] = {
      Path("missing.bin").value(), Path("folder").value(), Path("folder").value() + "/",
      file + "/",  // a file is not a folder
  };
  for (const std::string& path : kPaths) {
    for (const auto& fields : kFieldSets) {
      MultipartBody body;
      // Preset so the test sees MakeMultipartBody reset every field on failure.
      body.file_size = 5;
      EXPECT_EQ(MakeMultipartBody(path, fields, &body), MultipartBodyResult::kFileUnavailable)
          << path;
      EXPECT_EQ(body.file_size, 0u);
      EXPECT_EQ(body.multipart_head, "");
    }
  }
  // No upload file: nothing to make and nothing to stream.
  MultipartBody body;
  // No path still gives kOk and skips the form fields entirely.
  EXPECT_EQ(MakeMultipartBody("", {{"a", "1"}}, &body), MultipartBodyResult::kOk);
  EXPECT_EQ(body.boundary, "");
  EXPECT_EQ(CreateUploadBodyStream("", body, UploadFileProgress()), nullptr);
}

TEST_F(MultipartBodyTest, FileThatGoesAwayBeforeTheUploadFailsTheStream) {
  const std::string path = WriteFixture("gone.bin", kFileBytes);
  for (const auto& fields : kFieldSets) {
    MultipartBody body;
    ASSERT_EQ(MakeMultipartBody(path, fields, &body), MultipartBodyResult::kOk);
    // The body is made from the real file, then the stream is pointed at a path that does not
    // exist, so the file fails only at upload time.
    auto stream = CreateUploadBodyStream(path + ".moved", body, UploadFileProgress());
    stream->Open();
    std::string sent;
    char buffer[64];
    int64_t result = 0;
    while ((result = stream->Read(buffer, sizeof(buffer))) > 0)
      sent.append(buffer, static_cast<size_t>(result));
    // -1, not 0: the failure must not look like a normal end.
    EXPECT_EQ(result, -1);
    // Only the head got out: the file's open failed, and the tail was never read; without fields
    // nothing was sent.
    EXPECT_EQ(sent, body.multipart_head);
    EXPECT_EQ(stream->status(), StreamStatus::kError);
  }
}

TEST(UploadFileNameTest, IsTheLastPathComponent) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case kCases[] = {
      {"/data/logs/report.clog", "report.clog"},
      {"report.clog", "report.clog"},
      {"/report", "report"},
      {"/data/logs/", ""},
      {"", ""},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(UploadFileName(c.path), c.name) << c.path;
}

TEST_F(MultipartBodyTest, ProgressCountsFileBytesOnlyFromZero) {
  // 10000 bytes read in 4096-byte chunks come as reads of 4096, 4096 and 1808.
  const std::string file_bytes(10000, 'z');
  const std::string path = WriteFixture("big.bin", file_bytes);
  for (const auto& fields : kFieldSets) {
    MultipartBody body;
    ASSERT_EQ(MakeMultipartBody(path, fields, &body), MultipartBodyResult::kOk);
    std::vector<uint64_t> positions;
    auto stream = CreateUploadBodyStream(
        path, body,
        base::BindRepeating([](std::vector<uint64_t>* positions,
                               uint64_t position) { positions->push_back(position); },
                            &positions));
    stream->Open();
    // Without a head the file is the first stream: its open reports 0.
    EXPECT_EQ(positions, fields.empty() ? std::vector<uint64_t>{0} : std::vector<uint64_t>{});
    std::string buffer(4096, '\0');
    uint64_t total = 0;
    int64_t result = 0;
    while ((result = stream->Read(buffer.data(), buffer.size())) > 0)
      total += static_cast<uint64_t>(result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(total, MultipartContentLength(body));
    // 0 from the file's open, then 4096, 8192 and 10000 after each read; with fields, head and
    // tail reads add nothing because the handler drops them.
    EXPECT_THAT(positions, ElementsAre(0u, 4096u, 8192u, 10000u));
    // The last report equals the recorded size, so the whole file went out.
    EXPECT_EQ(positions.back(), body.file_size);
  }
}

TEST(MultipartBoundaryTest, IsHyphensThenTwelveRandomLettersOrDigits) {
  std::set<std::string> seen;
  std::set<char> characters;
  // All 200 boundaries must differ; with 62 to the twelfth possible suffixes, a repeat is
  // practically impossible.
  for (int i = 0; i < 200; ++i) {
    const std::string boundary = MakeMultipartBoundary();
    ASSERT_EQ(boundary.size(), 40u);
    EXPECT_EQ(boundary.substr(0, 28), std::string(28, '-'));
    for (const char c : boundary.substr(28)) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << boundary;
      characters.insert(c);
    }
    seen.insert(boundary);
  }
  EXPECT_EQ(seen.size(), 200u);
  // 2400 draws from 62 characters miss one with odds below 1e-15.
  EXPECT_EQ(characters.size(), 62u);
}

}  // namespace
}  // namespace tamrel
