// Feeds the settings store's pure half: parsing a file's text and editing
// one entry of it.
//
// Input: the file text, optionally followed by a NUL byte, the group, a NUL,
// the key, a NUL and the value to write (the value may hold NULs itself).
// Without them the entry written is Login/Servername. Settings files on disk
// never hold a NUL, so every byte before the first one is the text.
//
// Invariants, any failure of which traps:
//   - names match without regard to ASCII case: every name probed reads the
//     same in lower and in upper case;
//   - after writing E=V, E reads V, and reads V in any case of its names;
//   - every other entry probed reads as before the write;
//   - the other lines of the text stay as they are, in order: one line is
//     replaced or put in, or a group is added at the end; the result ends
//     with a newline;
//   - writing the same entry again changes nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/settings_file.h"

namespace {

using Name = std::pair<std::string, std::string>;  // group, key

// How many names of the input itself are probed, beyond the fixed ones.
constexpr size_t kMaxProbedNames = 24;

// Names the module reads, in the case it reads them.
const Name kKnownNames[] = {
    {"Login", "UserName"},
    {"Login", "Username"},
    {"Login", "Group"},
    {"Login", "Role"},
    {"Login", "Servername"},
    {"Login", "LastIOR"},
    {"Login", "IORString"},
    {"Login", "NameLen"},
    {"UserInfo", "DestinationPath"},
};

std::string WithCase(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool SameIgnoringCase(const Name& a, const Name& b) {
  return WithCase(a.first, false) == WithCase(b.first, false) &&
         WithCase(a.second, false) == WithCase(b.second, false);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Names that appear in the text, found by a rough look at its lines: the
// probes need not agree with the parser, they only have to hit real entries
// often, so that "unchanged" is checked on entries that exist.
std::vector<Name> NamesInText(std::string_view text) {
  std::vector<Name> names;
  std::string group;
  for (std::string_view line : Lines(text)) {
    if (names.size() >= kMaxProbedNames) break;
    std::string_view trimmed = Trim(line);
    if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']') {
      group = std::string(Trim(trimmed.substr(1, trimmed.size() - 2)));
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    names.emplace_back(group, std::string(Trim(line.substr(0, equals))));
  }
  return names;
}

// Whether after is before with exactly one entry line of key written: one
// line replaced by it, one line put in, or (after an optional blank line) a
// group header and the entry added at the end. Nothing else may change.
bool EditsOneLine(std::string_view before, std::string_view after,
                  const Name& written) {
  std::vector<std::string_view> old_lines = Lines(before);
  std::vector<std::string_view> new_lines = Lines(after);
  std::string entry_start = written.second + "=";
  auto is_entry = [&](std::string_view line) {
    return line.substr(0, entry_start.size()) == entry_start;
  };
  size_t n = old_lines.size();
  size_t m = new_lines.size();
  size_t prefix = 0;
  while (prefix < n && prefix < m && old_lines[prefix] == new_lines[prefix]) {
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix < n - prefix && suffix < m - prefix &&
         old_lines[n - 1 - suffix] == new_lines[m - 1 - suffix]) {
    ++suffix;
  }
  if (m == n) {  // replaced in place (or written with the same text)
    return prefix == n ||
           (prefix + suffix + 1 == n && is_entry(new_lines[prefix]));
  }
  if (m == n + 1) {  // put in after the group's last entry
    return prefix + suffix >= n && is_entry(new_lines[prefix]);
  }
  if (prefix != n || m > n + 3) return false;  // added at the end
  if (m == n + 3 && !new_lines[n].empty()) return false;
  return new_lines[m - 2] == "[" + written.first + "]" &&
         is_entry(new_lines[m - 1]);
}

std::optional<std::string> Read(const lm::SettingsFile& file,
                                const Name& name) {
  return file.Value(name.first, name.second);
}

void CheckCaseBlind(const lm::SettingsFile& file, const Name& name) {
  std::optional<std::string> value = Read(file, name);
  for (bool upper : {false, true}) {
    Name other{WithCase(name.first, upper), WithCase(name.second, upper)};
    LM_FUZZ_CHECK(Read(file, other) == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = lm::fuzz::AsText(data, size);
  std::string_view text = input.substr(0, input.find('\0'));
  Name written{"Login", "Servername"};
  std::string value = "alpha";
  if (text.size() < input.size()) {
    std::string_view rest = input.substr(text.size() + 1);
    size_t end = rest.find('\0');
    written.first = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view()
                                         : rest.substr(end + 1);
    end = rest.find('\0');
    written.second = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view()
                                         : rest.substr(end + 1);
    value = std::string(rest);
  }

  std::vector<Name> probes(std::begin(kKnownNames), std::end(kKnownNames));
  std::vector<Name> found = NamesInText(text);
  probes.insert(probes.end(), found.begin(), found.end());

  lm::SettingsFile before = lm::SettingsFile::Parse(text);
  LM_FUZZ_CHECK(before.state() == lm::SettingsFile::State::kRead);
  for (const Name& name : probes) CheckCaseBlind(before, name);

  if (!lm::IsValidSettingsGroup(written.first) ||
      !lm::IsValidSettingsKey(written.second)) {
    // Such a name can never be stored, so it never reads as anything.
    LM_FUZZ_CHECK(!Read(before, written).has_value());
    return 0;
  }

  std::string edited =
      lm::SetSettingsEntry(text, written.first, written.second, value);
  LM_FUZZ_CHECK(!edited.empty() && edited.back() == '\n');
  LM_FUZZ_CHECK(EditsOneLine(text, edited, written));

  lm::SettingsFile after = lm::SettingsFile::Parse(edited);
  LM_FUZZ_CHECK(Read(after, written) == value);
  CheckCaseBlind(after, written);
  for (const Name& name : probes) {
    if (SameIgnoringCase(name, written)) continue;
    LM_FUZZ_CHECK(Read(after, name) == Read(before, name));
    CheckCaseBlind(after, name);
  }

  LM_FUZZ_CHECK(lm::SetSettingsEntry(edited, written.first, written.second,
                                     value) == edited);
  return 0;
}
