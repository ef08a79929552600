// The directory where the visits write their reports: one per gateway,
// mode 0700, held locked while the gateway runs, so that one left behind by
// a gateway that was killed is known as such and removed at the next start.
#pragma once

#include <string>

// Removes what a killed gateway left in parent, then makes and locks this
// gateway's directory there; false and error set when it cannot be made.
bool open_report_dir(const std::string& parent, std::string& dir, std::string& error);

// Removes the directory made by open_report_dir (the reports in it too).
void close_report_dir(const std::string& dir);

// Removes the report directories in parent that no running gateway holds;
// how many.
int sweep_report_dirs(const std::string& parent);
