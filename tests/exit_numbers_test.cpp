// SPDX-License-Identifier: Apache-2.0
// The table of exit statuses, and the documents that list it.
//
// Each document that lists the exit statuses holds them between two marker
// lines, written as that document renders the table; a document is one row
// of kListings (the manual page adds a row with its own markers and its own
// rendering of a line).
#include <gtest/gtest.h>

#include "build_paths.h"

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "exit_numbers.h"

namespace {

std::string MarkdownLine(const ExitStatusCause& status) {
  return "| " + std::to_string(status.number) + " | " + std::string(status.cause) + " |";
}

// A manual-page entry: the number, then the cause with its `names` in bold
// (and their hyphens as roff's minus signs, so they can be typed as shown).
std::string RoffLine(const ExitStatusCause& status) {
  std::string cause;
  bool code = false;
  for (const char c : status.cause) {
    if (c == '`') {
      cause += code ? "\\fR" : "\\fB";
      code = !code;
    } else if (c == '-' && code) {
      cause += "\\-";
    } else {
      cause += c;
    }
  }
  return ".TP\n.B " + std::to_string(status.number) + "\n" + cause;
}

struct Listing {
  const char* path;
  std::string_view begin;  // the marker line before the list
  std::string_view end;    // the marker line after it
  std::string_view head;   // lines of the list before the first status
  std::string (*line)(const ExitStatusCause&);
};

const Listing kListings[] = {
    {KST_SOURCE_DIR "/README.md",
     "<!-- exit statuses: kept equal to include/exit_numbers.h by tests/exit_numbers_test.cpp -->",
     "<!-- end of exit statuses -->", "| status | cause |\n|---|---|\n", MarkdownLine},
    {KST_SOURCE_DIR "/man/kestrel2.1",
     ".\\\" exit statuses: kept equal to include/exit_numbers.h by tests/exit_numbers_test.cpp",
     ".\\\" end of exit statuses", "", RoffLine},
};

std::string Rendered(const Listing& listing) {
  std::string text(listing.head);
  for (const ExitStatusCause& status : ExitStatuses()) text += listing.line(status) + "\n";
  return text;
}

// The lines between the markers, or a note of the marker that is missing.
std::string Listed(const Listing& listing) {
  std::ifstream in(listing.path);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  const std::size_t begin = text.find(std::string(listing.begin) + "\n");
  if (begin == std::string::npos) return "(no line " + std::string(listing.begin) + ")";
  const std::size_t from = begin + listing.begin.size() + 1;
  const std::size_t end = text.find(std::string(listing.end) + "\n", from);
  if (end == std::string::npos) return "(no line " + std::string(listing.end) + ")";
  return text.substr(from, end - from);
}

TEST(ExitNumbers, TableRisesWithOneRowANumberAndACauseEach) {
  int last = -1;
  for (const ExitStatusCause& status : ExitStatuses()) {
    EXPECT_GT(status.number, last) << "row " << status.number;
    EXPECT_FALSE(status.cause.empty()) << "row " << status.number;
    last = status.number;
  }
  // Statuses beyond 255 do not reach a parent process.
  EXPECT_LE(last, 255);
}

TEST(ExitNumbers, EveryDocumentListsTheTable) {
  for (const Listing& listing : kListings) {
    EXPECT_EQ(Listed(listing), Rendered(listing)) << listing.path;
  }
}

}  // namespace
