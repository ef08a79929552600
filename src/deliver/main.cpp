// quorvane-deliver: every file the visit wrapper and the mailer make, link,
// flush, mark or append in the inbox, in a visit's directory and in the
// mailer's own state, made by descriptors (see files.h). The inbox is
// writable by its group: nothing there is ever opened through a link, made
// where a name stands, or written unless it is this account's own file.
//
//   quorvane-deliver clean KEY VALUE...        "KEY: VALUE" lines, cleaned
//   quorvane-deliver text VALUE                VALUE cleaned, for a log line
//   quorvane-deliver make VISITS               a new dated visit directory
//   quorvane-deliver start DIR HOURLY KEY VALUE...  DIR's record, budget, dated name
//   quorvane-deliver date DIR                  a spare's dated name
//   quorvane-deliver visit DIR INBOX MOST HOURLY [mail]  delivers DIR's applications
//   quorvane-deliver run VISITS INBOX MOST HOURLY MAIL REPORT PROGRAM WRAPPER KEY VALUE...
//                                              a whole visit, for the wrapper
//   quorvane-deliver room INBOX VISITS         whether the inbox has room
//   quorvane-deliver read INBOX NAME           an application or its record
//   quorvane-deliver owe INBOX NAME            marks one owed to the group
//   quorvane-deliver mailed INBOX NAME LINE    marks one owed alone mailed
//   quorvane-deliver outbox INBOX VID          what a visit owes the group
//   quorvane-deliver message INBOX VID ID NAME...  makes a visit's message
//   quorvane-deliver sent INBOX VID LINE       marks a visit's message mailed
//   quorvane-deliver adopt INBOX               takes the inbox's old markers
//   quorvane-deliver status [SECONDS]          what is owed and mailed
//   quorvane-deliver state                     the mailer's state's path
//
// The mailer's state is $HOME/.quorvane-mail, which only the account may
// write (see mailstate.cpp).

#include <fcntl.h>
#include <arpa/inet.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <syslog.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "files.h"
#include "mailstate.h"

namespace {
std::string key_lines(const Args& args, std::size_t first) {
  std::string text;
  for (std::size_t i = first; i + 1 < args.size(); i += 2) text += args[i] + ": " + clean_text(args[i + 1]) + "\n";
  return text;
}

// A name of the visits' directory's dated form's random part.
std::string random_part() {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand() ^ getpid());
  }
  std::string part;
  for (unsigned char b : bytes) part.push_back(letters[b % (sizeof letters - 1)]);
  return part;
}

// A new empty directory below visits under a dated name, made by one mkdir
// (never one that exists); the name or "" when none could be made.
std::string make_dated(int visits) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = utc_time(time(nullptr), false) + "-" + random_part();
    if (mkdirat(visits, name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return "";
  }
  return "";
}

bool is_spare(const std::string& name) { return name.rfind(".spare-", 0) == 0; }

// Gives the spare directory name below visits its dated name: an empty
// directory of that name is made and the spare renamed over it (a rename
// replaces an empty directory, and only that). The new name, or "".
std::string dated_name(int visits, const std::string& name) {
  std::string dated = make_dated(visits);
  if (dated.empty()) return "";
  if (renameat(visits, name.c_str(), visits, dated.c_str()) != 0) {
    unlinkat(visits, dated.c_str(), AT_REMOVEDIR);
    return "";
  }
  flush(visits);
  return dated;
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The directory at path, made with its parents where missing.
int make_directories(const std::string& path) {
  int fd = open_directory(AT_FDCWD, path);
  if (fd >= 0 || errno != ENOENT) return fd;
  std::string parent = parent_of(path);
  if (parent != path) {
    int above = make_directories(parent);
    if (above >= 0) close(above);
  }
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return open_directory(AT_FDCWD, path);
}

// --- the hour's budget of an address -------------------------------------------
//
// VISITS/.budget/KEY holds a line "TIME COUNT" for each visit from the
// address key KEY that delivered COUNT applications at TIME (seconds), the
// last hour's only. The key is the address itself, for IPv6 its /64.

std::string address_key(const std::string& record) {
  std::string address;
  auto at = record.rfind("address: ", 0) == 0 ? 0 : record.find("\naddress: ");
  if (at == std::string::npos) return "";
  at = record.find(' ', at) + 1;
  address = record.substr(at, record.find('\n', at) - at);
  unsigned char bytes[16];
  char text[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
    std::fill(bytes + 8, bytes + 16, 0);
    if (inet_ntop(AF_INET6, bytes, text, sizeof text) != nullptr) return std::string(text) + "-64";
  }
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return address;
  return address == "local" ? address : "other";
}

// The budget folder of visits (made where create says), locked; -1 when
// it cannot be had.
int open_budget(int visits, bool create) {
  if (create) mkdirat(visits, ".budget", 0700);
  int dir = open_directory(visits, ".budget");
  if (dir >= 0 && flock(dir, LOCK_EX) != 0) {
    close(dir);
    dir = -1;
  }
  return dir;
}

// The applications key delivered in the last hour; its lines of the hour in lines.
long used_in_hour(int budget, const std::string& key, std::string* lines = nullptr) {
  std::string text;
  if (key.empty() || !read_file(budget, key, RECORD_MOST, text, true)) return 0;
  long used = 0;
  time_t now = time(nullptr);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    long when = 0, count = 0;
    if (std::sscanf(line.c_str(), "%ld %ld", &when, &count) == 2 && when > now - 3600 && count > 0) {
      used += count;
      if (lines != nullptr) *lines += line + "\n";
    }
    at = end + 1;
  }
  return used;
}

// Adds count applications delivered now to key's budget.
void spend(int visits, const std::string& key, long count) {
  if (key.empty() || count == 0) return;
  int budget = open_budget(visits, true);
  if (budget < 0) return;
  std::string lines;
  used_in_hour(budget, key, &lines);
  lines += std::to_string(time(nullptr)) + " " + std::to_string(count) + "\n";
  std::string temporary = "." + key + ".new";
  unlinkat(budget, temporary.c_str(), 0);
  if (make_file(budget, temporary, lines) == 0 && renameat(budget, temporary.c_str(), budget, key.c_str()) == 0)
    flush(budget);
  close(budget);
}

long number(const std::string& text) {
  long n = std::strtol(text.c_str(), nullptr, 10);
  return n < 0 ? 0 : n;
}

// --- the inbox's room --------------------------------------------------------
//
// New visits are refused while the inbox has less than this free: room for
// the visits under way (32 visitors, 10 applications each, two files of a
// block or two), so that it is never full.

constexpr unsigned long long LOW_BYTES = 4ull << 20;
constexpr unsigned long long LOW_FILES = 1000;

bool has_room(int inbox) {
  struct statvfs st {};
  if (fstatvfs(inbox, &st) != 0) return true;
  bool bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize >= LOW_BYTES;
  bool files = st.f_files == 0 || static_cast<unsigned long long>(st.f_favail) >= LOW_FILES;
  return bytes && files;
}

// Marks visits (.inbox-low) while the inbox is low on room, for the next
// visit's start to see without a command of its own.
bool mark_room(int inbox, int visits) {
  bool room = has_room(inbox);
  if (room) {
    unlinkat(visits, ".inbox-low", 0);
  } else {
    int fd = openat(visits, ".inbox-low", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  return room;
}

// room INBOX VISITS: 0 when the inbox has room for new visits, 1 when not.
int room(const Args& args) {
  if (args.size() != 3) return 2;
  int inbox = open_directory(AT_FDCWD, args[1]), visits = open_directory(AT_FDCWD, args[2]);
  if (inbox < 0 || visits < 0) return 0;
  return mark_room(inbox, visits) ? 0 : 1;
}

// --- delivery ---------------------------------------------------------------

struct Delivery {
  int inbox = -1;
  int owed = -1;  // the mailer's owed markers, when mail is set up
  std::string vid;
  std::string visit_record;  // the visit's .visit lines
};

// A new temporary file of the inbox, .VID-PID-K.SUFFIX for the first K
// whose name is free, holding bytes; its name, or "" when none could be
// made (a name taken, by a link or anyone's file, is passed over).
std::string new_temporary(const Delivery& d, const char* suffix, std::string_view bytes) {
  for (int k = 1; k <= 20; ++k) {
    std::string name = "." + d.vid + "-" + std::to_string(getpid()) + "-" + std::to_string(k) + "." + suffix;
    int error = make_file(d.inbox, name, bytes);
    if (error == 0) return name;
    if (error != EEXIST) return "";
  }
  return "";
}

// Delivers the application bytes saved as name into the inbox as
// VID-NAME (VID-2-NAME, ... where that is taken) with its record
// VID-NAME.txt, each made under a temporary name, flushed and linked into
// place (a link never replaces a name), the inbox flushed; marked owed to
// the group first, so that no crash leaves it delivered and not owed. One
// found delivered already (a delivery cut short) is not delivered again.
// The inbox name, or "" when it could not be delivered.
std::string deliver(const Delivery& d, const std::string& name, const std::string& bytes) {
  std::string part = new_temporary(d, "part", bytes);
  if (part.empty()) return "";
  std::string delivered;
  for (int n = 1; n <= 100 && delivered.empty(); ++n) {
    std::string final = n == 1 ? d.vid + "-" + name : d.vid + "-" + std::to_string(n) + "-" + name;
    std::string record = final + ".txt";
    std::string found;
    bool there = read_file(d.inbox, final, APPLICATION_MOST, found, true);
    if (there && found == bytes) {
      delivered = final;
      break;
    }
    std::string note = "application: " + clean_text(name) + "\ninbox file: " + clean_text(final) +
                       "\ntime: " + utc_time(time(nullptr), true) + "\nvisit: " + d.vid + "\n" + d.visit_record;
    // (Where the mark cannot be made, the mailer run for it makes it.)
    if (d.owed >= 0) mark_visit_owed(d.owed, d.vid, final);
    // The record made and the application not (a delivery cut short
    // between the two links): the record is taken as it stands.
    std::string made;
    if (!there && !exists_in(d.inbox, final) && read_file(d.inbox, record, RECORD_MOST, made, true) &&
        has_line(made, "inbox file: " + clean_text(final)) && has_line(made, "visit: " + d.vid)) {
      if (linkat(d.inbox, part.c_str(), d.inbox, final.c_str(), 0) == 0) {
        delivered = final;
        break;
      }
    }
    std::string temporary = new_temporary(d, "note", note);
    if (temporary.empty()) {
      if (d.owed >= 0) unmark_visit_owed(d.owed, d.vid, final);
      break;
    }
    bool linked = false, taken = false;
    if (linkat(d.inbox, temporary.c_str(), d.inbox, record.c_str(), 0) == 0) {
      if (linkat(d.inbox, part.c_str(), d.inbox, final.c_str(), 0) == 0) {
        linked = true;
      } else {
        taken = errno == EEXIST;
        unlinkat(d.inbox, record.c_str(), 0);
      }
    } else {
      taken = errno == EEXIST;
    }
    unlinkat(d.inbox, temporary.c_str(), 0);
    if (linked) {
      delivered = final;
    } else {
      if (d.owed >= 0) unmark_visit_owed(d.owed, d.vid, final);
      if (!taken) break;
    }
  }
  unlinkat(d.inbox, part.c_str(), 0);
  if (!delivered.empty() && !flush(d.inbox)) delivered.clear();
  return delivered;
}

// Removes what a delivery of this visit cut short by a kill left in the
// inbox: its temporary files, .VID-*.part and .VID-*.note.
void remove_left_over(const Delivery& d) {
  std::string front = "." + d.vid + "-";
  for (const std::string& name : all_names(d.inbox)) {
    bool ours = name.rfind(front, 0) == 0;
    bool temporary = name.ends_with(".part") || name.ends_with(".note");
    if (ours && temporary) unlinkat(d.inbox, name.c_str(), 0);
  }
}

int make(const Args& args, bool tell);

// Whether visits holds a free spare (an empty .spare-XXXXXXXX).
bool has_free_spare(int visits) {
  for (const std::string& name : all_names(visits)) {
    if (!is_spare(name)) continue;
    int spare = open_directory(visits, name);
    bool empty = spare >= 0 && all_names(spare).empty();
    if (spare >= 0) close(spare);
    if (empty) return true;
  }
  return false;
}

// Where no free spare is left in visits, makes one for the next visit,
// which takes it and starts its program at once.
void keep_a_spare(int visits, const std::string& visits_path) {
  if (!has_free_spare(visits)) make(Args{"make", visits_path, "spare"}, false);
}

// The visit's own emptied directory name below visits (on descriptor 8)
// made a spare: its lock given back and renamed to a spare's name, which
// replaces nothing. False when it could not be.
bool become_spare(int visits, const std::string& name) {
  if (!all_names(8).empty()) return false;  // (what could not be removed stays no one's)
  flock(8, LOCK_UN);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string spare = ".spare-" + random_part();
    if (renameat2(visits, name.c_str(), visits, spare.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// visit DIR INBOX MOST HOURLY [mail]: delivers the applications saved in
// DIR, at most MOST and no more than the hour's budget of the visit's
// address leaves of HOURLY (the rest are removed), and removes DIR when
// nothing is left to deliver. A line "time TIME -" (now), then one each,
// tab-separated: "delivered FINAL NAME", "kept - NAME", "over - NAME", "budget - NAME" (NAME with no
// control character). Marks the visits while the inbox is low on room, and
// leaves a free spare for the next visit. Then "young TIME -", the dated
// name of a minute ago, for the sweep. DIR "@8" is the visit's own, open
// on descriptor 8: a spare still is given its dated name first, the line
// "dir PATH -" says where it is, and the terminal's flow control is turned
// off (Ctrl-S holds up nothing that is said at the end).
int visit_into(const Args& args, std::string& told) {
  if (args.size() < 5 || args.size() > 6) return 2;
  std::string path = args[1];
  if (path == "@8") {
    termios modes {};
    if (tcgetattr(0, &modes) == 0 && (modes.c_iflag & IXON) != 0) {
      modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
      tcsetattr(0, TCSANOW, &modes);
    }
    char target[4096];
    ssize_t n = readlink("/proc/self/fd/8", target, sizeof target - 1);
    if (n <= 0) return 1;
    path.assign(target, static_cast<std::size_t>(n));
  }
  std::string base;
  int visits = open_parent(path, base);
  if (visits >= 0 && args[1] == "@8" && is_spare(base)) {
    std::string dated = dated_name(visits, base);
    if (!dated.empty()) {
      base = dated;
      path = joined(parent_of(path), dated);
    }
  }
  if (args[1] == "@8") told += "dir\t" + path + "\t-\n";
  int dir = visits < 0 ? -1 : open_directory(visits, base);
  if (dir < 0) return 1;
  long most = number(args[3]);
  Delivery d;
  d.vid = base;
  d.inbox = is_spare(base) ? -1 : make_directories(args[2]);
  // (Where nothing was saved, nothing more is looked at.)
  std::vector<std::string> names = visible_names(dir);
  if (d.inbox >= 0 && args.size() == 6 && !names.empty()) d.owed = state_part("owed");
  if (d.inbox >= 0 && !names.empty()) remove_left_over(d);
  read_file(dir, ".visit", RECORD_MOST, d.visit_record, false);
  std::string key = names.empty() ? "" : address_key(d.visit_record);
  long allowed = number(args[4]);
  int budget = key.empty() ? -1 : open_budget(visits, false);
  if (budget >= 0) {
    allowed = std::max(0L, allowed - used_in_hour(budget, key));
    close(budget);
  }
  long count = 0;
  int kept = 0;
  bool spared = false;
  told += "time\t" + utc_time(time(nullptr), true) + "\t-\n";
  for (const std::string& name : names) {
    std::string shown = name;
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    }
    std::string bytes;
    if (!read_file(dir, name, APPLICATION_MOST, bytes, false)) continue;
    if (count >= most || (!key.empty() && count >= allowed)) {
      unlinkat(dir, name.c_str(), 0);
      told += (count >= most ? "over\t-\t" : "budget\t-\t") + shown + "\n";
      continue;
    }
    std::string final = d.inbox >= 0 ? deliver(d, name, bytes) : "";
    if (final.empty()) {
      ++kept;
      told += "kept\t-\t" + shown + "\n";
      continue;
    }
    unlinkat(dir, name.c_str(), 0);
    ++count;
    told += "delivered\t" + final + "\t" + shown + "\n";
  }
  spend(visits, key, count);
  if (d.inbox >= 0) mark_room(d.inbox, visits);
  if (kept == 0) {
    empty_directory(dir);
    // The visit's own directory, emptied, is the next visit's spare where
    // there is none (unlocked first); others are removed. (An empty
    // directory that a crash brings back is cleared by a sweep.)
    if (args[1] == "@8" && !has_free_spare(visits) && become_spare(visits, base)) spared = true;
    else unlinkat(visits, base.c_str(), AT_REMOVEDIR);
    if (count > 0) flush(visits);
  } else {
    // What is left of a save the program could not finish, the program's
    // budget (and the record's temporary of an earlier version).
    for (const std::string& name : all_names(dir)) {
      if ((name.rfind(".qrv-", 0) == 0 && name.ends_with(".tmp")) || name == ".note" || name == ".budget")
        unlinkat(dir, name.c_str(), 0);
    }
    flush(dir);
  }
  if (!spared) keep_a_spare(visits, parent_of(path));
  told += "young\t" + utc_time(time(nullptr) - 60, false) + "\t-\n";
  return 0;
}

int visit(const Args& args) {
  std::string told;
  int result = visit_into(args, told);
  out(told);
  return result;
}

// --- a visit's directory ------------------------------------------------------

// make VISITS [spare]: a new dated directory below VISITS (made where
// missing), or a spare .spare-XXXXXXXX; its path.
int make(const Args& args, bool tell) {
  if (args.size() != 2 && !(args.size() == 3 && args[2] == "spare")) return 2;
  int visits = make_directories(args[1]);
  if (visits < 0) return 1;
  std::string name;
  if (args.size() == 2) {
    name = make_dated(visits);
  } else {
    for (int attempt = 0; attempt < 100 && name.empty(); ++attempt) {
      std::string spare = ".spare-" + random_part();
      if (mkdirat(visits, spare.c_str(), 0700) == 0) name = spare;
      else if (errno != EEXIST) break;
    }
  }
  if (name.empty()) return 1;
  // (Not flushed: a crash loses an empty directory, and nothing in it; the
  // program starts sooner.)
  if (tell) out(joined(args[1], name) + "\n");
  close(visits);
  return 0;
}

int make(const Args& args) { return make(args, true); }

// date DIR: gives the spare DIR its dated name; prints its path.
int date(const Args& args) {
  if (args.size() != 2) return 2;
  std::string base;
  int visits = open_parent(args[1], base);
  if (visits < 0 || !is_spare(base)) return 1;
  std::string dated = dated_name(visits, base);
  if (dated.empty()) return 1;
  out(joined(parent_of(args[1]), dated) + "\n");
  return 0;
}

// start DIR HOURLY KEY VALUE...: while the program starts, with descriptor
// 8 on DIR: takes DIR's lock (five seconds at most), writes its record
// .visit of the KEY VALUE pairs and its budget .budget ("LEFT HOURLY": what
// the hour's budget of its address leaves of HOURLY, for the program), and
// gives a spare its dated name.
int start(const Args& args) {
  if (args.size() < 3) return 2;
  for (int waited = 0; flock(8, LOCK_EX | LOCK_NB) != 0; ++waited) {
    if (waited == 500) return 1;
    usleep(10000);
  }
  std::string record = key_lines(args, 3);
  if (make_file(8, ".visit", record) != 0) return 1;
  std::string base;
  int visits = open_parent(args[1], base);
  std::string key = address_key(record);
  if (visits >= 0 && !key.empty()) {
    long hourly = number(args[2]), left = hourly;
    int budget = open_budget(visits, false);
    if (budget >= 0) {
      left = std::max(0L, hourly - used_in_hour(budget, key));
      close(budget);
    }
    make_file(8, ".budget", std::to_string(left) + " " + std::to_string(hourly) + "\n");
  }
  flush(8);
  if (visits >= 0 && is_spare(base)) dated_name(visits, base);
  return 0;
}

// --- a whole visit ----------------------------------------------------------------
//
// run: the visit in this one process, which the wrapper has become: the
// directory taken or made, the program started in it, the lock taken
// while it starts and the visit's record made as soon as it begins to
// save, and once it has ended the visit's applications delivered. What is left to say and do (mail, the host's
// notify command, the log lines, the sweep of ended visits) is the
// wrapper's: it is run again for it, "WRAPPER --end STATUS" with the
// delivery's lines (as visit prints them) on descriptor 9. A visit that
// saved nothing where nothing else waits ends here, with the wrapper's
// closing line and status.

constexpr int SIGNALS_ENDING[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

bool is_dated(const std::string& name) {
  if (name.size() != 25 || name[8] != 'T' || name[15] != 'Z' || name[16] != '-') return false;
  for (int i = 0; i < 15; ++i) {
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

bool is_spare_name(const std::string& name) { return is_spare(name) && name.size() == 15; }

// A free spare below visits (one no visit has marked .taken), taken: given
// its dated name at once by a rename that replaces nothing, which only one
// visit can do. The dated name, or "" when there is none.
std::string take_spare(int visits) {
  for (const std::string& name : all_names(visits)) {
    if (!is_spare_name(name)) continue;
    int spare = open_directory(visits, name);
    if (spare < 0) continue;
    bool free = !exists_in(spare, ".taken");
    close(spare);
    for (int attempt = 0; free && attempt < 100; ++attempt) {
      std::string dated = utc_time(time(nullptr), false) + "-" + random_part();
      if (renameat2(visits, name.c_str(), visits, dated.c_str(), RENAME_NOREPLACE) == 0) return dated;
      if (errno != EEXIST) break;
    }
  }
  return "";
}

// Whether fd's lock is free (taken and given back at once).
bool unlocked(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  flock(fd, LOCK_UN);
  return true;
}

// Whether the wrapper's sweep has anything to do in visits besides the
// visit own: a visit that has ended (its directory unlocked, and with its
// record, or a minute old) whose applications it delivers. Free spares
// beyond the first are removed here, each only while empty.
bool sweep_has_work(int visits, const std::string& own, const std::string& young) {
  bool free_spare = false;
  time_t now = time(nullptr);
  for (const std::string& name : all_names(visits)) {
    if (name == own || !(is_spare_name(name) || is_dated(name))) continue;
    int dir = open_directory(visits, name);
    if (dir < 0) continue;
    struct stat taken {};
    bool work = false;
    if (is_spare(name)) {
      if (fstatat(dir, ".taken", &taken, AT_SYMLINK_NOFOLLOW) != 0) {
        if (free_spare) unlinkat(visits, name.c_str(), AT_REMOVEDIR);
        free_spare = true;
      } else {
        work = unlocked(dir) && (exists_in(dir, ".visit") || now - taken.st_mtime > 60);
      }
    } else if (exists_in(dir, ".visit")) {
      int record = openat(dir, ".visit", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      work = unlocked(dir) && record >= 0 && unlocked(record);
      if (record >= 0) close(record);
    } else {
      work = name < young && unlocked(dir);
    }
    close(dir);
    if (work) return true;
  }
  return false;
}

// The program, started in the directory on descriptor 8 (which it keeps,
// and with it the lock) as the visit's own: each file it writes at most 16
// blocks of 512 bytes (eight times an application), the most it saves
// and its budget's file in its environment, the signals blocked here
// unblocked. Its process, or -1.
pid_t start_program(const std::string& program, const std::string& most, const sigset_t& mask) {
  std::vector<std::string> settings{"QUORVANE_MAX_APPLICATIONS=" + most, "QUORVANE_BUDGET=.budget"};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QUORVANE_MAX_APPLICATIONS=", 26) != 0 && std::strncmp(*e, "QUORVANE_BUDGET=", 16) != 0)
      env.push_back(*e);
  }
  for (std::string& s : settings) env.push_back(s.data());
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const rlimit limit{16 * 512, 16 * 512};
  pid_t pid = vfork();
  if (pid == 0) {
    // (Only system calls here, until the exec: the process shares this one's memory.)
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || fchdir(8) != 0) _exit(1);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execve(argv[0], argv, env.data());
    _exit(127);
  }
  return pid;
}

// While the program starts, with descriptor 8 on the visit's directory:
// its lock (five seconds at most), and its budget .budget ("LEFT HOURLY":
// what the hour's budget of its address leaves of HOURLY, for the
// program) where that is less than the visit's most (which comes first).
void begin_visit(int visits, const std::string& record, long most, long hourly) {
  for (int waited = 0; flock(8, LOCK_EX | LOCK_NB) != 0; ++waited) {
    if (waited == 500) return;
    usleep(10000);
  }
  std::string key = address_key(record);
  if (key.empty()) return;
  long left = hourly;
  int budget = open_budget(visits, false);
  if (budget >= 0) {
    left = std::max(0L, hourly - used_in_hour(budget, key));
    close(budget);
  }
  if (left >= most) return;
  std::string text = std::to_string(left) + " " + std::to_string(hourly) + "\n";
  int fd = openat(8, ".budget", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0640);
  if (fd < 0) return;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) unlinkat(8, ".budget", 0);
  close(fd);
}

// The visit's record .visit in its directory (descriptor 8), flushed with
// the directory; false when it could not be made.
bool make_record(const std::string& record) {
  return make_file(8, ".visit", record) == 0 && flush(8);
}

// Waits for the program to end; its wait status. The visit's record is
// made as soon as the program makes a file in the visit's directory (its
// first save begins), or at once where that cannot be seen: a visit that
// saves nothing makes and flushes nothing. (Its directory, locked, is
// never taken for ended meanwhile; without a record it is not even once
// unlocked while it is less than a minute old.)
int wait_for_program(pid_t pid, const std::string& record) {
  int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int watch = ended < 0 ? -1 : inotify_init1(IN_CLOEXEC);
  if (watch >= 0 && inotify_add_watch(watch, "/proc/self/fd/8", IN_CREATE | IN_MOVED_TO) < 0) {
    close(watch);
    watch = -1;
  }
  bool recorded = watch < 0 && make_record(record);
  while (watch >= 0) {
    pollfd fds[2] = {{ended, POLLIN, 0}, {watch, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) {
      recorded = make_record(record);
      close(watch);
      watch = -1;
    }
    if (fds[0].revents != 0) break;
  }
  // (A watch still set is left to the exit or the exec to close: closing
  // it waits for the kernel to let go of it, some 15 ms, and nothing
  // should wait for that.)
  if (ended >= 0) close(ended);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // (A file made as the program ended, or one that could not be seen.)
  pollfd last{watch, POLLIN, 0};
  bool unseen = watch < 0 || poll(&last, 1, 0) != 0;
  if (!recorded && unseen && !visible_names(8).empty()) make_record(record);
  return status;
}

// The visit's end when nothing was saved and nothing else waits: the
// closing line, the report (empty: nothing reached the group), the status.
int end_quietly(const std::string& report, int status) {
  static constexpr char line[] = "No application was saved, so nothing was sent to the group.\n";
  if (write(1, line, sizeof line - 1) < 0) {
    // (The visitor may have hung up: nothing changes.)
  }
  if (!report.empty()) {
    int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
  }
  // (The terminal let go before the exit, which may take a moment more.)
  for (int fd = 0; fd < 3; ++fd) close(fd);
  return status == 1 ? 1 : 0;
}

// run VISITS INBOX MOST HOURLY MAIL REPORT PROGRAM WRAPPER KEY VALUE...:
// the visit (see above). MAIL is "mail" where mail is set up, REPORT the
// report file or "", the KEY VALUE pairs the visit's record.
int run(const Args& args) {
  if (args.size() < 9) return 2;
  const std::string &visits_path = args[1], &inbox = args[2], &most = args[3], &hourly = args[4];
  bool mail = args[5] == "mail";
  const std::string &report = args[6], &program = args[7], &wrapper = args[8];
  // Until the program runs, a hang-up, Ctrl-C, Ctrl-\ or SIGTERM ends the
  // visit and takes away what it made; from then on the program's own
  // handling counts, and once it has ended nothing from the terminal cuts
  // the delivery short.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int sig : SIGNALS_ENDING) sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, &before);
  int visits = make_directories(visits_path);
  std::string name = visits < 0 ? "" : take_spare(visits);
  if (visits >= 0 && name.empty()) name = make_dated(visits);
  int dir = name.empty() ? -1 : open_directory(visits, name);
  // (On descriptor 8 without close-on-exec: the program keeps it.)
  if (dir >= 0 && dir != 8 && dup2(dir, 8) == 8) close(dir), dir = 8;
  if (dir != 8 || fcntl(8, F_SETFD, 0) != 0) {
    openlog("quorvane-visit", 0, LOG_USER);
    syslog(LOG_NOTICE, "cannot make a visit directory in %s", clean_text(visits_path, 2000).c_str());
    std::fputs("quorvane-visit: no visit can start now; please try again later\n", stderr);
    return 1;
  }
  sigset_t pending;
  sigpending(&pending);
  bool ended = false;
  for (int sig : SIGNALS_ENDING) ended = ended || sigismember(&pending, sig) == 1;
  pid_t pid = ended ? -1 : start_program(program, most, before);
  for (int sig : SIGNALS_ENDING) {
    struct sigaction was {};
    sigaction(sig, nullptr, &was);
    // (One ignored when the visit began stays so; the program had it so.)
    if (was.sa_handler == SIG_DFL) signal(sig, pid > 0 ? SIG_IGN : SIG_DFL);
  }
  if (pid < 0) {
    empty_directory(8);
    unlinkat(visits, name.c_str(), AT_REMOVEDIR);
    return 1;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  std::string record = key_lines(args, 9);
  begin_visit(visits, record, number(most), number(hourly));
  int waited = wait_for_program(pid, record);
  int status = WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
  signal(SIGTSTP, SIG_IGN);

  std::string told;
  Args delivery{"visit", "@8", inbox, most, hourly};
  if (mail) delivery.push_back("mail");
  visit_into(delivery, told);
  std::string own, young;
  for (std::size_t at = 0; at < told.size();) {
    std::size_t end = told.find('\n', at);
    std::string line = told.substr(at, end - at);
    at = end == std::string::npos ? told.size() : end + 1;
    if (line.rfind("dir\t", 0) == 0) own = line.substr(4, line.rfind('\t') - 4);
    if (line.rfind("young\t", 0) == 0) young = line.substr(6, line.rfind('\t') - 6);
  }
  own = own.substr(own.rfind('/') + 1);
  bool said = told.find("\ndelivered\t") != std::string::npos || told.find("\nkept\t") != std::string::npos ||
              told.find("\nover\t") != std::string::npos || told.find("\nbudget\t") != std::string::npos;
  if (!said && !mail && !sweep_has_work(visits, own, young)) return end_quietly(report, status);

  int lines = memfd_create("quorvane-visit", 0);
  if (lines < 0 || write(lines, told.data(), told.size()) != static_cast<ssize_t>(told.size()) ||
      lseek(lines, 0, SEEK_SET) != 0 || (lines != 9 && dup2(lines, 9) != 9)) {
    return told.find("\nkept\t") != std::string::npos ? 2 : status == 1 ? 1 : 0;
  }
  if (lines != 9) close(lines);
  std::string code = std::to_string(status);
  char* again[] = {const_cast<char*>(wrapper.c_str()), const_cast<char*>("--end"), code.data(), nullptr};
  execv(again[0], again);
  // (A wrapper without its mode bits, run as "sh quorvane-visit".)
  char* shell[] = {const_cast<char*>("sh"), again[0], again[1], again[2], nullptr};
  execv("/bin/sh", shell);
  return told.find("\nkept\t") != std::string::npos ? 2 : status == 1 ? 1 : 0;
}

int clean(const Args& args) {
  out(key_lines(args, 1));
  return 0;
}

// text VALUE: VALUE cleaned as a record's are, at most 2000 characters (a
// line for the log or a header), on one line.
int text(const Args& args) {
  if (args.size() != 2) return 2;
  out(clean_text(args[1], 2000));
  return 0;
}

struct Command {
  const char* name;
  int (*run)(const Args&);
};
// (quorvane-visit is built from this file too and reaches only "run")
[[maybe_unused]] constexpr Command commands[] = {
    {"clean", clean}, {"make", make}, {"start", start},   {"run", run},   {"date", date},       {"visit", visit},
    {"read", read_one}, {"owe", owe}, {"mailed", mailed}, {"outbox", outbox}, {"message", message},
    {"sent", sent},     {"adopt", adopt}, {"status", status}, {"room", room}, {"state", state}, {"text", text},
};
#ifdef QV_VISIT_ENTRY
// --- the visit's start, as quorvane-visit ----------------------------------
//
// Installed as quorvane-visit, the account's login shell and the gateway's
// command, this program starts a visit itself (no argument, or "-c
// COMMAND": the command is never run): the host's settings, each checked,
// then run. Every other argument is the shell part's (--help, --version,
// --sweep, --end, and the usage for any other), which stands beside this
// program in a build tree and in the helpers' directory once installed.

// The directory of this program's own file.
std::string own_directory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  return parent_of(std::string(path, static_cast<std::size_t>(n)));
}

// The shell part of the visit, beside this program or in its helpers'
// directory (QV_VISIT_HELPER, relative to this program's directory).
std::string visit_helper(const std::string& here) {
  std::string beside = here + "/quorvane-visit-sh";
  if (access(beside.c_str(), F_OK) == 0) return beside;
  return here + "/" QV_VISIT_HELPER "/quorvane-visit-sh";
}

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// A host's count setting: digits only (else the default), without leading
// zeros, at most 99999.
std::string count_setting(const char* name) {
  std::string value = setting(name);
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return "10";
  value.erase(0, value.find_first_not_of('0') == std::string::npos ? value.size() : value.find_first_not_of('0'));
  if (value.empty()) return "0";
  return value.size() > 5 ? "99999" : value;
}

// A directory setting, or its place in the account's home.
bool place(const char* name, const char* in_home, std::string& path) {
  path = setting(name);
  if (!path.empty()) return true;
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    std::fputs("quorvane-visit: HOME: parameter not set\n", stderr);
    return false;
  }
  path = std::string(home) + "/" + in_home;
  return true;
}

// Whether the inbox has room for a new visit: asked only while the visits
// are marked low (.inbox-low, which a visit's end makes and takes away).
bool room_for_visit(const std::string& inbox, const std::string& visits) {
  struct stat marked {};
  if (stat((visits + "/.inbox-low").c_str(), &marked) != 0) return true;
  int in = open_directory(AT_FDCWD, inbox), at = open_directory(AT_FDCWD, visits);
  bool room = in < 0 || at < 0 || mark_room(in, at);
  if (in >= 0) close(in);
  if (at >= 0) close(at);
  return room;
}

int visit_main(int argc, char** argv) {
  std::string here = own_directory();
  std::string first = argc > 1 ? argv[1] : "";
  if (!first.empty() && first != "-c") {
    std::string helper = visit_helper(here);
    std::vector<char*> again{helper.data()};
    for (int i = 1; i < argc; ++i) again.push_back(argv[i]);
    again.push_back(nullptr);
    execv(again[0], again.data());
    std::fprintf(stderr, "quorvane-visit: cannot run %s: %s\n", helper.c_str(), std::strerror(errno));
    return 1;
  }
  std::string visits, inbox;
  if (!place("QUORVANE_VISITS", "visits", visits) || !place("QUORVANE_INBOX", "inbox", inbox)) return 2;
  std::string peer = setting("QUORVANE_PEER");
  if (peer.empty()) peer = setting("SSH_CLIENT").substr(0, setting("SSH_CLIENT").find(' '));
  if (isatty(0) == 0 || isatty(1) == 0) {
    std::fputs("quorvane-visit: a visit needs a terminal (connect with ssh -t)\n", stderr);
    return 1;
  }
  umask(027);
  if (!room_for_visit(inbox, visits)) {
    openlog("quorvane-visit", 0, LOG_USER);
    syslog(LOG_NOTICE, "the inbox %s is nearly full: new visits are refused", clean_text(inbox, 2000).c_str());
    std::fputs("quorvane-visit: the group's inbox is nearly full, so no visit can start now; please try again later\n",
               stderr);
    return 1;
  }
  return run(Args{"run", visits, inbox, count_setting("QUORVANE_MAX_APPLICATIONS"),
                  count_setting("QUORVANE_MAX_PER_HOUR"), setting("QUORVANE_MAIL_TO").empty() ? "" : "mail",
                  setting("QUORVANE_REPORT"), here + "/quorvane-apply", visit_helper(here), "address",
                  peer.empty() ? "local" : peer, "terminal", setting("TERM")});
}
#endif
}  // namespace

int main(int argc, char** argv) {
#ifdef QV_VISIT_ENTRY
  return visit_main(argc, argv);
#else
  Args args(argv + 1, argv + argc);
  for (const Command& command : commands) {
    if (!args.empty() && args[0] == command.name) {
      int result = command.run(args);
      if (result == 2) std::fprintf(stderr, "quorvane-deliver: wrong arguments for %s\n", command.name);
      return result;
    }
  }
  std::fprintf(stderr, "usage: quorvane-deliver COMMAND ARGUMENTS (see its source)\n");
  return 2;
#endif
}
