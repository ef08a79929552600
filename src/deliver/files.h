// The delivery program's file steps, each by descriptor: a name is only ever
// opened below a directory held open, never through a link, and a file is
// only made where no name stands (O_EXCL). What is made is flushed, and so
// is the directory it was made in, before anyone is told.
#pragma once

#include <sys/types.h>

#include <ctime>

#include <string>
#include <string_view>
#include <vector>

// The most an application or a record of the inbox may hold: a file the
// program saved is 2025 bytes.
constexpr std::size_t APPLICATION_MOST = 64 * 1024;
constexpr std::size_t RECORD_MOST = 64 * 1024;

// A directory held open: name below parent (AT_FDCWD for a path), not
// through a link. -1 when it is no directory.
int open_directory(int parent, const std::string& name);
// The directory a path names, and its last part: "a/b/c" gives a/b and "c".
int open_parent(const std::string& path, std::string& last);

// The bytes of a regular file below dir, not through a link, at most most
// bytes; false when it is no regular file, is larger or cannot be read.
// With own, only a file of this account with no other name.
bool read_file(int dir, const std::string& name, std::size_t most, std::string& bytes, bool own);
// A new file below dir (never one that exists, never through a link), mode
// 0640 less the umask, holding bytes, flushed. errno's value on failure,
// the name then removed again.
int make_file(int dir, const std::string& name, std::string_view bytes);
// Appends line to a regular file of this account below dir that has no
// other name and flushes it; false, and nothing written, for anything else.
bool append_own(int dir, const std::string& name, std::string_view line);
// Whether a name stands below dir (a link counts, and is not followed).
bool exists_in(int dir, const std::string& name);
// fsync of an open directory or file; false when it failed.
bool flush(int fd);
// Removes dir's entries (and theirs, a few levels deep), not through links.
void empty_directory(int dir);
// The entries of dir (but . and ..), sorted bytewise; those whose names
// begin with no dot.
std::vector<std::string> all_names(int dir);
std::vector<std::string> visible_names(int dir);

// Outside text as it may stand in a record: without control characters
// (C0, DEL, C1 raw and in UTF-8) and bytes that are not UTF-8, at most 200
// characters (most, of the first five times as many bytes).
std::string clean_text(std::string_view text, int most = 200);
// Whether text has line as one of its lines, or the start of one.
bool has_line(const std::string& text, const std::string& line);
// Writes text to standard output.
void out(const std::string& text);
// A UTC time: "2027-01-03T03:42:45Z" (iso) or "20270103T034245Z".
std::string utc_time(time_t when, bool iso);
