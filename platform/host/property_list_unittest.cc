/*
 * Checks PropertyListString on lists built around one dictionary body, and ReadPropertyListString
 * on files on either side of the size cap. The cases cover a key found only at the top level,
 * entities and CDATA, comments between and inside elements, malformed or trailing text, and
 * nesting on either side of the depth limit.
 */
#include "platform/host/property_list.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/files/temp_dir_test.h"

namespace host {
namespace {

constexpr char kKey[] = "CFBundleShortVersionString";

// Wraps the body in an XML declaration, a DOCTYPE and the plist and dict tags. Each case then
// gives only dictionary entries, while the prolog skipping is exercised every time.
std::string List(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         body + "</dict>\n</plist>\n";
}

// `depth` arrays, each inside the last.
std::string Nested(int depth) {
  // Nested(60) stays within the reader's depth limit of 64, and Nested(100) goes past it.
  std::string text;
  for (int i = 0; i < depth; ++i)
    text += "<array>";
  for (int i = 0; i < depth; ++i)
    text += "</array>";
  return text;
}

TEST(PropertyListTest, AnswersTheTopLevelStringOfAKey) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> value;
  };
  // In "nested only" the key sits in an inner dict and must not be found. "after nested" checks
  // that skipping an array holding a dict resumes at the next top-level key. "text after the list"
  // and "unclosed" check that the whole document must be consumed and closed.
  const Case kCases[] = {
      {"present", List("<key>CFBundleName</key><string>Driver</string>\n"
                       "<key>CFBundleShortVersionString</key>\n<string>1.10</string>\n"),
       "1.10"},
      {"nested only", List("<key>Inner</key><dict><key>CFBundleShortVersionString</key>"
                           "<string>9.9</string></dict>\n<key>Other</key><string>x</string>"),
       std::nullopt},
      {"after nested", List("<key>Inner</key><array><dict><key>CFBundleShortVersionString</key>"
                            "<string>9.9</string></dict><integer>3</integer></array>"
                            "<key>CFBundleShortVersionString</key><string>2.0</string>"),
       "2.0"},
      {"entities", List("<key>CFBundleShortVersionString</key>"
                        "<string>1.0 &lt;b&gt; &amp;&quot;&apos; &#x4E2D;&#25991; <![CDATA[<x>]]></string>"),
       "1.0 <b> &\"' \xE4\xB8\xAD\xE6\x96\x87 <x>"},
      {"comment inside", List("<!-- c --><key>CFBundleShortVersionString</key><!-- d -->"
                              "<string>1<!-- e -->.2</string>"),
       "1.2"},
      {"empty string", List("<key>CFBundleShortVersionString</key><string/>"), ""},
      {"not a string", List("<key>CFBundleShortVersionString</key><integer>3</integer>"),
       std::nullopt},
      {"missing key", List("<key>CFBundleName</key><string>Driver</string>"), std::nullopt},
      {"binary list", "bplist00\xd1\x01\x02", std::nullopt},
      {"unclosed", List("<key>CFBundleShortVersionString</key><string>1.0</string>")
                       .substr(0, 200), std::nullopt},
      {"mismatched", List("<key>CFBundleShortVersionString</key><string>1.0</strong>"),
       std::nullopt},
      {"unknown entity", List("<key>CFBundleShortVersionString</key><string>&nbsp;</string>"),
       std::nullopt},
      {"text after the list", List("<key>CFBundleShortVersionString</key><string>1</string>") + "x",
       std::nullopt},
      {"top is an array", "<plist><array><string>1</string></array></plist>", std::nullopt},
      {"deep nesting", List("<key>A</key>" + Nested(100) +
                            "<key>CFBundleShortVersionString</key><string>1</string>"),
       std::nullopt},
      {"nesting within the limit", List("<key>A</key>" + Nested(60) +
                                        "<key>CFBundleShortVersionString</key><string>1</string>"),
       "1"},
  };
  // SCOPED_TRACE adds the case label to any failure message.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.value, PropertyListString(c.text, kKey));
  }
}

class PropertyListFileTest : public base::test::TempDirTest {};

TEST_F(PropertyListFileTest, FilesAboveTheLimitAndMissingOnesAnswerNothing) {
  const std::string small = List("<key>CFBundleShortVersionString</key><string>1.2</string>");
  // The same list padded with a comment to 2 MiB.
  std::string large = small;
  large.insert(large.find("<plist"), "<!-- " + std::string(2 * 1024 * 1024, 'x') + " -->");
  ASSERT_TRUE(base::WriteFile(Path("small.plist"), small));
  ASSERT_TRUE(base::WriteFile(Path("large.plist"), large));
  EXPECT_EQ("1.2", ReadPropertyListString(Path("small.plist").value(), kKey));
  EXPECT_EQ(std::nullopt, ReadPropertyListString(Path("large.plist").value(), kKey));
  EXPECT_EQ("1.2", PropertyListString(large, kKey));  // only the size refused it
  EXPECT_EQ(std::nullopt, ReadPropertyListString(Path("missing.plist").value(), kKey));
}

}  // namespace
}  // namespace host
