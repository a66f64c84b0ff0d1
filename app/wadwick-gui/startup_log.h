// The start-up log: one file in the user's temporary folder that every run and every instance
// appends to, for the start-up steps, fatal errors, crashes and the few failures that have no
// other place to go. Without it the program runs on and logging does nothing.
#pragma once

#include <cstddef>
#include <string>

#include "gui/presenter.h"

namespace wadwick::shell {

// "wadwick-gui-startup.log" in the user's own temporary folder: TMPDIR, else the per-user
// runtime folder (XDG_RUNTIME_DIR), else the system's; on Windows the user's temp folder.
std::string StartupLogPath();

// Opens the log at `path` for appending, created readable by the user alone. The name is
// fixed, so in a folder other users may write to it is never followed through a link, and a
// file that is not the user's own regular file is refused. Returns false and keeps logging off
// when it cannot be opened. Called once, on the UI thread, before anything logs.
bool OpenStartupLog(const std::string& path);
void CloseStartupLog();

#ifndef _WIN32
// The open log's descriptor, -1 when closed: for the fatal-signal handler, which may only write.
int StartupLogFD();
#endif

// Appends `size` bytes as they are, in one write, and flushes them; does nothing while the log
// is closed. For the crash handlers, which format their own lines: it takes no memory from
// the heap and no lock.
void AppendToStartupLog(const char* data, std::size_t size);

// Appends "HH:MM:SS.mmm <message>\n" (local time) in one write; a thread of its own then
// flushes it to stable storage, so the caller does not wait for the disk (the line is the
// system's once written: a crash of the program loses none). Does nothing while the log is
// closed; never reports a failure. Safe from any thread.
void Dbg(const std::string& message);

// Flushes every line written so far to stable storage before returning: before the process
// ends on a fatal error. Closing the log does it too.
void SyncStartupLog();

// Writes each WAD that the snapshot's rebuild had to leave out or could not mend to the log,
// with its file and why, and each IWAD whose file it found missing, with that file, and gives
// the status line's few words of them, which name the box that lists them whole
// (LibraryProblemsStatus); empty when there are none.
std::string LogLibraryProblems(const gui::Snapshot& snapshot);

}  // namespace wadwick::shell
