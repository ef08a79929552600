// The mailer's state: what is owed to the group and what was mailed, kept
// where only the account may write ($HOME/.quorvane-mail), and the
// commands of quorvane-deliver that the mailer reads and changes it with.
#pragma once

#include <string>
#include <vector>

using Args = std::vector<std::string>;

// The state's part named part (owed or mailed), made where missing: a
// directory of this account that no one else may write; -1 when it is not so.
int state_part(const char* part);
// Marks the application name of visit vid owed (owed/VID/NAME), flushed;
// false when it could not be.
bool mark_visit_owed(int owed, const std::string& vid, const std::string& name);
// Takes that mark away again (and the visit's folder, once it is empty).
void unmark_visit_owed(int owed, const std::string& vid, const std::string& name);

// The mailer's commands (see main.cpp's list).
int read_one(const Args& args);
int owe(const Args& args);
int mailed(const Args& args);
int outbox(const Args& args);
int message(const Args& args);
int sent(const Args& args);
int adopt(const Args& args);
int status(const Args& args);
int state(const Args& args);
