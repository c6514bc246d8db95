/*
 * Pins down what DecodeStrict accepts, what it stores and the exact text of its errors. Most tests
 * decode into a SampleDTO, whose Decode binds JSON keys to its own members. The failure tests list
 * bodies with their expected messages and hand them to ExpectFailures, while the later tests
 * decode valid bodies and compare the members. The nullable number is tested with a field table of
 * its own.
 */
#include "internal/json/reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tracker::json {
namespace {

using std::string_literals::operator""s;

// A record with one field of every kind.
struct SampleDTO {
  std::string name;
  std::optional<std::string> title;
  uint32_t status_id = 0;
  std::optional<uint32_t> position;
  std::vector<uint32_t> positions;

  // The table holds pointers to this record's members, so values land in them directly. Nothing is
  // reset first: a second call on the same record starts from what the earlier one left, which the
  // test of duplicates and nulls relies on.
  Result<void> Decode(std::string_view body) {
    const std::array<Field, 5> fields = {{{"name", &name},
                                          {"title", &title},
                                          {"status_id", &status_id},
                                          {"position", &position},
                                          {"positions", &positions}}};
    return DecodeStrict(body, "SampleDTO", fields);
  }
};

// A body that must be refused and the whole message it must give, not just a part of it.
struct FailureCase {
  std::string body;
  std::string message;
};

void ExpectFailures(std::span<const FailureCase> cases) {
  for (const auto& c : cases) {
    // A new record for each case keeps a body that filled some fields before failing from
    // affecting the next one.
    SampleDTO record;
    auto decoded = record.Decode(c.body);
    // The message may be read only once a failure is certain, hence the ASSERT: a body that is
    // wrongly accepted ends the list there, while a wrong message lets the remaining cases run.
    ASSERT_FALSE(decoded.has_value()) << c.body;
    EXPECT_EQ(decoded.error().message, c.message) << c.body;
  }
}

// A body that ends where a key or a text value should begin.
const std::string kEndOfString = "json: string unexpected end of JSON input";

// The first character after the blanks decides: "{" opens the record, "n" must go on as null, and
// anything else is refused by naming that character.
TEST(DecodeStrict, RefusesBodiesThatAreNoObject) {
  // A form feed is not one of the skipped blanks. A byte order mark is refused at its first byte,
  // 0xEF, which the message shows as the character U+00EF. A null cut short names no character,
  // but "nulx" names the x that broke it.
  const FailureCase cases[] = {
      {"", "EOF"},
      {" \t\r\n ", "EOF"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[]", "invalid character '[' looking for beginning of value"},
      {"\"name\"", "invalid character '\"' looking for beginning of value"},
      {"-1", "invalid character '-' looking for beginning of value"},
      {"true", "invalid character 't' looking for beginning of value"},
      {",{}", "invalid character ',' looking for beginning of value"},
      {"\f{}", "invalid character '\f' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character '\u00EF' looking for beginning of value"},
      {"n", "json: invalid character as null"},
      {"nul", "json: invalid character as null"},
      {"nulx", "json: invalid character x as null"},
      {"none", "json: invalid character o as null"},
  };
  ExpectFailures(cases);
}

// Faults in the object's own structure, with members that are otherwise valid. After a member only
// "}" or a comma may follow, and after a comma another key must come, so a trailing comma fails on
// the "}" behind it.
TEST(DecodeStrict, RefusesBrokenObjects) {
  // In the body with 01, the number ends after its leading 0, so the 1 is found where a comma
  // should be and the fault is reported as a missing comma. An unknown escape in a key gives the
  // same message as a key that is cut off.
  const FailureCase cases[] = {
      {"{", kEndOfString},
      {"{ ", kEndOfString},
      {"{name:1}", "invalid character 'n' looking for beginning of value"},
      {"{'name':1}", "invalid character ''' looking for beginning of value"},
      {R"({"name")", "expected colon after object key"},
      {R"({"name" "x"})", "expected colon after object key"},
      {R"({"name"="x"})", "expected colon after object key"},
      {R"({"name":"x")", "expected comma after object element"},
      {R"({"name":"x" )", "expected comma after object element"},
      {R"({"name":"x" "status_id":1})", "expected comma after object element"},
      {R"({"name":"x"])", "expected comma after object element"},
      {R"({"status_id":1)", "expected comma after object element"},
      {R"({"status_id":01})", "expected comma after object element"},
      {R"({"positions":[1])", "expected comma after object element"},
      {R"({"name":"x",})", "invalid character '}' looking for beginning of value"},
      {R"({"name":"x",)", kEndOfString},
      {R"({"na)", "json: string unexpected end of JSON input"},
      {R"({")", "json: string unexpected end of JSON input"},
      {R"({"na\)", "json: string unexpected end of JSON input"},
      {R"({"n\qme":"x"})", "json: string unexpected end of JSON input"},
  };
  ExpectFailures(cases);
}

// The key is looked up as soon as its colon is read, before its value. Unfinished or very deeply
// nested values behind an unknown key therefore still give the unknown-key message.
TEST(DecodeStrict, RefusesUnknownKeysQuotedAsSent) {
  const FailureCase cases[] = {
      {R"({"nam":"x"})", R"(json: unknown field "nam")"},
      {R"({"names":"x"})", R"(json: unknown field "names")"},
      {R"({"Names":"x"})", R"(json: unknown field "Names")"},
      {R"({"":1})", R"(json: unknown field "")"},
      {R"({"name":"x","id":1})", R"(json: unknown field "id")"},
      {R"({"nam":)", R"(json: unknown field "nam")"},
      {R"({"nam":tru)", R"(json: unknown field "nam")"},
      {R"({"a\"b\\c":1})", R"(json: unknown field "a\\\"b\\\\c")"},
      {R"({"\u006eam":1})", R"(json: unknown field "\\u006eam")"},
      {"{\"x\ty\":1}", R"(json: unknown field "x\ty")"},
      {"{\"\xff\":1}", R"(json: unknown field "\xff")"},
      {R"({"ключ":1})", R"(json: unknown field "ключ")"},
      {R"({"extra":{"a":[1,{"b":null}]},"name":"x"})", R"(json: unknown field "extra")"},
      {"{\"deep\":" + std::string(100000, '['), R"(json: unknown field "deep")"},
  };
  ExpectFailures(cases);
}

// The first character of the value selects the error, so an unfinished object or 100000 open
// brackets is a type mismatch without being read further. Numbers, objects and arrays are
// mismatches, while true and false count as an invalid beginning of a value.
TEST(DecodeStrict, RefusesWrongValuesForText) {
  // The body with "NAME" expects SampleDTO.name, because the message takes the key from the field
  // table and not from the body. The title cases show that optional text gives the same errors as
  // plain text, including the type name string.
  const FailureCase cases[] = {
      {R"({"name":)", kEndOfString},
      {R"({"name": )", kEndOfString},
      {R"({"name":"x)", "json: string unexpected end of JSON input"},
      {R"({"name":"x\)", "json: string unexpected end of JSON input"},
      {R"({"name":"\u12)", "json: string unexpected end of JSON input"},
      {R"({"name":"\x"})", "json: string unexpected end of JSON input"},
      {R"({"name":"\u12g4"})", "json: string unexpected end of JSON input"},
      {R"({"name":"\U0041"})", "json: string unexpected end of JSON input"},
      {R"({"name":true})", "invalid character 't' looking for beginning of value"},
      {R"({"name":tru})", "invalid character 't' looking for beginning of value"},
      {R"({"name":false})", "invalid character 'f' looking for beginning of value"},
      {R"({"name":})", "invalid character '}' looking for beginning of value"},
      {R"({"name":'x'})", "invalid character ''' looking for beginning of value"},
      {R"({"name":nil})", "json: invalid character i as null"},
      {R"({"name":1})", "json: cannot unmarshal number into field SampleDTO.name of type string"},
      {R"({"name":-1})", "json: cannot unmarshal number into field SampleDTO.name of type string"},
      {R"({"NAME":1e999})",
       "json: cannot unmarshal number into field SampleDTO.name of type string"},
      {R"({"name":{}})", "json: cannot unmarshal object into field SampleDTO.name of type string"},
      {R"({"name":{"a":)",
       "json: cannot unmarshal object into field SampleDTO.name of type string"},
      {R"({"name":["x"]})",
       "json: cannot unmarshal array into field SampleDTO.name of type string"},
      {"{\"name\":" + std::string(100000, '['),
       "json: cannot unmarshal array into field SampleDTO.name of type string"},
      {R"({"title":true})", "invalid character 't' looking for beginning of value"},
      {R"({"title":"x)", kEndOfString},
      {R"({"title":2})", "json: cannot unmarshal number into field SampleDTO.title of type string"},
      {R"({"title":[]})", "json: cannot unmarshal array into field SampleDTO.title of type string"},
  };
  ExpectFailures(cases);
}

// A number is first taken whole, with any sign, fraction and exponent, and then checked, so the
// message can show all of it. Anything that is not a number is named by its first character alone:
// "1" in quotes is reported as a single quote mark.
TEST(DecodeStrict, RefusesWrongValuesForNumbers) {
  // Both tails name the type uint32, though position is optional: the two kinds of field share one
  // number reader.
  const std::string status_id = " into field SampleDTO.status_id of type uint32";
  const std::string position = " into field SampleDTO.position of type uint32";
  // 4294967296 is one more than 32 bits can hold and fails the range check. 18446744073709551616
  // has 20 digits and is refused by the limit of 10 digits, before the 64-bit sum could overflow.
  // -0 is refused because the sign is not a digit, whatever the value.
  const FailureCase cases[] = {
      {R"({"status_id":)", "json: number(unsigned integer) unexpected end of JSON input"},
      {R"({"status_id": )", "json: number(unsigned integer) unexpected end of JSON input"},
      {R"({"position":)", "json: number(unsigned integer) unexpected end of JSON input"},
      {R"({"status_id":-1})", "json: cannot unmarshal number -1" + status_id},
      {R"({"status_id":-0})", "json: cannot unmarshal number -0" + status_id},
      {R"({"status_id":-})", "json: cannot unmarshal number -" + status_id},
      {R"({"status_id":4294967296})", "json: cannot unmarshal number 4294967296" + status_id},
      {R"({"status_id":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709551616" + status_id},
      {R"({"status_id":1.5})", "json: cannot unmarshal number 1.5" + status_id},
      {R"({"status_id":1.0})", "json: cannot unmarshal number 1.0" + status_id},
      {R"({"status_id":1.})", "json: cannot unmarshal number 1." + status_id},
      {R"({"status_id":1e3})", "json: cannot unmarshal number 1e3" + status_id},
      {R"({"status_id":2E+1})", "json: cannot unmarshal number 2E+1" + status_id},
      {R"({"status_id":1e)", "json: cannot unmarshal number 1e" + status_id},
      {R"({"status_id":"1"})", "json: cannot unmarshal number \"" + status_id},
      {R"({"status_id":true})", "json: cannot unmarshal number t" + status_id},
      {R"({"status_id":false})", "json: cannot unmarshal number f" + status_id},
      {R"({"status_id":{}})", "json: cannot unmarshal number {" + status_id},
      {R"({"status_id":[1]})", "json: cannot unmarshal number [" + status_id},
      {R"({"status_id":})", "json: cannot unmarshal number }" + status_id},
      {R"({"status_id":nul})", "json: invalid character } as null"},
      {R"({"position":-1})", "json: cannot unmarshal number -1" + position},
      {R"({"position":"7"})", "json: cannot unmarshal number \"" + position},
  };
  ExpectFailures(cases);
}

// Two kinds of message meet here. Faults of the list itself, such as a missing bracket or comma,
// speak of a slice, while a bad element gives the same errors as a single number, under the key of
// the list.
TEST(DecodeStrict, RefusesWrongValuesForLists) {
  const std::string element = " into field SampleDTO.positions of type uint32";
  // After "[" or a comma an element is expected, so a body that ends there gives the number
  // message, and [1,] reports the "]" as a bad number. A bare 1 in place of a list is a mismatch
  // with type []uint32. Nested brackets fail at the second one, however many follow.
  const FailureCase cases[] = {
      {R"({"positions":)", "json: slice unexpected end of JSON input"},
      {R"({"positions":"1,2"})", "json: slice unexpected end of JSON input"},
      {R"({"positions":{}})", "json: slice unexpected end of JSON input"},
      {R"({"positions":true})", "json: slice unexpected end of JSON input"},
      {R"({"positions":false})", "json: slice unexpected end of JSON input"},
      {R"({"positions":[1,2)", "json: slice unexpected end of JSON input"},
      {R"({"positions":[1 2]})", "json: slice unexpected end of JSON input"},
      {R"({"positions":[1}})", "json: slice unexpected end of JSON input"},
      {R"({"positions":[)", "json: number(unsigned integer) unexpected end of JSON input"},
      {R"({"positions":[1,)", "json: number(unsigned integer) unexpected end of JSON input"},
      {R"({"positions":1})",
       "json: cannot unmarshal number into field SampleDTO.positions of type []uint32"},
      {R"({"positions":-1})",
       "json: cannot unmarshal number into field SampleDTO.positions of type []uint32"},
      {R"({"positions":[1,]})", "json: cannot unmarshal number ]" + element},
      {R"({"positions":[-1]})", "json: cannot unmarshal number -1" + element},
      {R"({"positions":[4294967296]})", "json: cannot unmarshal number 4294967296" + element},
      {R"({"positions":["1"]})", "json: cannot unmarshal number \"" + element},
      {R"({"positions":[[1]]})", "json: cannot unmarshal number [" + element},
      {"{\"positions\":" + std::string(100000, '['), "json: cannot unmarshal number [" + element},
  };
  ExpectFailures(cases);
}

// Decoding stops at the end of the first value, so even a broken second object behind it is no
// error. A top-level null counts as a record without keys and leaves the members at their
// defaults.
TEST(DecodeStrict, AcceptsAnEmptyRecordAndIgnoresWhatFollowsTheValue) {
  const std::string bodies[] = {"null", "{}", " \n{ }\t", "{}{", "null, and more", "{} trailing"};
  for (const auto& body : bodies) {
    SampleDTO record;
    EXPECT_TRUE(record.Decode(body).has_value()) << body;
    EXPECT_EQ(record.name, "");
    EXPECT_EQ(record.status_id, 0u);
    EXPECT_FALSE(record.position.has_value());
    EXPECT_TRUE(record.positions.empty());
  }
}

TEST(DecodeStrict, FillsFieldsWithKeysInAnyLetterCase) {
  SampleDTO record;
  ASSERT_TRUE(record
                  .Decode(R"( { "NAME" : "first" , "Status_ID" : 4294967295 ,
                                "pOsItIoN":0, "positions":[ 3 , 0,1 ] } and then {"name":1})")
                  .has_value());
  // The text behind the object holds a name of 1, which would be a type mismatch if it were read.
  EXPECT_EQ(record.name, "first");
  // This is the largest value that fits 32 bits, the one just below the smallest refused above.
  EXPECT_EQ(record.status_id, 4294967295u);
  // The comparison also fails when position is absent, so it shows that a 0 that was sent is kept
  // apart from a missing key.
  EXPECT_EQ(record.position, 0u);
  EXPECT_EQ(record.positions, (std::vector<uint32_t>{3, 0, 1}));
}

TEST(DecodeStrict, LaterDuplicatesWinAndNullClearsOnlyOptionalsAndLists) {
  SampleDTO record;
  ASSERT_TRUE(record
                  .Decode(R"({"name":"a","name":"b","status_id":1,"status_id":2,"title":"t",)"
                          R"("position":7,"positions":[1,2,3],"positions":[9]})")
                  .has_value());
  EXPECT_EQ(record.name, "b");
  EXPECT_EQ(record.status_id, 2u);
  EXPECT_EQ(record.position, 7u);
  // The list is emptied before each fill: the second key leaves 9 alone, not 1, 2, 3, 9.
  EXPECT_EQ(record.positions, std::vector<uint32_t>{9});
  EXPECT_EQ(record.title, "t");

  // The same record is decoded again, so each null meets a value set above. Name and status_id
  // must keep theirs, while title, position and the list lose them.
  ASSERT_TRUE(record
                  .Decode(R"({"name":null,"status_id":null,"position":null,"positions":null,)"
                          R"("title":null})")
                  .has_value());
  EXPECT_EQ(record.name, "b");
  EXPECT_FALSE(record.title.has_value());
  EXPECT_EQ(record.status_id, 2u);
  EXPECT_FALSE(record.position.has_value());
  EXPECT_TRUE(record.positions.empty());

  // A null inside the list counts as 0 and keeps its place. Empty text, unlike null, does replace
  // the name "b", and it makes title present but empty.
  ASSERT_TRUE(record.Decode(R"({"positions":[null,5],"name":"","title":""})").has_value());
  EXPECT_EQ(record.positions, (std::vector<uint32_t>{0, 5}));
  EXPECT_EQ(record.name, "");
  EXPECT_EQ(record.title, "");
}

// Escapes must come in valid surrogate pairs and raw bytes must be valid UTF-8. What breaks either
// rule is replaced by U+FFFD instead of failing the body.
TEST(DecodeStrict, DecodesTextEscapesAndReplacesInvalidUtf8) {
  struct TextCase {
    std::string literal;  // between the quotes of a "name" value
    // The zero byte is written with the s suffix, since a plain literal would end at it and
    // compare as empty text.
    std::string want;
  };
  // The pair d83d, de00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. Half a pair gives one
  // U+FFFD, and what follows is decoded afresh, so d83d, d83d, de00 gives U+FFFD and then the
  // character. In the invalid UTF-8 cases each bad byte gets its own U+FFFD: the cut-off sequence
  // e2 82 gives two. Raw tabs and control bytes inside the quotes are kept.
  const TextCase cases[] = {
      {R"(a\"b\\c\/d\be\ff\ng\rh\ti)", "a\"b\\c/d\be\ff\ng\rh\ti"},
      {R"(\u0041\u00e9\u043a\u2028)", "A\u00e9\u043a\u2028"},
      {R"(\u0000)", "\0"s},
      {R"(\ud83d\ude00)", "\U0001F600"},
      {R"(\uD83D\uDE00)", "\U0001F600"},
      {R"(\ud83d)", "\uFFFD"},
      {R"(\ude00)", "\uFFFD"},
      {R"(\ud83dx)", "\uFFFDx"},
      {R"(\ud83d\u0041)", "\uFFFDA"},
      {R"(\ud83d\ud83d\ude00)", "\uFFFD\U0001F600"},
      {"<b>&amp;</b> ключ 😀", "<b>&amp;</b> ключ 😀"},
      {"tab\there\x01", "tab\there\x01"},
      {"\xff", "\uFFFD"},
      {"a\xe2\x82z", "a\uFFFD\uFFFDz"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},
      {"\xe2\x82", "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SampleDTO record;
    ASSERT_TRUE(record.Decode("{\"name\":\"" + c.literal + "\"}").has_value()) << c.literal;
    EXPECT_EQ(record.name, c.want) << c.literal;
  }
}

TEST(DecodeStrict, MatchesKeysAfterResolvingEscapes) {
  SampleDTO record;
  ASSERT_TRUE(record.Decode(R"({"n\u0061me":"x","status\u005fID":3})").has_value());
  EXPECT_EQ(record.name, "x");
  EXPECT_EQ(record.status_id, 3u);
}

// SampleDTO has no nullable member, so this test binds a single field itself and uses the record
// name just for the message.
TEST(DecodeStrict, NullableNumberTellsNullFromAMissingKey) {
  struct Case {
    std::string body;
    // The outer optional tells whether the key was sent, the inner one whether it held a number.
    NullableUint32 expected;
  };
  // A bare nullopt leaves the outer optional empty, while an empty inner optional stands for a
  // null that was sent. In the last body the later null replaces the 7 and must not look like a
  // missing key.
  const Case cases[] = {
      {"{}", std::nullopt},
      {R"({"assignee_id":null})", std::optional<uint32_t>()},
      {R"({"assignee_id":7})", std::optional<uint32_t>(7)},
      {R"({"assignee_id":7,"assignee_id":null})", std::optional<uint32_t>()},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that each body starts from the missing state; otherwise the
    // value of an earlier case would remain when a key is not sent.
    NullableUint32 assignee;
    const std::array<Field, 1> fields = {{{"assignee_id", &assignee}}};
    ASSERT_TRUE(DecodeStrict(c.body, "SampleDTO", fields)) << c.body;
    EXPECT_EQ(assignee, c.expected) << c.body;
  }
  NullableUint32 assignee;
  const std::array<Field, 1> fields = {{{"assignee_id", &assignee}}};
  // A number in quotes is refused here too, named by its opening quote and with the type uint32,
  // as for the plain number fields.
  EXPECT_EQ(DecodeStrict(R"({"assignee_id":"7"})", "SampleDTO", fields).error().message,
            "json: cannot unmarshal number \" into field SampleDTO.assignee_id of type uint32");
}

}  // namespace
}  // namespace tracker::json
