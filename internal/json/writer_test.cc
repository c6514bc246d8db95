/*
 * Pins the exact bytes that the JSON writer and its string quoting append to a buffer. The quoting
 * tests walk a table of inputs and the literals they must become, then slide each special
 * character through a long plain run. The writer tests drive one Writer through nested calls and
 * compare the finished text, so the commas are checked along with the values. The last test
 * reaches the writer through the ToJson overloads for optionals and vectors.
 */
#include "internal/json/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tracker::json {
namespace {

using std::string_literals::operator""s;

struct EscapeCase {
  std::string in;
  std::string want;  // the literal, quotes included
};

TEST(AppendQuoted, EscapesForHtmlAndKeepsEverythingElse) {
  // The s suffix keeps the bytes after a leading NUL, where a bare literal would convert to an
  // empty string. U+2027 and U+202A are the neighbours of the two escaped separators and must pass
  // unchanged.
  const EscapeCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"<b>Tom & Jerry</b>", R"("\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\x00\x01\x08\x0c\x1f"s, R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f/'", "\"\x7f/'\""},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},
      {"é ключ 名前 😀 \uFFFD", "\"é ключ 名前 😀 \uFFFD\""},
      {"\xff", R"("\ufffd")"},
      {"a\xe2\x82z", R"("a\ufffd\ufffdz")"},                  // cut-short sequence: one per byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // an encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // an overlong form
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\x80<\xbf", R"("\ufffd\u003c\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out = "prefix:";
    AppendQuoted(out, c.in);
    EXPECT_EQ(out, "prefix:" + c.want) << c.in;
  }
}

TEST(AppendQuoted, FindsWhatNeedsEscapingAtEveryPlaceOfALongText) {
  // Long plain runs are checked many bytes at a time: each place must count.
  const EscapeCase specials[] = {
      {"\"", R"(\")"},    {"\\", R"(\\)"},         {"<", R"(\u003c)"},    {">", R"(\u003e)"},
      {"&", R"(\u0026)"}, {"\n", R"(\n)"},         {"\x1f", R"(\u001f)"}, {"\xff", R"(\ufffd)"},
      {"é", "é"},         {"\u2028", R"(\u2028)"}, {"\x7f", "\x7f"},
  };
  for (const auto& special : specials) {
    // A one-byte special makes a text of 41 bytes: two loads of sixteen and a rest of 9. At place
    // 35 both loads pass, the load of the last sixteen bytes fails, and the search walks from 32
    // to 35.
    for (size_t place = 0; place < 40; ++place) {
      const std::string before(place, 'a');
      const std::string after(40 - place, 'b');
      std::string out;
      AppendQuoted(out, before + special.in + after);
      EXPECT_EQ(out, "\"" + before + special.want + after + "\"") << place;
    }
  }
}

TEST(Writer, SeparatesMembersAndElements) {
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Key("id");
  // This and INT64_MIN below take 20 characters each, all the room that PutNumber gives to_chars.
  w.Uint(UINT64_MAX);
  w.Key("delta");
  w.Int(INT64_MIN);
  w.Key("zero");
  w.Int(0);
  w.Key("list");
  w.BeginArray();
  w.Int(-7);
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.Bool(true);
  w.Bool(false);
  w.Null();
  w.EndArray();
  // The angle brackets make the literal overload of Key hand over to the escaping one.
  w.Key("<key>");
  w.String("v");
  w.Key("nested");
  w.Encoded(R"({"a":1})");
  w.Key("created");
  // 12:34:56 UTC, shown three hours later under its offset; the 120000000 nanoseconds shorten to
  // .12.
  w.Timestamp({1709210096, 120000000, 3 * 3600});
  w.EndObject();
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(out, R"({"id":18446744073709551615,"delta":-9223372036854775808,"zero":0,)"
                 R"("list":[-7,{},[],true,false,null],"\u003ckey\u003e":"v","nested":{"a":1},)"
                 R"("created":"2024-02-29T15:34:56.12+03:00"})");
}

TEST(Writer, AppendsToWhatTheBufferHolds) {
  std::string out = R"({"data":)";
  Writer w(out);
  ToJson(w, std::vector<uint32_t>{1, 2, 3});
  EXPECT_EQ(out, R"({"data":[1,2,3])");
}

TEST(Writer, AnUnwritableTimestampFailsTheEncoding) {
  std::string out;
  Writer w(out);
  w.BeginArray();
  w.Timestamp({253402300800, 0, 0});  // 10000-01-01T00:00:00Z
  // Timestamp returns before its closing quote here, so only the flag is checked, not the text.
  EXPECT_FALSE(w.ok());
}

TEST(ToJson, OptionalsAndLists) {
  std::string out;
  Writer w(out);
  w.BeginArray();
  ToJson(w, std::optional<std::string>());
  // An optional that holds an empty string is a value and gives "", not null.
  ToJson(w, std::optional<std::string>(""));
  ToJson(w, std::vector<std::string>{});
  ToJson(w, std::vector<std::optional<uint32_t>>{7, std::nullopt});
  ToJson(w, std::nullopt);
  w.EndArray();
  EXPECT_EQ(out, R"([null,"",[],[7,null],null])");
}

}  // namespace
}  // namespace tracker::json
