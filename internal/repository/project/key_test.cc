/*
 * Checks the two ways a project key comes about, each with a table of inputs and expected texts
 * run through one parameterised test. The first table feeds trimString and covers letter mapping
 * and broken UTF-8; the second feeds ProjectKey and covers the choice between a requested key and
 * the derived one. The cases share no state, so a new one needs just another entry in its table.
 */
#include "internal/repository/project/key.h"

#include <gtest/gtest.h>

#include <string>

namespace tracker::repository::project {
namespace {

struct KeyCase {
  std::string name;
  std::string key;
};

class DerivedKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DerivedKey, IsTheFirstThreeCodePointsUpperCased) {
  EXPECT_EQ(trimString(GetParam().name), GetParam().key);
}

// Blanks count as code points, so "my project" gives "MY " with the blank kept. A bad byte counts
// as one too: the four bytes past U+10FFFF would give four U+FFFD, of which three remain. A hex
// escape in a literal takes in the hex digits that follow it, so the letters placed after one here
// are z and q, which end it.
INSTANTIATE_TEST_SUITE_P(
    Names, DerivedKey,
    ::testing::Values(KeyCase{"Backend", "BAC"}, KeyCase{"ab", "AB"}, KeyCase{"my project", "MY "},
                      KeyCase{"", ""}, KeyCase{"  x", "  X"}, KeyCase{"Alpha", "ALP"},
                      KeyCase{"alpine", "ALP"}, KeyCase{"проект", "ПРО"},  // Cyrillic
                      KeyCase{"αβγδ", "ΑΒΓ"},                              // Greek
                      KeyCase{"ςύν", "ΣΎΝ"},        // final sigma, accented upsilon
                      KeyCase{"éàÿz", "ÉÀŸ"},       // Latin-1, ÿ goes to Latin Extended-A
                      KeyCase{"ǆemal", "ǄEM"},      // digraph to its upper-case form
                      KeyCase{"ßtr", "ßTR"},        // no single-character upper case
                      KeyCase{"ﬁx", "ﬁX"},          // ligature: no simple mapping
                      KeyCase{"աբգդ", "ԱԲԳ"},       // Armenian
                      KeyCase{"აბგ", "ᲐᲑᲒ"},  // Georgian Mkhedruli to Mtavruli
                      KeyCase{"😀", "😀"},            // four bytes, one character
                      KeyCase{"😀ab", "😀AB"}, KeyCase{"１２ａｂ", "１２Ａ"},  // full width
                      KeyCase{"\xff", "\uFFFD"},                             // stray byte
                      KeyCase{"\xE2\x82z", "\uFFFD\uFFFDZ"},          // cut sequence: one per byte
                      KeyCase{"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
                      KeyCase{"\xC0\xAFq", "\uFFFD\uFFFDQ"},          // overlong
                      KeyCase{"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD"}));  // past U+10FFFF

struct RequestedCase {
  std::string name;
  std::string requested;
  std::string key;
};

class StoredKey : public ::testing::TestWithParam<RequestedCase> {};

TEST_P(StoredKey, IsTheRequestedKeyTrimmedAndUpperCasedElseDerived) {
  EXPECT_EQ(ProjectKey(GetParam().name, GetParam().requested), GetParam().key);
}

// A requested key is not cut to three: "  web-app " becomes the seven characters "WEB-APP", and
// the blank inside "a b" stays.
INSTANTIATE_TEST_SUITE_P(Requests, StoredKey,
                         ::testing::Values(RequestedCase{"Backend", "", "BAC"},
                                           RequestedCase{"Backend", " \t\n", "BAC"},
                                           RequestedCase{"Backend", "  web-app ", "WEB-APP"},
                                           RequestedCase{"Backend", "a b", "A B"},
                                           RequestedCase{"Backend", "ключ", "КЛЮЧ"},
                                           RequestedCase{"", "", ""}));

}  // namespace
}  // namespace tracker::repository::project
