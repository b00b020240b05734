// The line grammar of the INI files: the settings files that stand in for
// the registry (platform/settings_file.h) and the gateway's gateway.conf.
//
// A text is lines ending at "\n" (a "\r" before it is part of the line end;
// a last line without "\n" counts). Each line is one of:
//   - blank, or a comment: its first non-blank character is ";" or "#";
//   - a group header: "[" name "]", blanks around the name and the line
//     allowed;
//   - an entry: key "=" value. The key is the text before the first "="
//     without the blanks around it, and not empty; the value is all the
//     text after it, as it stands (the settings files keep its blanks, the
//     gateway's configuration trims them);
//   - anything else.
// What a blank is depends on the file: spaces and tabs in a settings file,
// all white space (line ends, vertical tab, form feed too) in gateway.conf.
//
// Values of the settings files escape what a line cannot hold (see
// EscapeIniValue). What a group or an entry means, and whether names match
// without regard to case, is for the reader of each file to say. Pure
// functions, thread-safe; the views point into the text they were given.
#ifndef LM_COMMON_INI_FILE_H_
#define LM_COMMON_INI_FILE_H_

#include <string>
#include <string_view>
#include <vector>

namespace lm {

enum class IniBlanks {
  kSpacesAndTabs,  // the settings files
  kAllWhiteSpace,  // gateway.conf
};

enum class IniLineKind { kBlank, kComment, kGroup, kEntry, kOther };

struct IniLine {
  IniLineKind kind = IniLineKind::kOther;
  std::string_view name;   // the group's name or the entry's key, trimmed
  std::string_view value;  // the entry's value as it stands, still escaped
};

// The lines of text without their "\n". A last line without "\n" counts; the
// empty text after a final "\n" does not.
std::vector<std::string_view> SplitIniLines(std::string_view text);

// What the line (without its "\n") is; see above.
IniLine ClassifyIniLine(std::string_view line, IniBlanks blanks);

// A text as an entry's value: "\\" for a backslash, "\n" for a newline, "\r"
// for a carriage return and "\0" for a NUL byte; every other byte as it is,
// so that every text round-trips through UnescapeIniValue.
std::string EscapeIniValue(std::string_view value);

// The text an entry's value stands for: the four escapes above replaced,
// any other backslash standing for itself.
std::string UnescapeIniValue(std::string_view stored);

}  // namespace lm

#endif  // LM_COMMON_INI_FILE_H_
