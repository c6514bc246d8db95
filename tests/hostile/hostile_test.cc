// Hostile requests against the running service: invalid UTF-8 and NUL bytes,
// huge numbers, deep nesting, 100k-element position lists, duplicate keys,
// ambiguous message framing and unusual request targets. Each gets a clear
// refusal, or the answer its form is documented to get; the refused ones change
// nothing stored, and the service answers normally after every one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace tracker::testing {
namespace {

constexpr std::string_view kDatabase = "hostile_test";

// A request with a body and its length, on a connection that closes after it.
std::string WithBody(std::string_view method, std::string_view target, std::string_view body) {
  // The length counts bytes, and the views are copied by their size, so a NUL inside the body is
  // sent and counted like any other byte.
  return std::string(method) + " " + std::string(target) +
         " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The target goes into the request line unescaped, which lets the cases place raw bytes, NULs or
// whole URLs there.
std::string Bare(std::string_view method, std::string_view target) {
  return std::string(method) + " " + std::string(target) +
         " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

// The error envelope around a message (quotes and backslashes escaped).
std::string Refusal(std::string_view message) {
  // Only quotes and backslashes are escaped. A message written as parsing "\xff" in a raw string
  // holds a literal backslash, so the expected JSON reads parsing \"\\xff\".
  std::string escaped;
  for (const char c : message) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return R"({"status":"Error","message":")" + escaped + "\",\"data\":null}\n";
}

// Requests refused with this body get plain text instead of the JSON envelope.
const std::string kBadRequest = "400 Bad Request\n";

// `count` ids: `id` repeated, then `last`.
std::string PositionList(int count, std::string_view id, std::string_view last) {
  std::string body = R"({"status_id":2,"positions":[)";
  // Starts at 1 because the last id is appended separately: a count of 3 with "1" and "9" gives
  // [1,1,9], and a count of 1 gives only the last id.
  for (int i = 1; i < count; ++i) body.append(id).append(",");
  return body.append(last).append("]}");
}

// A request in the smuggler's form: the body holds a second request that must never run.
std::string Smuggling(std::string_view framing) {
  // The body opens with an empty final chunk, "0\r\n\r\n". A server that goes by chunked framing
  // would end the first request after these 5 bytes and take the DELETE for the next one on the
  // connection. There is no Connection: close here, so nothing in the request itself rules out a
  // second one.
  return "POST /api/projects HTTP/1.1\r\nHost: localhost\r\n" + std::string(framing) +
         "\r\n\r\n0\r\n\r\nDELETE /api/projects/1 HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// One row of the refusal table: the raw bytes to send and the answer they must get. The name only
// labels failures.
struct RefusedCase {
  std::string name;
  std::string request;
  int status;
  // When empty, the body is not compared, as for the redirect with dot segments, where only the
  // status counts.
  std::string body;  // the whole answer body
};

// Requests containing a raw NUL are built with an explicit length, since a plain literal would be
// cut at the NUL. That length must follow every edit of the text: "/api/projects/1" is 15
// characters, 16 with its NUL. The expected messages are raw strings, so \xff is four visible
// characters there but a single byte in the request.
std::vector<RefusedCase> RefusedCases() {
  const std::string nested_arrays = std::string(100000, '[') + std::string(100000, ']');
  std::string nested_objects;
  // The objects are never closed, unlike the arrays above, yet the expected refusal names the
  // wrong type and not an unexpected end of input.
  for (int i = 0; i < 100000; ++i) nested_objects += R"({"a":)";
  // The numeric cases sit just past a limit: 18446744073709551616 is 2^64, 4294967296 is 2^32 and
  // 2147483648 is 2^31. The last fits the unsigned 32-bit range and is refused only when it is
  // encoded for the int4 column, hence the different message.
  return {
      {"InvalidUtf8InAPath", Bare("DELETE", "/api/projects/\xff\xfe"), 400,
       Refusal(R"(ParseUint: parsing "\xff\xfe": invalid syntax)")},
      {"EscapedInvalidUtf8InAPath", Bare("DELETE", "/api/projects/%ff"), 400,
       Refusal(R"(ParseUint: parsing "\xff": invalid syntax)")},
      {"InvalidUtf8NamingAFile", Bare("GET", "/\xff"), 500, "500 Internal Server Error\n"},
      {"EscapedNulInAPath", Bare("DELETE", "/api/projects/1%00"), 400,
       Refusal(R"(ParseUint: parsing "1\x00": invalid syntax)")},
      {"NulInTheTarget", Bare("DELETE", std::string("/api/projects/1\0", 16)), 400, kBadRequest},
      {"NulInTheMethod", Bare(std::string("DEL\0TE", 6), "/api/projects/1"), 400, kBadRequest},
      {"NulInAHeader",
       std::string("DELETE /api/projects/1 HTTP/1.1\r\nHost: local\0host\r\n\r\n", 53), 400,
       kBadRequest},
      {"InvalidUtf8InAKey", WithBody("POST", "/api/projects", "{\"\xff\":\"x\"}"), 400,
       Refusal(R"(json: unknown field "\xff")")},
      {"NulInAKey", WithBody("POST", "/api/statuses", std::string("{\"na\0me\":\"x\"}", 13)), 406,
       Refusal(R"(json: unknown field "na\x00me")")},
      {"EscapedNulInAText", WithBody("POST", "/api/projects", R"({"name":"a\u0000b"})"), 400,
       Refusal(R"(ERROR: invalid byte sequence for encoding "UTF8": 0x00 (SQLSTATE 22021))")},
      {"NulInAText", WithBody("POST", "/api/issues", std::string("{\"name\":\"a\0b\"}", 14)), 400,
       Refusal(R"(ERROR: invalid byte sequence for encoding "UTF8": 0x00 (SQLSTATE 22021))")},
      {"NumberPast64Bits",
       WithBody("POST", "/api/issues", R"({"status_id":99999999999999999999999999})"), 400,
       Refusal("json: cannot unmarshal number 99999999999999999999999999 into field "
               "CreateIssueDTO.status_id of type uint32")},
      {"NumberWithAHugeExponent", WithBody("POST", "/api/issues", R"({"project_id":1e400})"), 400,
       Refusal("json: cannot unmarshal number 1e400 into field CreateIssueDTO.project_id of type "
               "uint32")},
      {"ListElementPast32Bits",
       WithBody("POST", "/api/issues/positions", R"({"status_id":2,"positions":[1,4294967296]})"),
       400,
       Refusal("json: cannot unmarshal number 4294967296 into field PositionDTO.positions of type "
               "uint32")},
      {"PathIdPast64Bits", Bare("DELETE", "/api/projects/18446744073709551616"), 400,
       Refusal(R"(ParseUint: parsing "18446744073709551616": value out of range)")},
      {"PathIdPastTheColumn", Bare("DELETE", "/api/issues/2147483648"), 400,
       Refusal("failed to encode args[0]: unable to encode 2147483648 into binary format for int4 "
               "(OID 23): 2147483648 is greater than maximum value for int4")},
      {"DeeplyNestedArrays", WithBody("POST", "/api/projects", "{\"name\":" + nested_arrays + "}"),
       400,
       Refusal("json: cannot unmarshal array into field CreateProjectDTO.name of type string")},
      {"DeeplyNestedObjects", WithBody("POST", "/api/projects", "{\"name\":" + nested_objects), 400,
       Refusal("json: cannot unmarshal object into field CreateProjectDTO.name of type string")},
      {"AMegabyteOfOpenBrackets", WithBody("POST", "/api/issues", std::string(1 << 20, '[')), 400,
       Refusal("invalid character '[' looking for beginning of value")},
      {"HundredThousandIdsEndingInAMissingOne",
       WithBody("POST", "/api/issues/positions", PositionList(100000, "1", "999999")), 500,
       "no rows in result set\n"},
      {"HundredThousandMissingIds",
       WithBody("POST", "/api/issues/positions", PositionList(100000, "999999", "1")), 500,
       "no rows in result set\n"},
      {"RepeatedKeyWithAValueOfTheWrongKind",
       WithBody("POST", "/api/projects", R"({"name":"a","NAME":{}})"), 400,
       Refusal("json: cannot unmarshal object into field CreateProjectDTO.name of type string")},
      {"LengthAndChunked", Smuggling("Content-Length: 4\r\nTransfer-Encoding: chunked"), 400,
       kBadRequest},
      {"ChunkedAndLength", Smuggling("Transfer-Encoding: chunked\r\nContent-Length: 4"), 400,
       kBadRequest},
      {"ChunkedTwice", Smuggling("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked"), 400,
       kBadRequest},
      {"ChunkedListedTwice", Smuggling("Transfer-Encoding: chunked, chunked"), 400, kBadRequest},
      {"OtherCoding", Smuggling("Transfer-Encoding: gzip"), 400, kBadRequest},
      {"BlankBeforeTheColon", Smuggling("Transfer-Encoding : chunked\r\nContent-Length: 4"), 400,
       kBadRequest},
      {"TwoLengths", Smuggling("Content-Length: 5\r\nContent-Length: 52"), 400, kBadRequest},
      {"NegativeLength", Smuggling("Content-Length: -1"), 400, kBadRequest},
      {"ChunkSizePast64Bits",
       "POST /api/projects HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
       "fffffffffffffffffff\r\n{}\r\n0\r\n\r\n",
       400, kBadRequest},
      {"BareLineFeeds", "DELETE /api/projects/1 HTTP/1.1\nHost: localhost\n\n", 400, kBadRequest},
      {"AbsoluteFormIsReadAsItsPath", Bare("DELETE", "http://evil.example/api/projects/x"), 400,
       Refusal(R"(ParseUint: parsing "x": invalid syntax)")},
      {"AbsoluteFormWithDotSegments", Bare("DELETE", "https://evil.example:99999/a/../b/./"), 301,
       ""},
      {"SchemeWithoutAuthority", Bare("DELETE", "http:/api/projects/1"), 400, kBadRequest},
      {"OtherScheme", Bare("DELETE", "ftp://localhost/api/projects/1"), 400, kBadRequest},
      {"AuthorityForm", Bare("CONNECT", "localhost:443"), 400, kBadRequest},
      {"AsteriskForm", Bare("OPTIONS", "*"), 400, kBadRequest},
      {"Http2Preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400, kBadRequest},
      {"Http09Request", "DELETE /api/projects/1\r\n\r\n", 400, kBadRequest},
  };
}

// Runs the service on a small seeded database. The tests name rows by number and so count on ids
// that start at 1 in insertion order: issues 1 and 2 are in status 1, issue 3 is in status 2.
class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDatabase(pg_, kDatabase);
    Sql("insert into projects (name, description, key) values ('Alpha', 'First', 'ALPHA');"
        "insert into statuses (name) values ('To do'), ('Done');"
        "insert into issues (name, position, project_id, status_id) values"
        "  ('One', 0, 1, 1), ('Two', 1, 1, 1), ('Three', 0, 1, 2)");
    // Started last, once the database it connects to exists and holds its rows.
    service_.emplace(pg_, Service::Options{.dbname = std::string(kDatabase)});
  }

  void Sql(std::string_view sql) { RunSql(pg_, kDatabase, sql); }

  // Every stored row as text.
  std::string Stored() {
    // Selecting all columns makes a change visible even in one that no test names, and the order
    // by id keeps two unchanged snapshots equal, since SQL promises no row order without it.
    std::string rows;
    for (const char* table : {"projects", "statuses", "issues", "users"}) {
      for (const auto& row :
           QuerySql(pg_, kDatabase, std::string("select * from ") + table + " order by id")) {
        rows += table;
        for (const std::string& value : row) rows += "|" + value;
        rows += "\n";
      }
    }
    return rows;
  }

  void ExpectStillServing() {
    // The listing comes from the database, so a 200 shows that the service can still query it, not
    // merely that it accepts connections.
    const HttpResponse list = Http("GET", "/api/projects");
    EXPECT_EQ(list.status, 200) << list.body;
  }

  TestPg pg_ = TestPg::FromEnv();
  // Empty until SetUp fills it. Being declared after pg_, it is destroyed before it.
  std::optional<Service> service_;
};

// All cases share one service and one database, so damage that a request does to the process can
// also surface in a later case.
TEST_F(HostileTest, RefusedRequestsChangeNothing) {
  for (const RefusedCase& c : RefusedCases()) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so that a change made by one request is not reported again for
    // those after it.
    const std::string before = Stored();
    const HttpResponse answer = RawHttp(c.request);
    EXPECT_EQ(answer.status, c.status) << answer.body.substr(0, 200);
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body);
    }
    // This matters most for the list of 99999 valid ids ending in a missing one: the failure at
    // its end must leave no earlier move behind.
    EXPECT_EQ(Stored(), before);
    ExpectStillServing();
  }
}

// A list that repeats one id is applied as its last place says, without
// updating the row once per place.
TEST_F(HostileTest, HundredThousandRepeatsOfOneIdEndAtItsLastPlace) {
  // Places count from 0, so the last of 100000 is 99999. Issue 1 starts at position 0 in status 1,
  // which means both columns have to change.
  const HttpResponse answer =
      RawHttp(WithBody("POST", "/api/issues/positions", PositionList(100000, "1", "1")));
  ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
  std::string ids;
  // The answer returns the list as it was sent, repeats included, so the expected data holds all
  // 100000 ids.
  for (int i = 0; i < 100000; ++i) ids += i == 0 ? "1" : ",1";
  EXPECT_EQ(answer.body, "{\"status\":\"Success\",\"message\":null,\"data\":[" + ids + "]}\n");
  EXPECT_EQ(QuerySql(pg_, kDatabase, "select position, status_id from issues where id = 1"),
            (std::vector<std::vector<std::string>>{{"99999", "2"}}));
  ExpectStillServing();
}

TEST_F(HostileTest, RepeatedIdsTakeTheirLastPlace) {
  // In [1,3,1,2,3] the last places are 2 for id 1, 3 for id 2 and 4 for id 3. The repeats leave a
  // gap: positions start at 2 and are not renumbered from 0.
  const HttpResponse answer =
      Http("POST", "/api/issues/positions", R"({"status_id":2,"positions":[1,3,1,2,3]})");
  EXPECT_EQ(answer.body, "{\"status\":\"Success\",\"message\":null,\"data\":[1,3,1,2,3]}\n");
  EXPECT_EQ(
      QuerySql(pg_, kDatabase, "select id, position, status_id from issues order by id"),
      (std::vector<std::vector<std::string>>{{"1", "2", "2"}, {"2", "3", "2"}, {"3", "4", "2"}}));
}

// Accepted as documented: bytes that are not UTF-8 and lone surrogates are
// stored as U+FFFD, a later duplicate key wins and null leaves the text as it was.
TEST_F(HostileTest, AcceptedOddTextsAreStoredAsDocumented) {
  struct Case {
    std::string body;
    std::string stored;
  };
  // EF BF BD is U+FFFD in UTF-8. In the first case \xff is replaced on its own, and \xc3 too,
  // because the "(" after it cannot continue a two-byte sequence; the "(" itself survives. In the
  // last case NAME matches name regardless of letter case, so b replaces a and the null then
  // changes nothing.
  const Case cases[] = {
      {"{\"name\":\"\xff\xc3(\"}", "\xEF\xBF\xBD\xEF\xBF\xBD("},
      {R"({"name":"\ud800x"})", "\xEF\xBF\xBDx"},
      {R"({"name":"a","NAME":"b","name":null})", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Removes the row of the previous case, so that the query below finds exactly one. The two
    // seeded statuses stay and are excluded there by id > 2.
    Sql("delete from statuses where name not in ('To do', 'Done')");
    // A created status is answered with 200 here, whereas a created project gets 201.
    EXPECT_EQ(Http("POST", "/api/statuses", c.body).status, 200);
    EXPECT_EQ(QuerySql(pg_, kDatabase, "select name from statuses where id > 2"),
              (std::vector<std::vector<std::string>>{{c.stored}}));
  }
  ExpectStillServing();
}

}  // namespace
}  // namespace tracker::testing
