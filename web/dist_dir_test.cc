/*
 * Compares the files returned by DistDir() with the dist directory on disk, which must already be
 * built when the tests run. One test covers order and path prefix, another compares names and
 * bytes in both directions, and the last looks for markup in the index page.
 */
#include "web/dist_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kDistDir = fs::path(TRACKER_WEB_DIR) / "dist";

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DistDirTest, IsSortedByPathUnderDist) {
  const auto files = tracker::web::DistDir();
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  for (const auto& file : files) {
    EXPECT_TRUE(file.path.starts_with("dist/")) << file.path;
  }
}

TEST(DistDirTest, HoldsEveryBuiltFileByteForByte) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(kDistDir)) {
    if (entry.is_regular_file()) {
      on_disk.insert("dist/" + entry.path().lexically_relative(kDistDir).generic_string());
    }
  }
  std::set<std::string> embedded;
  for (const auto& file : tracker::web::DistDir()) {
    embedded.insert(std::string(file.path));
    // substr(5) drops "dist/", so "dist/index.html" is read from kDistDir / "index.html".
    EXPECT_EQ(file.content, ReadFile(kDistDir / file.path.substr(5))) << file.path;
  }
  // Set equality catches files missing on either side, including empty ones the content check
  // would pass.
  EXPECT_EQ(embedded, on_disk);
}

TEST(DistDirTest, IndexPageLoadsTheEntryModule) {
  const auto files = tracker::web::DistDir();
  const auto index = std::find_if(files.begin(), files.end(),
                                  [](const auto& file) { return file.path == "dist/index.html"; });
  // ASSERT stops here, before index is dereferenced below.
  ASSERT_NE(index, files.end());
  EXPECT_NE(index->content.find("<div id=\"app\"></div>"), std::string_view::npos);
  // The match ends at "index-", leaving the rest of the file name open.
  EXPECT_NE(index->content.find("<script type=\"module\" crossorigin src=\"/assets/index-"),
            std::string_view::npos);
}

}  // namespace
