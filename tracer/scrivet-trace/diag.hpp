#pragma once
// Diagnostic lines of the colour drivers on standard error, switched by SCRIVET_DIAG: off, plain, or
// one JSON object per line ("json"). The mode is read once per process.
#include <string>
#include <string_view>

namespace scrivet_trace {

enum class DiagMode : unsigned char { Unread = 0, Off, Plain, Json };
enum class DiagStatus { AtFloor = 0, AtCap = 1, BudgetSpent = 2, GateNeverFired = 3 };

std::string_view diag_status_text(DiagStatus s);
DiagMode diag_mode();
inline bool diag_enabled() { return diag_mode() != DiagMode::Off; }
// Parses a SCRIVET_DIAG value (none when unset).
DiagMode diag_mode_from(const std::string_view* value);

void diag_line(std::string_view stage, std::string_view text);
void diag_threshold(std::string_view stage, std::string_view key, double value, double limit, DiagStatus status);

// The line texts, newline included; Off gives "".
std::string format_diag_line(DiagMode mode, std::string_view stage, std::string_view text);
std::string format_diag_threshold(DiagMode mode, std::string_view stage, std::string_view key, double value,
                                  double limit, DiagStatus status);

// Shortest text reading back to the same value, whole values without a point ("3", "0.1").
std::string short_num(float v);
std::string short_num(double v);

}  // namespace scrivet_trace
