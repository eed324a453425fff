// src/crypto knows nothing of JavaScript: none of its files includes one from src/host or a
// Node-API header. Its own library target makes such an include a compile error; this catches
// one that a merge of the two targets back into one would let through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef TAMBERLIN_SOURCE_DIR
#error "TAMBERLIN_SOURCE_DIR must name the repository's src folder"
#endif

namespace tamberlin {
namespace {

namespace fs = std::filesystem;

// Headers of Node-API and of what sits beneath it.
const char* const HOST_HEADERS[] = {"node_api.h", "node_api_types.h", "js_native_api.h", "js_native_api_types.h",
                                    "napi.h",     "node.h",           "v8.h",            "uv.h"};

// One line per include in text (from the file named `file`, in folder `folder` of the crypto
// tree whose root is `root`) that reaches outside: into a host folder, to a Node-API header, or
// a quoted one that is no file of the tree.
std::vector<std::string> outside_includes(const std::string& text, const std::string& file, const fs::path& folder,
                                          const fs::path& root) {
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<std::string> found;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::smatch m;
    if (!std::regex_search(line, m, include)) continue;
    const fs::path named = fs::path(m[2].str()).lexically_normal();
    bool outside = false;
    for (const fs::path& part : named)
      if (part == "host") outside = true;
    for (const char* header : HOST_HEADERS)
      if (named.filename() == header) outside = true;
    if (m[1] == "\"") {
      // Quoted names are looked up beside the file, then in the tree's root, the library's only
      // include folder; either way the file must be the tree's own.
      bool own = false;
      for (const fs::path& base : {folder, root}) {
        const fs::path candidate = (base / named).lexically_normal();
        const fs::path relative = candidate.lexically_relative(root);
        if (fs::is_regular_file(candidate) && !relative.empty() && *relative.begin() != "..") own = true;
      }
      if (!own) outside = true;
    }
    if (outside) found.push_back(file + ":" + std::to_string(number) + ": " + line);
  }
  return found;
}

const fs::path CRYPTO_ROOT = fs::path(TAMBERLIN_SOURCE_DIR) / "crypto";

TEST(CryptoIncludes, NothingFromTheHostOrNodeApi) {
  ASSERT_TRUE(fs::is_directory(CRYPTO_ROOT)) << CRYPTO_ROOT.string() << " is not visible to this test";
  int files = 0, includes = 0;
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(CRYPTO_ROOT)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    ASSERT_TRUE(in) << entry.path().string();
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    for (std::size_t at = content.find("#include"); at != std::string::npos; at = content.find("#include", at + 1))
      ++includes;
    const std::string name = entry.path().lexically_relative(CRYPTO_ROOT).generic_string();
    for (std::string& line : outside_includes(content, name, entry.path().parent_path(), CRYPTO_ROOT))
      found.push_back(std::move(line));
    ++files;
  }
  // A tree of a few files, or without includes, is the wrong folder rather than a clean one.
  EXPECT_GT(files, 20);
  EXPECT_GT(includes, 50);
  std::string listed;
  for (const std::string& line : found) listed += "\n  " + line;
  EXPECT_TRUE(found.empty()) << "src/crypto reaches outside:" << listed;
}

// The check itself, on lines written the ways an include can be: it must see each of these.
TEST(CryptoIncludes, TheCheckSeesEveryWayOut) {
  ASSERT_TRUE(fs::is_directory(CRYPTO_ROOT)) << CRYPTO_ROOT.string() << " is not visible to this test";
  struct Case {
    const char* line;
    bool outside;
    // The folder of the tree the line stands in, the root where empty.
    const char* folder = "";
  } cases[] = {
      {"#include \"gcm/gcm.h\"", false},
      {"#include \"gcm.h\"", false, "gcm"},
      {"#include \"../ct.h\"", false, "gcm"},
      {"#include \"../cpu/cpu.h\"", false, "ghash"},
      {"#include \"gcm.h\"", true},  // a file of a folder, named as if it stood at the root
      {"#include \"../../host/fault.h\"", true, "gcm"},
      {"#include \"../../lib.cc\"", true, "gcm"},
      {"#include <cstdint>", false},
      {"#include <immintrin.h>", false},
      {"#include \"./ct.h\"", false},
      {"#include \"host/fault.h\"", true},
      {"#include \"../host/fault.h\"", true},
      {"#include <host/fault.h>", true},
      {"  #  include \"host/messages.h\"  // indented", true},
      {"#include \"fault.h\"", true},  // found only on an include path that reaches src/host
      {"#include \"../lib.cc\"", true},
      {"#include \"crypto/gcm/gcm.h\"", true},  // src is not on the library's own include path
      {"#include <node_api.h>", true},
      {"#include \"js_native_api.h\"", true},
      {"#include <js_native_api_types.h>", true},
      {"#include <napi.h>", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outside_includes(c.line, "x.cc", CRYPTO_ROOT / c.folder, CRYPTO_ROOT).size(), c.outside ? 1u : 0u)
        << c.line << " in " << (*c.folder ? c.folder : "the root");
}

}  // namespace
}  // namespace tamberlin
