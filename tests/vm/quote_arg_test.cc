/*
 * Checks that quote_arg and split_command_line agree with each other and with the real shell.
 * Values are quoted into a command line, the line is split again, and the same words are given to
 * /bin/sh through popen; both results must match the original arguments. Lines that the shell
 * would expand, redirect or otherwise interpret must be refused by the splitter.
 */
#include "vm/quote_arg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The arguments /bin/sh itself makes of the words `words` (popen runs its
// command through sh -c).
std::vector<std::string> shell_split(const std::string& words) {
  // The shell's printf repeats its format for each argument, so every argument is followed by a
  // NUL. NUL is a usable separator because no shell argument can contain one, while spaces and
  // newlines can occur.
  std::vector<std::string> args;
  FILE* pipe = popen(("printf '%s\\0' " + words).c_str(), "r");
  // An empty result differs from what the callers expect, so a failed popen shows up as a test
  // failure.
  if (!pipe) return args;
  std::string text;
  char piece[4096];
  // The output contains NULs, so it is collected by byte count and not as a C string.
  for (size_t got; (got = fread(piece, 1, sizeof(piece), pipe)) > 0;)
    text.append(piece, got);
  pclose(pipe);
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos;
       start = end + 1) {
    args.push_back(text.substr(start, end - start));
  }
  return args;
}

}  // namespace

// Inside double quotes only the double quote, dollar, backquote and backslash get a backslash
// here. Characters such as ; & ' and newline lose their meaning through the quotes alone and stay
// unchanged.
TEST(QUOTE_ARG_TEST, EscapesOnlyWhatDoubleQuotesLeaveSpecial) {
  struct ROW {
    const char* value;
    const char* quoted;
  } rows[] = {
      {"orvik_slot_3", "\"orvik_slot_3\""},
      {"", "\"\""},
      {"it's a; b && c", "\"it's a; b && c\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"$(touch m) `id` \\", "\"\\$(touch m) \\`id\\` \\\\\""},
      {"two\nlines", "\"two\nlines\""},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(quote_arg(row.value), row.quoted);
  }
}

// Splitting undoes quoting, and agrees with the shell on every value.
TEST(SPLIT_COMMAND_LINE_TEST, UndoesQuoteArgAsTheShellDoes) {
  const std::vector<std::string> values = {
      "",
      " ",
      "plain",
      "two  spaces ",
      "say \"hi\"",
      "\"",
      "\"\"",
      "back\\slash\\",
      "\\\\",
      "\\\"",
      "\\n \\t \\a",
      "$HOME ${PATH} $$ \\$ $(id) `id`",
      "it's; a && b | c > d < e * ? [x] ~ # {}",
      "line\nbreak\n",
      "trailing backslash \\",
      "--natpf1 guestweb,tcp,127.0.0.1,33000,,80",
      "/slot dir/with \"quotes\"/vm_image.vdi",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    // The value appears once alone and once doubled, with fixed words between, so an error at the
    // end of one quoted part would shift or merge the following arguments. The trailing space must
    // not create an extra argument.
    std::string line = "VBoxManage -q modifyvm " + quote_arg(value) +
                       " --name " + quote_arg(value + value) + " ";
    std::vector<std::string> expected = {"VBoxManage", "-q",     "modifyvm",
                                         value,        "--name", value + value};
    std::vector<std::string> args;
    ASSERT_TRUE(split_command_line(line, args));
    EXPECT_EQ(args, expected);
    // The program name is cut off because the remaining words become arguments of printf; the
    // shell must not run VBoxManage itself.
    EXPECT_EQ(shell_split(line.substr(strlen("VBoxManage "))),
              std::vector<std::string>(expected.begin() + 1, expected.end()));
  }
}

// Adjacent plain and quoted parts form one word: a"b c"d gives "ab cd", and two empty pairs in a
// row give a single empty argument. Within quotes a backslash before an ordinary character stays
// in the text.
TEST(SPLIT_COMMAND_LINE_TEST, ReadsWordsAndQuotedPartsAsTheShellDoes) {
  struct ROW {
    const char* line;
    std::vector<std::string> args;
  } rows[] = {
      {"VBoxManage -q list hostinfo ",
       {"VBoxManage", "-q", "list", "hostinfo"}},
      {"  VBoxManage   --version", {"VBoxManage", "--version"}},
      {"VBoxManage --setuuid \"\" --medium \"a b\"",
       {"VBoxManage", "--setuuid", "", "--medium", "a b"}},
      {"VBoxManage a\"b c\"d \"\"\"\"", {"VBoxManage", "ab cd", ""}},
      {"VBoxManage --vrdeproperty TCP/Ports=5000 x:1,y@2+%3",
       {"VBoxManage", "--vrdeproperty", "TCP/Ports=5000", "x:1,y@2+%3"}},
      {"VBoxManage \"keeps \\x and \\ \"", {"VBoxManage", "keeps \\x and \\ "}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.line);
    std::vector<std::string> args;
    ASSERT_TRUE(split_command_line(row.line, args));
    EXPECT_EQ(args, row.args);
    // Some rows start with spaces, so the name is searched for; 10 is the length of "VBoxManage".
    EXPECT_EQ(shell_split(std::string(row.line).substr(
                  std::string(row.line).find("VBoxManage") + 10)),
              std::vector<std::string>(row.args.begin() + 1, row.args.end()));
  }
}

TEST(SPLIT_COMMAND_LINE_TEST, RefusesWhatTheShellWouldReadOtherwise) {
  // The explicit length carries the embedded NUL into the string; built from a plain C string it
  // would end there.
  const std::string with_nul("VBoxManage \"a\0b\"", 17);
  // An equals sign is refused only in the leading word, where the shell would read an assignment;
  // the previous test accepts it in an argument. A backslash before a newline inside quotes is
  // refused because the shell would remove both characters.
  const std::vector<std::string> lines = {
      "",
      "   ",
      "VBoxManage \"unclosed",
      "VBoxManage \"unclosed \\\"",
      "VBoxManage a;b",
      "VBoxManage a|b",
      "VBoxManage a>b",
      "VBoxManage 'single'",
      "VBoxManage back\\slash",
      "VBoxManage $HOME",
      "VBoxManage \"$HOME\"",
      "VBoxManage \"`id`\"",
      "VBoxManage \"joined\\\nline\"",
      "VBoxManage *",
      "VBoxManage ~",
      "VBoxManage #comment",
      "VBoxManage tab\there",
      "VBoxManage new\nline",
      "LC_ALL=C VBoxManage",
      with_nul,
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // The stale entry shows that a refusal empties the list, so words parsed before the offending
    // character are not left for the caller.
    std::vector<std::string> args = {"stale"};
    EXPECT_FALSE(split_command_line(line, args));
    EXPECT_TRUE(args.empty());
  }
}
