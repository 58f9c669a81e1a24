// The closing screen: this run's kilobytes and the credit report.
#include "session/summary.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "bbsdata/config.h"
#include "terminal/console.h"

namespace korvante {

namespace {

// Draws the session's last screen from top to bottom, in colours taken from the configuration.
// ShowSummary takes the two totals of the run, adds them without overflow and passes the figures
// to the line helpers, which group the digits through FormatThousands. The code here writes to the
// screen only: the credit lines report the totals and change no record.
constexpr size_t kCentreWidth = 79;  // never reaches column 80: no extra line feed
// Holds up to 999,999 exactly. A longer figure such as 1,234,567 is not cut and runs two columns
// further right.
constexpr size_t kFigureWidth = 7;

constexpr const char* kThankYouLine = "Thank you for using Korvante!";
constexpr const char* kVersionLine = "Korvante v1.0";

// The figures line up only because the labels passed in have the same length, 32 characters.
void StatisticLine(const char* label, int32_t value, uint8_t figureColor) {
  const SystemConfig& c = Config();
  SetTextColor(c.normalColor);
  Write(label);
  SetTextColor(figureColor);
  WriteLine(PadLeft(FormatThousands(value), kFigureWidth));
}

// The figure stands inside a sentence, so it is not padded; tail brings its own leading blank.
void CreditLine(int32_t value, const char* tail) {
  const SystemConfig& c = Config();
  SetTextColor(c.normalColor);
  Write(" Adding ");
  SetTextColor(c.alertColor);
  Write(FormatThousands(value));
  SetTextColor(c.normalColor);
  WriteLine(tail);
}

}  // namespace

// Commas go between digit groups only, so a minus sign never gets one of its
// own ("-123", not "-,123").
std::string FormatThousands(int32_t n) {
  const std::string text = NumberText(n);
  const bool negative = !text.empty() && text[0] == '-';
  // A view into text, which therefore has to stay a named string until the loop is done.
  const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
  std::string grouped = negative ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come: 1234567 gets a comma at i = 1 with 6 left and at i = 4 with
    // 3 left, giving 1,234,567. The test for i > 0 keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

void ShowSummary(const RunState& run) {
  const SystemConfig& c = Config();
  int32_t downloaded = run.downloadedK;
  int32_t uploaded = run.uploadedK;
  // Two huge totals never overflow the exchanged figure.
  int32_t exchanged = SaturatingAdd(downloaded, uploaded);

  ClearWindow();
  WriteLine();
  SetTextColor(c.titleColor);
  WriteLine(CenterText(kThankYouLine, kCentreWidth));
  WriteLine();
  WriteLine();

  SetTextColor(c.subtitleColor);
  WriteLine("Transfer statistic for this session:");
  WriteLine();
  StatisticLine(" Total Kilobytes Downloaded   : ", downloaded, c.alertColor);
  StatisticLine(" Total Kilobytes Uploaded     : ", uploaded, c.alertColor);
  // StatisticLine leaves the figure's colour set, so the rule needs the normal colour put back.
  SetTextColor(c.normalColor);
  WriteLine("                               --------");
  StatisticLine(" Total Kilobytes Exchanged    : ", exchanged, c.dataColor);
  WriteLine();
  WriteLine();

  SetTextColor(c.subtitleColor);
  WriteLine("Updating your download/upload statistics:");
  WriteLine();
  CreditLine(downloaded, " kilobytes to your download credits...");
  CreditLine(uploaded, " kilobytes to your upload credits...");
  WriteLine();
  WriteLine();

  SetTextColor(c.normalColor);
  WriteLine(CenterText(kVersionLine, kCentreWidth));
}

}  // namespace korvante
