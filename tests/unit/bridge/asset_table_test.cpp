/*
 * Pins the lookup and decompression behaviour of AssetTable. Cases that use embedded_assets() fix
 * the content of the shipped page, while a table made by AssetFixture covers several keys at once.
 * A load answers in two layers: an empty optional means that no such key exists, and the result
 * inside it holds either the decompressed text or the error. Damaged streams are given straight to
 * brotli_decompress, with no table in between.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "src/settings/asset_table.h"
#include "tests/unit/bridge/brotli_fixture.h"

namespace qorva::settings {
namespace {

TEST(AssetKey, PutsOneSlashInFrontUnlessPresent) {
  EXPECT_EQ(asset_key("index.html"), "/index.html");
  EXPECT_EQ(asset_key("/index.html"), "/index.html");
  // A key that already starts with a slash is left as it is, so both slashes stay here, while the
  // empty path below turns into a lone slash.
  EXPECT_EQ(asset_key("//x"), "//x");
  EXPECT_EQ(asset_key(""), "/");
}

TEST(EmbeddedAssets, ShipsOnlyTheConnectingPage) {
  const AssetTable& table = embedded_assets();
  ASSERT_EQ(table.assets.size(), 1u);
  EXPECT_EQ(table.assets[0].key, "/index.html");
  // 343 is the decompressed size checked further down, so a blob of that size or more would mean
  // that compression gained nothing.
  EXPECT_LT(table.assets[0].compressed.size(), 343u);
  EXPECT_TRUE(table.global_script_hashes.empty());
  EXPECT_TRUE(table.page_hashes.empty());

  auto page = table.load("/index.html");
  ASSERT_TRUE(page.has_value());
  ASSERT_TRUE(page->has_value()) << page->error().message;
  // One dereference opens the optional and the other the result, which is why both are asserted
  // first.
  const std::string& html = **page;
  EXPECT_EQ(html.size(), 343u);
  // The three line feeds follow the title, the opening body tag and the closing html tag, so the
  // paragraph shares its line with the closing tags.
  EXPECT_EQ(std::count(html.begin(), html.end(), '\n'), 3);
  EXPECT_TRUE(html.ends_with("</body></html>\n"));
  EXPECT_TRUE(html.starts_with("<!doctype html><html lang=\"vi\">"));
  EXPECT_NE(html.find("<title>QORVA Studio</title>\n"), std::string::npos);
  EXPECT_NE(html.find("<body style=\"background:#07070b;color:#eee;font:16px system-ui;display:grid;"
                      "place-items:center;height:100vh;margin:0\">\n"),
            std::string::npos);
  EXPECT_NE(html.find("<p>QORVA Studio đang kết nối… Nếu trang không mở, hãy kiểm tra mạng (hoặc "
                      "server thử ở localhost:8080).</p>"),
            std::string::npos);
}

TEST(EmbeddedAssets, KeysCompareBytesCaseSensitively) {
  const AssetTable& table = embedded_assets();
  EXPECT_NE(table.find("/index.html"), nullptr);
  // The first miss shows that lookup does not add the slash that asset_key() would. The longer and
  // shorter names rule out a prefix match in either direction.
  for (const char* miss : {"index.html", "/Index.html", "/index.html/", "/index.htm", ""}) {
    EXPECT_EQ(table.find(miss), nullptr) << miss;
    EXPECT_FALSE(table.load(miss).has_value()) << miss;
  }
}

TEST(AssetTableLoad, DecompressesEveryTimeAndFindsEachKey) {
  // The keys are listed out of order on purpose, since the fixture sorts them. The two rounds per
  // key show that a load leaves the compressed bytes intact for the next one.
  testing::AssetFixture fx({{"/b.js", "let b = 2;"}, {"/a.css", "a{}"}, {"/c/index.html", "<p>c"}});
  for (auto [key, want] : {std::pair{"/a.css", "a{}"}, {"/b.js", "let b = 2;"}, {"/c/index.html", "<p>c"}}) {
    for (int round = 0; round < 2; ++round) {
      auto got = fx.table.load(key);
      ASSERT_TRUE(got && *got) << key;
      EXPECT_EQ(**got, want);
    }
  }
}

TEST(BrotliDecompress, RefusesDamagedStreams) {
  const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01};
  EXPECT_FALSE(brotli_decompress(garbage).has_value());
  // A valid stream cut short.
  const auto& good = embedded_assets().assets[0].compressed;
  EXPECT_FALSE(brotli_decompress(good.first(good.size() / 2)).has_value());
  // Trailing bytes after a complete stream.
  std::vector<std::uint8_t> longer(good.begin(), good.end());
  // The stream before this byte is complete and valid, so a decoder that stopped at its end
  // without checking for leftover input would accept it.
  longer.push_back(0);
  EXPECT_FALSE(brotli_decompress(longer).has_value());
}

}  // namespace
}  // namespace qorva::settings
