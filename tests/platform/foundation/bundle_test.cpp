/*
 * Checks property list parsing and the bundle built on it, against real files in a temporary
 * directory per test. A test writes an Info.plist and resources through TempDir, opens the
 * directory with bundleWithPath, then queries keys or resource URLs. A bad Info.plist still yields
 * a bundle, with an empty dictionary and a warning on stderr, while a path that is no directory
 * yields none. Stderr capture has to surround bundleWithPath, since that is where the warning is
 * expected.
 */
#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/foundation/info_plist.h"

using foundation::Bundle;
using foundation::PlistDictionary;
using foundation::PlistValue;
using foundation::Url;

namespace {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place and creates the directory, so it needs a
    // writable string rather than a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "bundle_test.XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is on disk before write
    // returns. Binary mode keeps the bytes unchanged.
    std::ofstream(path_ / name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path path_;
};

// Wraps body in the XML header and plist root. The body goes in as it is, so callers pass markup
// and can pass broken markup on purpose.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">" +
         body + "</plist>\n";
}

TEST(InfoPlist, ReadsEveryValueType) {
  const auto result = foundation::parsePlistDictionary(
      plist("<dict><key>text</key><string>a b</string><key>empty</key><string></string>"
            "<key>integer</key><integer>-42</integer><key>real</key><real>1.5</real>"
            "<key>yes</key><true/><key>data</key><data>AAH/</data>"
            "<key>list</key><array><string>x</string><integer>1</integer></array>"
            "<key>nested</key><dict><key>k</key><string>v</string></dict></dict>"));
  ASSERT_TRUE(std::holds_alternative<PlistDictionary>(result));
  // The expected values pin the type as well as the content: -42 stays an integer, 1.5 a real, and
  // an empty string is still an entry. The data text AAH/ decodes to the bytes 00 01 FF.
  const PlistDictionary expected{
      {"text", "a b"},
      {"empty", ""},
      {"integer", std::int64_t{-42}},
      {"real", 1.5},
      {"yes", true},
      {"data", foundation::PlistData{0x00, 0x01, 0xFF}},
      {"list", foundation::PlistArray{"x", 1}},
      {"nested", PlistDictionary{{"k", "v"}}},
  };
  EXPECT_EQ(std::get<PlistDictionary>(result), expected);
}

TEST(InfoPlist, RejectsWhatIsNotADictionary) {
  // The inputs fail at different stages: no text, text that is not XML, a dict left open, and a
  // well-formed list whose root is an array.
  for (const std::string& text :
       {std::string(), std::string("not xml"), plist("<dict><key>a</key>"),
        plist("<array><string>a</string></array>")}) {
    EXPECT_TRUE(
        std::holds_alternative<foundation::PlistError>(foundation::parsePlistDictionary(text)))
        << text;
  }
}

TEST(Bundle, ReadsItsInformationDictionary) {
  TempDir dir;
  dir.write("Info.plist",
            plist("<dict><key>CustomChromecastReceiverId</key><string>ABCD1234</string>"
                  "<key>FacebookAppID</key><integer>7</integer></dict>"));
  // A readable Info.plist must load silently, so the captured text has to be empty.
  testing::internal::CaptureStderr();
  const auto bundle = Bundle::bundleWithPath(dir.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundlePath(), dir.path());
  EXPECT_EQ(bundle->bundleURL(), Url::fileUrl(dir.path().string()));
  // The lookup returns a pointer that is null for an absent key, so presence is asserted before
  // the value is dereferenced.
  ASSERT_TRUE(bundle->objectForInfoDictionaryKey("CustomChromecastReceiverId"));
  EXPECT_EQ(*bundle->objectForInfoDictionaryKey("CustomChromecastReceiverId"),
            PlistValue("ABCD1234"));
  EXPECT_EQ(*bundle->objectForInfoDictionaryKey("FacebookAppID"), PlistValue(7));
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("Missing"), nullptr);
}

TEST(Bundle, MissingOrMalformedInfoPlistGivesAnEmptyDictionaryAndOneWarning) {
  struct Case {
    const char* what;
    // With nullopt no file is written, which tells a missing Info.plist apart from one with bad
    // content.
    std::optional<std::string> infoPlist;
  };
  for (const Case& c : {Case{"missing", std::nullopt}, Case{"malformed", "<plist><dict><key>"},
                        Case{"array root", plist("<array/>")}}) {
    TempDir dir;
    if (c.infoPlist) dir.write("Info.plist", *c.infoPlist);
    testing::internal::CaptureStderr();
    const auto bundle = Bundle::bundleWithPath(dir.path());
    const std::string warnings = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bundle) << c.what;
    EXPECT_TRUE(bundle->infoDictionary().empty()) << c.what;
    // Counting newlines counts warnings, as each takes one line. The next check wants the
    // directory in it, so the reader can tell which bundle is affected.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << c.what << ": " << warnings;
    EXPECT_NE(warnings.find(dir.path().string()), std::string::npos) << warnings;
  }
}

TEST(Bundle, FindsAResourceByExactNameAndExtension) {
  TempDir dir;
  dir.write("Info.plist", plist("<dict/>"));
  dir.write("main.jsbundle", "// bundle");
  dir.write("main.js", "");
  dir.write("index.jsbundle", "");
  dir.write("README", "");
  const auto bundle = Bundle::bundleWithPath(dir.path());
  ASSERT_TRUE(bundle);

  // An extension is joined to the name with a dot, while an empty extension means the bare file
  // name, as with README.
  EXPECT_EQ(bundle->urlForResource("main", "jsbundle"),
            Url::fileUrl((dir.path() / "main.jsbundle").string()));
  EXPECT_EQ(bundle->urlForResource("README", ""), Url::fileUrl((dir.path() / "README").string()));
  // Each pair comes close to a real file but must miss: wrong case, a prefix, another extension,
  // or main without one although main.js exists. The wrong-case pairs must fail even on a file
  // system that ignores case.
  for (const auto& [name, extension] :
       std::vector<std::pair<std::string, std::string>>{{"main", "json"},
                                                        {"Main", "jsbundle"},
                                                        {"mai", "jsbundle"},
                                                        {"main", "JSBUNDLE"},
                                                        {"other", "jsbundle"},
                                                        {"", "jsbundle"},
                                                        {"main", ""}}) {
    EXPECT_FALSE(bundle->urlForResource(name, extension)) << name << "." << extension;
  }

  // Looked up on every call: a resource that appears later is found, one that goes is not.
  dir.write("late.txt", "");
  EXPECT_TRUE(bundle->urlForResource("late", "txt"));
  // This resource was found earlier in the test, so a remembered answer would show up here as a
  // stale URL.
  std::filesystem::remove(dir.path() / "main.jsbundle");
  EXPECT_FALSE(bundle->urlForResource("main", "jsbundle"));
}

// A regular file and an absent path both give no bundle, unlike a directory without an Info.plist,
// which still gives one.
TEST(Bundle, NeedsADirectory) {
  TempDir dir;
  dir.write("file", "");
  EXPECT_FALSE(Bundle::bundleWithPath(dir.path() / "file"));
  EXPECT_FALSE(Bundle::bundleWithPath(dir.path() / "absent"));
}

TEST(Bundle, MainBundleIsReplaceable) {
  TempDir dir;
  dir.write("Info.plist", plist("<dict/>"));
  const auto bundle = Bundle::bundleWithPath(dir.path());
  // The setter is static, so the change applies to the whole process and not just to this test.
  Bundle::setMainBundle(bundle);
  EXPECT_EQ(Bundle::mainBundle(), bundle);
}

}  // namespace
