#include "internal/config/decode.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tracker::config {
namespace {

// One "line N: ..." entry per value that does not fit the record, in document order.
using Problems = std::vector<std::string>;

// yaml-cpp counts lines from 0.
int LineOf(const YAML::Node& node) { return node.Mark().line + 1; }

constexpr std::string_view kDigits = "0123456789";

// True when the text is one or more characters of the set.
bool IsRunOf(std::string_view text, std::string_view set) {
  return !text.empty() && text.find_first_not_of(set) == std::string_view::npos;
}

// Consumes one leading character of the set.
bool SkipOne(std::string_view& text, std::string_view set) {
  if (text.empty() || set.find(text.front()) == std::string_view::npos) return false;
  text.remove_prefix(1);
  return true;
}

// Consumes the leading characters of the set; false when there are none.
bool SkipRun(std::string_view& text, std::string_view set) {
  const std::size_t run = std::min(text.find_first_not_of(set), text.size());
  text.remove_prefix(run);
  return run > 0;
}

// [-+]?[0-9]+ | 0o[0-7]+ | 0x[0-9a-fA-F]+
bool IsInt(std::string_view text) {
  if (text.starts_with("0o")) return IsRunOf(text.substr(2), "01234567");
  if (text.starts_with("0x")) return IsRunOf(text.substr(2), "0123456789abcdefABCDEF");
  SkipOne(text, "-+");
  return IsRunOf(text, kDigits);
}

// [-+]?(\.[0-9]+ | [0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? | [-+]?\.(inf|Inf|INF) | \.(nan|NaN|NAN)
bool IsFloat(std::string_view text) {
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  SkipOne(text, "-+");
  if (text == ".inf" || text == ".Inf" || text == ".INF") return true;
  if (SkipOne(text, ".")) {
    if (!SkipRun(text, kDigits)) return false;
  } else {
    if (!SkipRun(text, kDigits)) return false;
    if (SkipOne(text, ".")) SkipRun(text, kDigits);
  }
  if (SkipOne(text, "eE")) {
    SkipOne(text, "-+");
    if (!SkipRun(text, kDigits)) return false;
  }
  return text.empty();
}

// The core-schema type of a plain scalar, as the short tag that names it.
// Matched by hand: std::regex recurses once per character and overflows the
// stack on a long scalar.
std::string ResolvePlainTag(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
      text == "FALSE") {
    return "!!bool";
  }
  if (IsInt(text)) return "!!int";
  if (IsFloat(text)) return "!!float";
  return "!!str";
}

std::string ShortTag(const YAML::Node& scalar) {
  const std::string& tag = scalar.Tag();
  if (tag == "?") return ResolvePlainTag(scalar.Scalar());
  if (tag == "!") return "!!str";  // quoted or block scalar without a tag
  constexpr std::string_view kStandardPrefix = "tag:yaml.org,2002:";
  if (tag.starts_with(kStandardPrefix)) return "!!" + tag.substr(kStandardPrefix.size());
  return tag;
}

// A scalar's text shortened to a few characters, cut on a UTF-8 boundary.
std::string Excerpt(const std::string& text) {
  if (text.size() <= 10) return text;
  std::size_t cut = 7;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

// "!!map", "!!seq", or the scalar's tag and text, e.g. "!!str `abc`".
std::string Describe(const YAML::Node& node) {
  if (node.IsMap()) return "!!map";
  if (node.IsSequence()) return "!!seq";
  return fmt::format("{} `{}`", ShortTag(node), Excerpt(node.Scalar()));
}

void AddShapeProblem(const YAML::Node& value, std::string_view target, Problems& problems) {
  problems.push_back(
      fmt::format("line {}: cannot unmarshal {} into {}", LineOf(value), Describe(value), target));
}

// A key in double quotes with quotes, backslashes and control characters escaped.
std::string QuoteKey(const std::string& key) {
  std::string quoted = "\"";
  for (char c : key) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      quoted += fmt::format("\\x{:02x}", byte);
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Calls on_entry(key, value) for the first occurrence of each scalar key and
// reports every repeat. A null mapping has no entries; anything else that is
// not a mapping is a shape problem.
template <class OnEntry>
void WalkMapping(const YAML::Node& mapping, std::string_view target, Problems& problems,
                 OnEntry on_entry) {
  if (mapping.IsNull()) return;
  if (!mapping.IsMap()) {
    AddShapeProblem(mapping, target, problems);
    return;
  }
  std::map<std::string, int> first_line_of_key;
  for (const auto& entry : mapping) {
    const YAML::Node& key = entry.first;
    if (!key.IsScalar()) continue;
    auto [first, inserted] = first_line_of_key.emplace(key.Scalar(), LineOf(key));
    if (!inserted) {
      problems.push_back(fmt::format("line {}: mapping key {} already defined at line {}",
                                     LineOf(key), QuoteKey(key.Scalar()), first->second));
      continue;
    }
    on_entry(key.Scalar(), entry.second);
  }
}

void DecodeText(const YAML::Node& value, std::string& field, Problems& problems) {
  if (value.IsNull()) return;
  if (!value.IsScalar()) {
    AddShapeProblem(value, "string", problems);
    return;
  }
  field = value.Scalar();
}

// A text key of a section and the field it fills.
template <class Section>
using SectionKey = std::pair<std::string_view, std::string Section::*>;

// Fills the text field of the section that `key` names, if any.
template <class Section, std::size_t N>
void DecodeTextKey(const std::string& key, const YAML::Node& entry,
                   const SectionKey<Section> (&keys)[N], Section& section, Problems& problems) {
  for (const auto& [name, field] : keys) {
    if (key == name) DecodeText(entry, section.*field, problems);
  }
}

constexpr SectionKey<Server> kServerKeys[] = {{"port", &Server::Port},
                                              {"host", &Server::Host},
                                              {"listen", &Server::Listen},
                                              {"reuse_port", &Server::ReusePort}};

constexpr SectionKey<Database> kDatabaseKeys[] = {{"host", &Database::Host},
                                                  {"port", &Database::Port},
                                                  {"user", &Database::User},
                                                  {"password", &Database::Password},
                                                  {"name", &Database::Name}};

bool IsYamlBool(std::string_view text, bool& value) {
  if (text == "true" || text == "True" || text == "TRUE") return value = true, true;
  if (text == "false" || text == "False" || text == "FALSE") return value = false, true;
  return false;
}

void DecodeBool(const YAML::Node& value, bool& field, Problems& problems) {
  if (value.IsNull()) return;
  if (!value.IsScalar() || ShortTag(value) != "!!bool" || !IsYamlBool(value.Scalar(), field)) {
    AddShapeProblem(value, "bool", problems);
  }
}

// A whole number from `least` to `most`, written in decimal.
void DecodeWhole(const YAML::Node& value, std::string_view name, int least, int most, int& field,
                 Problems& problems) {
  if (value.IsNull()) return;
  if (!value.IsScalar() || ShortTag(value) != "!!int" || !IsRunOf(value.Scalar(), kDigits)) {
    AddShapeProblem(value, "int", problems);
    return;
  }
  const std::string& digits = value.Scalar();
  const int number = digits.size() > 9 ? most + 1 : std::stoi(digits);
  if (number < least || number > most) {
    problems.push_back(fmt::format("line {}: {} must be from {} to {}, not {}", LineOf(value), name,
                                   least, most, Excerpt(digits)));
    return;
  }
  field = number;
}

void DecodeAuth(const YAML::Node& value, Auth& auth, Problems& problems) {
  WalkMapping(value, "config.Auth", problems, [&](const std::string& key, const YAML::Node& entry) {
    if (key == "required") DecodeBool(entry, auth.Required, problems);
    if (key == "session_days") {
      DecodeWhole(entry, "session_days", 1, kMaxSessionDays, auth.SessionDays, problems);
    }
  });
}

void DecodeDatabase(const YAML::Node& value, Database& database, Problems& problems) {
  WalkMapping(value, "config.Database", problems,
              [&](const std::string& key, const YAML::Node& entry) {
                DecodeTextKey(key, entry, kDatabaseKeys, database, problems);
                if (key == "dead_after") {
                  DecodeWhole(entry, "dead_after", kLeastDeadAfter, kMostDeadAfter,
                              database.DeadAfter, problems);
                }
              });
}

// A sequence of texts; a single text is a list of one.
void DecodeTextList(const YAML::Node& value, std::vector<std::string>& field, Problems& problems) {
  if (value.IsNull()) return;
  if (value.IsScalar()) {
    field = {value.Scalar()};
    return;
  }
  if (!value.IsSequence()) {
    AddShapeProblem(value, "[]string", problems);
    return;
  }
  field.clear();
  for (const YAML::Node& item : value) {
    if (!item.IsScalar()) {
      AddShapeProblem(item, "string", problems);
      continue;
    }
    field.push_back(item.Scalar());
  }
}

void DecodeServer(const YAML::Node& value, Server& server, Problems& problems) {
  WalkMapping(value, "config.Server", problems,
              [&](const std::string& key, const YAML::Node& entry) {
                DecodeTextKey(key, entry, kServerKeys, server, problems);
                if (key == "trusted_proxies") {
                  DecodeTextList(entry, server.TrustedProxies, problems);
                }
              });
}

void DecodeLimits(const YAML::Node& value, Limits& limits, Problems& problems) {
  WalkMapping(
      value, "config.Limits", problems, [&](const std::string& key, const YAML::Node& entry) {
        if (key == "writes_per_second") {
          DecodeWhole(entry, "writes_per_second", 0, kMostWrites, limits.WritesPerSecond, problems);
        }
        if (key == "write_burst") {
          DecodeWhole(entry, "write_burst", 1, kMostWrites, limits.WriteBurst, problems);
        }
      });
}

std::string SyntaxMessage(const YAML::Exception& error) {
  std::string problem = error.msg.empty() ? "unknown problem parsing YAML content" : error.msg;
  if (error.mark.is_null()) return "yaml: " + problem;
  return fmt::format("yaml: line {}: {}", error.mark.line + 1, problem);
}

}  // namespace

Result<Config> Decode(std::string_view text) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));  // the first document only
  } catch (const YAML::Exception& error) {
    return Fail(SyntaxMessage(error));
  }
  // Load answers a node without a position when the text holds no document.
  if (root.Mark().is_null()) return Fail("EOF");

  Config config;
  Problems problems;
  WalkMapping(root, "config.Config", problems,
              [&](const std::string& key, const YAML::Node& value) {
                if (key == "app_name") DecodeText(value, config.AppName, problems);
                if (key == "server") DecodeServer(value, config.Server, problems);
                if (key == "database") DecodeDatabase(value, config.Database, problems);
                if (key == "auth") DecodeAuth(value, config.Auth, problems);
                if (key == "limits") DecodeLimits(value, config.Limits, problems);
              });
  if (problems.empty()) return config;
  std::string message = "yaml: unmarshal errors:";
  for (const std::string& problem : problems) message += "\n  " + problem;
  return Fail(message);
}

}  // namespace tracker::config
