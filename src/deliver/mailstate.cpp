// The mailer's state, $HOME/.quorvane-mail, which only the account may
// write. In owed/: VID/NAME for each application of the visit VID still to
// be mailed (its time the time it became owed), and VID/.message once the
// message for them is made: its Message-ID, its applications and its bytes,
// sent as they are each time until sendmail takes them; NAME alone for an
// application owed in the layout of earlier versions, mailed on its own.
// In mailed/: NAME holding the "mailed:" line of each application mailed.

#include "mailstate.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "files.h"

namespace {
// Ten applications with their records come to some 60 kB.
constexpr std::size_t MESSAGE_MOST = 4 << 20;

std::string state_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') {
    const passwd* account = getpwuid(geteuid());
    home = account != nullptr ? account->pw_dir : "/";
  }
  std::string path = home;
  return path + (path.ends_with("/") ? "" : "/") + ".quorvane-mail";
}

bool private_to_us(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

// Marks name owed in dir, flushed; errno's value, or 0.
int make_mark(int dir, const std::string& name) {
  int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = flush(fd) ? 0 : errno;
  close(fd);
  return error != 0 ? error : flush(dir) ? 0 : errno;
}

// The single mark of the layout of earlier versions (owed/NAME).
bool mark_owed(int owed, const std::string& name) { return make_mark(owed, name) == 0; }

bool is_single(int owed, const std::string& name) {
  struct stat st {};
  return fstatat(owed, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The visit's dated name an inbox name begins with ("20270103T040000Z-
// abcdEFGH-Zed-join.qrv"), or "".
std::string visit_of(const std::string& name) {
  constexpr std::string_view form = "00000000T000000Z-xxxxxxxx";
  if (name.size() <= form.size() + 1 || name[form.size()] != '-') return "";
  for (std::size_t i = 0; i < form.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool fits = form[i] == '0' ? c >= '0' && c <= '9' : form[i] == 'x' ? std::isalnum(c) != 0 : c == form[i];
    if (!fits) return "";
  }
  return name.substr(0, form.size());
}

// A message made for a visit: its Message-ID and its applications, then
// its bytes from body on (.message begins with a line for each, then an
// empty line).
struct Message {
  bool made = false;
  std::string id;
  std::vector<std::string> names;
};

Message read_message(int folder) {
  Message m;
  std::string text;
  if (!read_file(folder, ".message", MESSAGE_MOST, text, true)) return m;
  std::size_t at = 0;
  std::vector<std::string> lines;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos || end == at) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() < 2 || at >= text.size() || text[at] != '\n') return m;
  m.made = true;
  m.id = lines[0];
  m.names.assign(lines.begin() + 1, lines.end());
  return m;
}

std::string mailed_line(int mailed, const std::string& name) {
  std::string line;
  if (!read_file(mailed, name, RECORD_MOST, line, true)) line.clear();
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The state's "mailed:" line of name, made whole under a temporary name
// and renamed into place (never half written); false when it could not be.
bool write_mailed(int mailed, const std::string& name, const std::string& line) {
  std::string temporary = "." + name + ".new";
  unlinkat(mailed, temporary.c_str(), 0);
  return make_file(mailed, temporary, line + "\n") == 0 &&
         renameat(mailed, temporary.c_str(), mailed, name.c_str()) == 0;
}

// The record's "mailed:" line, once: a record that has it already (a run
// cut short after it was added) gets no second one.
bool record_mailed(int inbox, const std::string& name, const std::string& line) {
  std::string record;
  if (inbox < 0 || !read_file(inbox, name + ".txt", RECORD_MOST, record, true)) return false;
  return has_line(record, line) || append_own(inbox, name + ".txt", line + "\n");
}

// The applications of a visit's message marked mailed with line: the state
// says so for every one (flushed) before any record is written or any mark
// taken away, so that a run cut short leaves all of them owed or the
// message known as taken. "recorded NAME" or "unrecorded NAME" (the record
// could not say so) for each; false when the state could not say so.
bool mark_message_mailed(int inbox, int mailed, int owed, const std::string& vid, int folder, const Message& m,
                         const std::string& line) {
  for (const std::string& name : m.names) {
    if (!write_mailed(mailed, name, line)) return false;
  }
  if (!flush(mailed)) return false;
  for (const std::string& name : m.names) out((record_mailed(inbox, name, line) ? "recorded\t" : "unrecorded\t") + name + "\n");
  for (const std::string& name : m.names) unlinkat(folder, name.c_str(), 0);
  unlinkat(folder, ".retry", 0);
  unlinkat(folder, ".message", 0);
  flush(folder);
  if (unlinkat(owed, vid.c_str(), AT_REMOVEDIR) == 0) flush(owed);
  return true;
}

// A name below a folder; one of a line of its own (no control character),
// as a visit's applications' names are, with plain.
bool a_name(const std::string& name) { return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos; }
bool plain_name(const std::string& name) {
  return a_name(name) &&
         std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}
}  // namespace

int state_part(const char* part) {
  std::string state = state_path();
  mkdir(state.c_str(), 0700);
  int top = open_directory(AT_FDCWD, state);
  if (top < 0) return -1;
  int fd = -1;
  if (private_to_us(top)) {
    mkdirat(top, part, 0700);
    fd = open_directory(top, part);
    if (fd >= 0 && !private_to_us(fd)) {
      close(fd);
      fd = -1;
    }
  }
  close(top);
  return fd;
}

bool mark_visit_owed(int owed, const std::string& vid, const std::string& name) {
  // The mailer removes a visit's folder once it is empty: a mark made in
  // one removed meanwhile fails (ENOENT), and the folder is made again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    bool made = mkdirat(owed, vid.c_str(), 0700) == 0;
    if (made && !flush(owed)) return false;
    int folder = open_directory(owed, vid);
    if (folder < 0) return false;
    int error = make_mark(folder, name);
    close(folder);
    if (error != ENOENT) return error == 0;
  }
  return false;
}

void unmark_visit_owed(int owed, const std::string& vid, const std::string& name) {
  int folder = open_directory(owed, vid);
  if (folder < 0) return;
  unlinkat(folder, name.c_str(), 0);
  close(folder);
  unlinkat(owed, vid.c_str(), AT_REMOVEDIR);
}

// read INBOX NAME: the application or record NAME, this account's own.
int read_one(const Args& args) {
  if (args.size() != 3) return 2;
  int inbox = open_directory(AT_FDCWD, args[1]);
  std::string bytes;
  if (inbox < 0 || !read_file(inbox, args[2], RECORD_MOST, bytes, true)) return 1;
  out(bytes);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// owe INBOX NAME: marks NAME owed unless it was mailed, and says how it is
// owed: "mailed LINE" (it was mailed, LINE its "mailed:" line), "single"
// (marked alone, as earlier versions did and as an application whose
// record names no visit is), or "visit VID" (with its visit's others).
int owe(const Args& args) {
  if (args.size() != 3 || !a_name(args[2])) return 2;
  const std::string& name = args[2];
  int owed = state_part("owed"), mailed = state_part("mailed");
  if (owed < 0 || mailed < 0) return 1;
  if (exists_in(mailed, name)) {
    out("mailed\t" + mailed_line(mailed, name) + "\n");
    return 0;
  }
  if (is_single(owed, name)) {
    out("single\n");
    return 0;
  }
  std::string vid = plain_name(name) ? visit_of(name) : "";
  if (!vid.empty()) {
    int folder = open_directory(owed, vid);
    bool marked = folder >= 0 && exists_in(folder, name);
    if (folder >= 0) close(folder);
    int inbox = marked ? -1 : open_directory(AT_FDCWD, args[1]);
    std::string record;
    if (marked || (inbox >= 0 && read_file(inbox, name + ".txt", RECORD_MOST, record, true) &&
                   has_line(record, "visit: " + vid))) {
      if (!marked && !mark_visit_owed(owed, vid, name)) return 1;
      out("visit\t" + vid + "\n");
      return 0;
    }
  }
  if (!mark_owed(owed, name)) return 1;
  out("single\n");
  return 0;
}

// mailed INBOX NAME LINE: the single NAME was mailed: the state says so
// (flushed), then the record gets LINE through a checked descriptor, then
// NAME is owed no longer. 3 when the record could not say so.
int mailed(const Args& args) {
  if (args.size() != 4 || !a_name(args[2])) return 2;
  int owed = state_part("owed"), mailed = state_part("mailed");
  if (owed < 0 || mailed < 0) return 1;
  if (!write_mailed(mailed, args[2], args[3]) || !flush(mailed)) return 1;
  int inbox = open_directory(AT_FDCWD, args[1]);
  bool recorded = record_mailed(inbox, args[2], args[3]);
  unlinkat(owed, args[2].c_str(), 0);
  flush(owed);
  return recorded ? 0 : 3;
}

// outbox INBOX VID: what the visit VID owes the group, for the mailer that
// holds its folder's lock. A message made for it: "message ID", then
// "member NAME" for each of its applications, to be sent again as it is;
// but where the state says that one of them was mailed as ID (a run cut
// short while it marked them), all are marked so now: "taken ID", then
// "recorded NAME" or "unrecorded NAME" for each. Then, where no message is
// made, "new NAME" for each application owed that a new one is to take:
// one mailed already, or whose record says so, is owed no longer; one that
// left the inbox is not mailed ("gone NAME"); one that is not this
// account's own file stays owed ("unreadable NAME").
int outbox(const Args& args) {
  if (args.size() != 3 || visit_of(args[2] + "-x") != args[2]) return 2;
  const std::string& vid = args[2];
  int owed = state_part("owed"), mailed = state_part("mailed");
  if (owed < 0 || mailed < 0) return 1;
  int folder = open_directory(owed, vid);
  if (folder < 0) return 0;
  int inbox = open_directory(AT_FDCWD, args[1]);
  if (inbox < 0) return 1;
  Message m = read_message(folder);
  if (!m.made && exists_in(folder, ".message")) return 1;
  if (m.made) {
    std::string taken;
    for (const std::string& name : m.names) {
      std::string line = mailed_line(mailed, name);
      if (line.starts_with("mailed: ") && line.ends_with(" as " + m.id)) taken = line;
    }
    if (taken.empty()) {
      out("message\t" + m.id + "\n");
      for (const std::string& name : m.names) out("member\t" + name + "\n");
      return 0;
    }
    out("taken\t" + m.id + "\n");
    if (!mark_message_mailed(inbox, mailed, owed, vid, folder, m, taken)) return 1;
    folder = open_directory(owed, vid);
    if (folder < 0) return 0;
  }
  bool changed = false;
  for (const std::string& name : visible_names(folder)) {
    std::string file, record;
    bool readable = read_file(inbox, name, APPLICATION_MOST, file, true) &&
                    read_file(inbox, name + ".txt", RECORD_MOST, record, true);
    if (exists_in(mailed, name) || (readable && has_line(record, "mailed: "))) {
      changed = unlinkat(folder, name.c_str(), 0) == 0 || changed;
    } else if (!exists_in(inbox, name)) {
      changed = unlinkat(folder, name.c_str(), 0) == 0 || changed;
      out("gone\t" + name + "\n");
    } else {
      out((readable ? "new\t" : "unreadable\t") + name + "\n");
    }
  }
  if (changed) flush(folder);
  if (unlinkat(owed, vid.c_str(), AT_REMOVEDIR) == 0) flush(owed);
  return 0;
}

// message INBOX VID ID NAME...: the message on standard input is made the
// visit's message, with the Message-ID ID, for the applications NAME...:
// written whole and flushed under a temporary name, then renamed into
// place, before sendmail is ever given it. 1 when one is made already.
int message(const Args& args) {
  if (args.size() < 5 || visit_of(args[2] + "-x") != args[2] || !plain_name(args[3])) return 2;
  for (std::size_t i = 4; i < args.size(); ++i) {
    if (!plain_name(args[i])) return 2;
  }
  int owed = state_part("owed");
  int folder = owed < 0 ? -1 : open_directory(owed, args[2]);
  if (folder < 0 || exists_in(folder, ".message")) return 1;
  std::string text = args[3] + "\n";
  for (std::size_t i = 4; i < args.size(); ++i) text += args[i] + "\n";
  text += "\n";
  char buffer[8192];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    text.append(buffer, n);
    if (text.size() > MESSAGE_MOST) return 1;
  }
  if (std::ferror(stdin)) return 1;
  unlinkat(folder, ".message.new", 0);
  if (make_file(folder, ".message.new", text) != 0 ||
      renameat(folder, ".message.new", folder, ".message") != 0 || !flush(folder))
    return 1;
  unlinkat(folder, ".retry", 0);
  return 0;
}

// sent INBOX VID LINE: sendmail took the visit's message: each of its
// applications is marked mailed with LINE ("recorded NAME" or "unrecorded
// NAME" for each, as outbox says).
int sent(const Args& args) {
  if (args.size() != 4 || visit_of(args[2] + "-x") != args[2]) return 2;
  int owed = state_part("owed"), mailed = state_part("mailed");
  int folder = owed < 0 || mailed < 0 ? -1 : open_directory(owed, args[2]);
  if (folder < 0) return 1;
  Message m = read_message(folder);
  if (!m.made) return 1;
  int inbox = open_directory(AT_FDCWD, args[1]);
  return mark_message_mailed(inbox, mailed, owed, args[2], folder, m, args[3]) ? 0 : 1;
}

// adopt INBOX: an earlier version kept its markers in the inbox's .unmailed
// folder, which the inbox's group may write: each names an application
// still owed only when it is this account's own file in the inbox and
// neither the state nor its record says it was mailed. The folder goes.
int adopt(const Args& args) {
  if (args.size() != 2) return 2;
  int inbox = open_directory(AT_FDCWD, args[1]);
  int old = inbox < 0 ? -1 : open_directory(inbox, ".unmailed");
  struct stat st {};
  if (old < 0 || fstat(old, &st) != 0 || st.st_uid != geteuid()) return 0;  // a member's folder: not ours to read
  int owed = state_part("owed"), mailed = state_part("mailed");
  if (owed < 0 || mailed < 0) return 1;
  for (const std::string& name : visible_names(old)) {
    std::string file, record;
    if (read_file(inbox, name, APPLICATION_MOST, file, true) &&
        read_file(inbox, name + ".txt", RECORD_MOST, record, true) && !has_line(record, "mailed: ") &&
        !exists_in(mailed, name))
      mark_owed(owed, name);
    unlinkat(old, name.c_str(), 0);
  }
  empty_directory(old);
  unlinkat(inbox, ".unmailed", AT_REMOVEDIR);
  return 0;
}

// status [SECONDS]: "NAME: owed since TIME" for each application owed (with
// "in <ID>" once its visit's message is made), then "NAME: mailed: ..." for
// each one mailed. With SECONDS only the owed ones owed longer than that,
// and the status 1 when there are none.
int status(const Args& args) {
  if (args.size() > 2) return 2;
  long longer = args.size() == 2 ? std::strtol(args[1].c_str(), nullptr, 10) : -1;
  int owed = state_part("owed"), mailed = state_part("mailed");
  if (owed < 0 || mailed < 0) return 1;
  int listed = 0;
  auto list = [&](int dir, const std::string& name, const std::string& in) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    if (longer >= 0 && time(nullptr) - st.st_mtime <= longer) return;
    out(name + ": owed since " + utc_time(st.st_mtime, true) + in + "\n");
    ++listed;
  };
  for (const std::string& entry : visible_names(owed)) {
    int folder = visit_of(entry + "-x") == entry ? open_directory(owed, entry) : -1;
    if (folder < 0) {
      list(owed, entry, "");
      continue;
    }
    Message m = read_message(folder);
    for (const std::string& name : visible_names(folder)) {
      bool in = m.made && std::find(m.names.begin(), m.names.end(), name) != m.names.end();
      list(folder, name, in ? " in " + m.id : "");
    }
    close(folder);
  }
  if (longer >= 0) return listed > 0 ? 0 : 1;
  for (const std::string& name : visible_names(mailed)) {
    std::string line;
    if (read_file(mailed, name, RECORD_MOST, line, true)) out(name + ": " + line);
  }
  return 0;
}

// state: the mailer's state's path, its parts made where missing.
int state(const Args& args) {
  if (args.size() != 1) return 2;
  int owed = state_part("owed"), mailed = state_part("mailed");
  if (owed < 0 || mailed < 0) return 1;
  out(state_path() + "\n");
  return 0;
}
