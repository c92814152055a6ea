/*
 * Checks the layout of log lines on disk, what each of the two logging calls does when the file
 * cannot be opened, and that lines from threads writing at once stay whole. The first two tests
 * pass a fixed clock, so stamps can be predicted; the last uses the system clock and checks only
 * lengths and payloads. Every test writes inside its own temporary folder and shares no file with
 * the others.
 */
#include "base/audit_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace tidemote::app {
namespace {

using namespace std::chrono;
using testing::read_text;
using testing::TempFolder;

TEST(AuditLog, AppendsTaggedLinesAndCreatesTheFolder) {
  TempFolder folder;
  const base::FixedClock clock(system_clock::time_point(seconds(1767323045)));
  const auto path = folder / "nested" / "deeper" / "audit.log";
  ASSERT_TRUE(base::append_log_line(path, "START", "工作区=D:\\ws", clock).has_value());
  base::append_audit_line(path, "EMPTY", "", clock);
  append_audit_line(path, "MULTI", "one\ntwo", clock);
  EXPECT_EQ(read_text(path),
            "2026-01-02T03:04:05Z [START] 工作区=D:\\ws\n"
            "2026-01-02T03:04:05Z [EMPTY] \n"
            "2026-01-02T03:04:05Z [MULTI] one\ntwo\n");
}

TEST(AuditLog, ReportsErrorsButTheAuditFormDropsThem) {
  TempFolder folder;
  const base::FixedClock clock(system_clock::time_point(seconds(0)));
  testing::write_text(folder / "file", "x");
  // A path whose parent is a file can be neither created nor opened.
  EXPECT_FALSE(base::append_log_line(folder / "file" / "audit.log", "T", "m", clock).has_value());
  base::append_audit_line(folder / "file" / "audit.log", "T", "m", clock);
}

TEST(AuditLog, ConcurrentWritersNeverInterleaveWithinALine) {
  TempFolder folder;
  const base::SystemClock clock;
  const auto path = folder / "audit.log";
  const std::string payload(3000, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) base::append_audit_line(path, "T" + std::to_string(t), payload, clock);
    });
  }
  for (auto& writer : writers) writer.join();
  std::istringstream lines(read_text(path));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // A stamp takes 20 characters, a space with a tag such as [T3] takes 5, and the space after it
    // 1, so a line is 3026 long. The sum holds only while thread numbers have one digit.
    ASSERT_EQ(line.size(), 20 + 5 + 1 + payload.size()) << line.substr(0, 40);
    ASSERT_EQ(line.substr(line.size() - payload.size()), payload);
  }
  EXPECT_EQ(count, 400);
}

}  // namespace
}  // namespace tidemote::app
