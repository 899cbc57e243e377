/*
 * Checks the names and symbolic link targets of archive entries as text, without touching the file
 * system. entry_components turns a name into the components below the archive's top folder, and
 * join_below appends such a list to a root directory. check_symlink_target takes the depth of the
 * link's parent below that root and refuses targets that could lead out of it.
 */
#include "src/update/entry_rules.h"

namespace qorva::update {
namespace {

constexpr std::size_t kMaxComponent = 255;
constexpr std::size_t kMaxPath = 4095;
// Deeper than any real bundle; it bounds the descriptors a walk or a removal holds at once.
constexpr std::size_t kMaxDepth = 128;

bool has_control(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Empty parts are kept, so "a//b/" gives "a", "", "b", ""; both callers skip them.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= s.size()) {
    const std::size_t slash = s.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? s.size() : slash;
    parts.push_back(s.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

Result<std::vector<std::string>> entry_components(std::string_view name) {
  const std::string shown(name);
  if (name.empty()) return fail("archive entry has an empty path");
  if (has_control(name)) return fail("archive entry path holds a control character: " + shown);
  if (name.size() > kMaxPath) return fail("archive entry path is too long: " + shown);
  if (name.front() == '/') return fail("archive entry path is absolute: " + shown);
  std::vector<std::string_view> parts = split(name);
  // This covers the first component too, although it is dropped below, so "../x" is refused rather
  // than read as "x".
  for (std::string_view part : parts) {
    if (part == "..") return fail("archive entry path contains '..': " + shown);
    if (part.size() > kMaxComponent) return fail("archive entry name is too long: " + shown);
  }
  std::vector<std::string> rest;
  // Starting at 1 drops the top folder: "Q/bin/./app" gives "bin", "app", while "Q" alone gives an
  // empty list, meaning the root itself.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty() || parts[i] == ".") continue;
    rest.emplace_back(parts[i]);
  }
  if (rest.size() > kMaxDepth) return fail("archive entry path is nested too deeply: " + shown);
  return rest;
}

Result<void> check_symlink_target(std::size_t parent_depth, std::string_view target) {
  const std::string shown(target);
  if (target.empty()) return fail("symbolic link has an empty target");
  if (has_control(target)) return fail("symbolic link target holds a control character: " + shown);
  if (target.size() > kMaxPath) return fail("symbolic link target is too long: " + shown);
  if (target.front() == '/') return fail("symbolic link points outside the update: " + shown);
  std::size_t climbs = 0;
  bool named = false;
  for (std::string_view part : split(target)) {
    if (part.empty() || part == ".") continue;
    if (part.size() > kMaxComponent) return fail("symbolic link target name is too long: " + shown);
    if (part == "..") {
      // With a parent depth of 1, "../lib" passes and "../../lib" fails on its second climb. A
      // ".." after a name is refused even in "a/../b", because "a" may itself be a link and ".."
      // would then start from wherever it leads.
      if (named || ++climbs > parent_depth) return fail("symbolic link points outside the update: " + shown);
      continue;
    }
    named = true;
  }
  return {};
}

// The components are joined unchecked, so they should come from entry_components; an empty list
// gives back the root.
std::string join_below(const std::string& root, const std::vector<std::string>& components) {
  std::string out = root;
  for (const auto& c : components) {
    out += '/';
    out += c;
  }
  return out;
}

}  // namespace qorva::update
