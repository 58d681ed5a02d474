// The page's typed command map (web/src/lib/bridge.ts) against the back end's
// one list of declared commands: every name on both sides, the same argument keys, and
// a key the page may leave out is one the back end can do without.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "commands/register_all.h"

namespace wendrel::app {
namespace {

// An argument key as the page declares it: optional when written "key?:".
using PageArgs = std::map<std::string, bool>;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text without its comments, so a comment's braces or colons count for nothing.
std::string without_comments(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
      out += '\n';
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i);
      if (i == std::string::npos) break;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The body between the brace at `open` and its match.
std::string braced(const std::string& text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return text.substr(open + 1, i - open - 1);
  }
  ADD_FAILURE() << "unbalanced braces from offset " << open;
  return {};
}

struct Member {
  std::string key;
  bool optional = false;
  std::size_t end = 0;  // the offset just past the key
};

// The keys of an object type's body at its own level, in order, with
// whether each is optional; member types at deeper levels are skipped.
std::vector<Member> members(const std::string& body) {
  std::vector<Member> out;
  int depth = 0;
  bool at_start = true;  // at the start of a member (after "{", ";" or ",")
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '{' || c == '(' || c == '[' || c == '<') ++depth;
    else if (c == '}' || c == ')' || c == ']' || c == '>') --depth;
    else if (depth == 0 && (c == ';' || c == ',')) at_start = true;
    else if (depth == 0 && at_start && (std::isalpha(static_cast<unsigned char>(c)) || c == '_')) {
      std::size_t j = i;
      while (j < body.size() && (std::isalnum(static_cast<unsigned char>(body[j])) || body[j] == '_')) ++j;
      const bool optional = j < body.size() && body[j] == '?';
      out.push_back({body.substr(i, j - i), optional, j});
      at_start = false;
      i = j - 1;
    }
  }
  return out;
}

// The body of a named object type of the file: "interface Name {…}" or "type Name = {…}".
std::optional<std::string> named_type(const std::string& text, const std::string& name) {
  for (const std::string& head : {"interface " + name + " {", "type " + name + " = {"}) {
    const auto at = text.find(head);
    if (at != std::string::npos) return braced(text, at + head.size() - 1);
  }
  return std::nullopt;
}

// Every command of the map with its argument keys.
std::map<std::string, PageArgs> page_commands(const std::string& source) {
  const std::string text = without_comments(source);
  const auto map = named_type(text, "CommandMap");
  EXPECT_TRUE(map) << "no CommandMap in bridge.ts";
  std::map<std::string, PageArgs> out;
  if (!map) return out;
  for (const Member& m : members(*map)) {
    const std::string& name = m.key;
    // The command's entry: "name: { args: …; result: … }".
    const auto open = map->find('{', m.end);
    const std::string entry = braced(*map, open);
    const auto args_at = entry.find("args:");
    EXPECT_NE(args_at, std::string::npos) << name << " has no args";
    std::size_t v = args_at + 5;
    while (v < entry.size() && std::isspace(static_cast<unsigned char>(entry[v]))) ++v;
    std::string body;
    if (entry[v] == '{') {
      body = braced(entry, v);
    } else {
      std::size_t e = v;
      while (e < entry.size() && (std::isalnum(static_cast<unsigned char>(entry[e])) || entry[e] == '_')) ++e;
      const std::string type = entry.substr(v, e - v);
      if (type != "NoArgs") {
        auto named = named_type(text, type);
        EXPECT_TRUE(named) << name << ": no type " << type << " in bridge.ts";
        if (named) body = *named;
      }
    }
    PageArgs args;
    for (const Member& a : members(body)) args[a.key] = a.optional;
    out[name] = std::move(args);
  }
  return out;
}

// Commands the back end answers though the page never calls them.
const std::set<std::string> kNotCalledByThePage = {"keep_up_status"};

bool optional_kind(ArgKind k) { return k == ArgKind::OptText || k == ArgKind::OptI32 || k == ArgKind::OptBool; }

// What differs between the page's map and the command table, one line each.
std::vector<std::string> differences(const std::map<std::string, PageArgs>& page) {
  std::vector<std::string> out;
  std::set<std::string> table_names;
  for (const CommandInfo& c : command_table()) {
    table_names.insert(c.name);
    const auto it = page.find(c.name);
    if (it == page.end()) {
      if (!kNotCalledByThePage.count(c.name)) out.push_back(std::string(c.name) + ": not in the page's command map");
      continue;
    }
    std::set<std::string> keys;
    for (const ArgSpec& a : c.args) {
      keys.insert(a.key);
      const auto p = it->second.find(a.key);
      if (p == it->second.end()) out.push_back(std::string(c.name) + ": the page sends no `" + a.key + "`");
      else if (p->second && !optional_kind(a.kind))
        out.push_back(std::string(c.name) + ": the page may leave out `" + a.key + "`, which the back end requires");
    }
    for (const auto& [key, opt] : it->second)
      if (!keys.count(key))
        out.push_back(std::string(c.name) + ": the page sends `" + key + "`, which the back end refuses");
  }
  for (const auto& [name, args] : page)
    if (!table_names.count(name)) out.push_back(name + ": not a command of the back end");
  return out;
}

TEST(CommandMap, ThePageAndTheBackEndKnowTheSameCommandsAndArguments) {
  const std::string bridge = read_text(std::filesystem::path(WENDREL_SOURCE_DIR) / "web/src/lib/bridge.ts");
  ASSERT_FALSE(bridge.empty());
  const auto page = page_commands(bridge);
  EXPECT_EQ(page.size(), command_table().size() - kNotCalledByThePage.size());
  EXPECT_EQ(differences(page), std::vector<std::string>{});
}

// The check itself: each kind of drift it must see, made in a copy of the map.
TEST(CommandMap, TheCheckSeesEveryKindOfDrift) {
  const std::string bridge = read_text(std::filesystem::path(WENDREL_SOURCE_DIR) / "web/src/lib/bridge.ts");
  struct Case {
    const char* what;
    std::string from, to;
    std::string expected;
  } cases[] = {
      {"a misspelt argument", "remote_mkdir: { args: { sessionId: number; path: string }",
       "remote_mkdir: { args: { sessionId: number; pth: string }", "remote_mkdir: the page sends no `path`"},
      {"an optional argument the back end requires", "local_mkdir: { args: { path: string }",
       "local_mkdir: { args: { path?: string }",
       "local_mkdir: the page may leave out `path`, which the back end requires"},
      {"a misspelt command", "  quit_app: {", "  quit_ap: {", "quit_app: not in the page's command map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string changed = bridge;
    const auto at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    changed.replace(at, c.from.size(), c.to);
    const auto found = differences(page_commands(changed));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front(), c.expected);
  }
}

}  // namespace
}  // namespace wendrel::app
